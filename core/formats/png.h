// PNG files (format 259; PNG specification, second edition): read by
// png_reader.cpp, written by png_writer.cpp.
//
// The reader walks the chunks, checks their order, lengths and CRCs,
// describes the image from IHDR, PLTE and tRNS, and hands the concatenated
// IDAT payloads on as coded data of method 264 (the deflate adaptor decodes
// them).  The writer takes samples, has the deflate stage filter and code
// their rows (core/codecs/deflate.h), and frames the stream in IDAT chunks.
//
// Every kind of the PNG specification is read, interlaced or not, into
// what an image holds: 16-bit samples as their high byte, 2-bit samples as
// 4-bit ones (grey levels scaled, palette indices kept), alpha as a band
// that images for bitmaps drop.
#pragma once

#include <cstdint>

#include "core/codecs/png_colour_types.h"
#include "core/data/object.h"

namespace orvo {

// The eight bytes every PNG file starts with.
inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Format reader and writer of the table (format 259).
int readPng(Environment *env, DataObject *file, DataObject *destination, int32_t mode, int32_t format);
int writePng(Environment *env, DataObject *source, DataObject *target, int32_t format);

// Readies an image read from a PNG file for a packed bitmap: grey and RGB
// images lose any palette (grey then gets the grey levels), images with
// alpha their alpha band.
int preparePngForBitmap(Environment *env, DataObject *image);

}  // namespace orvo
