// The frame shared by the JPEG encoder and decoder (jpeg_encoder.cpp,
// jpeg_decoder.cpp): the picture's geometry in MCUs as the coded object's
// attributes give it, checked once for both directions.
#pragma once

#include <cstdint>

#include "core/data/access.h"
#include "core/data/object.h"

namespace orvo::jpeg {

// The picture in MCUs: an MCU is 8 x 8 pixels for grey and 4:4:4, 16 x 8
// for 4:2:2 and 16 x 16 for 4:2:0.
struct Geometry {
    int64_t width = 0, height = 0;
    bool colour = false;
    int mcuWidth = 8, mcuHeight = 8;  // pixels
    int64_t mcusAcross = 0, mcuRows = 0;
    int64_t paddedWidth = 0;          // mcusAcross * mcuWidth
    uint32_t restartInterval = 0;
};

// The geometry of `image` coded as `coded` ("fileFormat" 235, 8-bit
// samples, a "samplingFactor" for colour); 0, or the code set in env.
int geometryOf(Environment *env, DataObject *image, DataObject *coded, Geometry *g);

// MCU rows in a chunk that the codec hands between threads: about 128 Ki
// samples of luminance, so that a chunk is worth handing to another thread
// and two of them stay small.
int chunkRowsFor(const Geometry &g);

// Whether the access addresses memory, where rows stay put.
bool inMemory(const DataAccess *a);

// The coded object's "scaleDenominator": 1 (also for 0), 2, 4 or 8; 0 for
// any other value.
int scaleDenominatorOf(const DataObject *coded);

// The two directions of jpegCodec, after the objects are checked.
int encodeScan(Environment *env, DataObject *image, DataObject *coded);
int decodeScan(Environment *env, DataObject *coded, DataObject *image);

}  // namespace orvo::jpeg
