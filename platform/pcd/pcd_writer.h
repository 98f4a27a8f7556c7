// Writing Photo CD files, for fixtures: image packs with every level up to
// 16Base, the overview file and the information file (layouts in
// pcd_format.h and residuals.h).
//
// A pack is made from the planes of its top level: the levels below are
// 2 x 2 means of the level above; Base/16, Base/4 and Base are stored;
// 4Base stores luminance residuals under one table, 16Base residuals of
// all three planes under three, each against the interpolation of the
// level below as a reader rebuilds it (so the writer decodes as it goes).
// Tables are Huffman codes of at most 16 bits built from the residuals'
// counts; no code is all ones, so no run of codes can look like a sync.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/pcd/huffman.h"
#include "platform/pcd/ycc.h"

namespace orvo::pcd {

// Canonical codes for residual counts (`counts[i]` the number of residuals
// i - 128): only residuals that occur get a code.
std::vector<HuffmanCode> buildCodes(std::span<const uint64_t, 256> counts);

// The planes of level `level` for a picture of `width` x `height` RGB
// pixels (3 bytes each, top-down rows without padding): resampled to the
// level's size bilinearly, converted to PhotoYCC, chroma the 2 x 2 means.
YccPlanes planesFromRgb(const uint8_t *rgb, int width, int height, int level);

// A pack from the planes of level `top` (kBase, k4Base or k16Base);
// `orientation` 0..3 quarter turns.  Empty when the planes do not have the
// level's size.
std::vector<uint8_t> writeImagePack(const YccPlanes &top, int level, int orientation);

// An overview file from Base/16 thumbnails (192 x 128 planes).
std::vector<uint8_t> writeOverview(std::span<const YccPlanes> thumbnails);

// An information file with a serial number (at most 12 characters) and an
// image count.
std::vector<uint8_t> writeInformation(const std::string &serial, uint32_t imageCount);

}  // namespace orvo::pcd
