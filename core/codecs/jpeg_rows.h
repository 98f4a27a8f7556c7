// Baseline JPEG scans coded and decoded a band of rows at a time, for
// pictures that never stand whole in memory.  Rows are those of a packed
// bitmap, top row first: blue-green-red triplets for colour, grey bytes
// for grey.  Both classes run the same block code as the whole-picture
// codec (jpeg_encoder.cpp, jpeg_decoder.cpp), so the bytes and samples are
// the same either way.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/data/object.h"

namespace orvo::jpeg {

// Decodes a scan a chunk of MCU rows at a time into rows of its own, at the
// coded object's "scaleDenominator".
class RowDecoder {
public:
    ~RowDecoder();
    // `coded` holds the file's attributes and tables as the JPEG reader
    // sets them; `scan` (`size` bytes, kept by the caller) is the
    // entropy-coded data; rows are made `stride` bytes apart (at least a
    // bitmap row).  0, or the code set in env.
    static int create(Environment *env, DataObject *coded, const uint8_t *scan, uint64_t size, int64_t stride,
                      std::unique_ptr<RowDecoder> *out);
    int64_t width() const;   // as made (reduced)
    int64_t height() const;
    bool colour() const;
    // Decodes the next rows: *rows, valid until the next call, holds
    // *count of them (0 after the last).  0, or the status the
    // whole-picture decoding gives for the same data (22 corrupt, 8 cut
    // short).
    int next(const uint8_t **rows, int *count);

private:
    RowDecoder();
    struct State;
    std::unique_ptr<State> s_;
};

// Codes a picture from its rows as they come, a band of whole MCU rows at a
// time; the coded bytes gather in bytes() for the caller to take.
class RowEncoder {
public:
    ~RowEncoder();
    // `coded` holds the picture's shape and the coding's options as the
    // write pipeline gives them (fileFormat, samplingFactor, colourSpace,
    // quality); the tables are set on it here.  0, or the code set in env.
    static int create(Environment *env, DataObject *coded, std::unique_ptr<RowEncoder> *out);
    // Rows taken by each call of code() but the last.
    int rowsPerBand() const;
    // Codes the next `count` rows, `stride` bytes apart: rowsPerBand() of
    // them, or the rest of the picture.
    void code(const uint8_t *rows, int64_t stride, int count);
    // Completes the last byte; every row must have been coded.
    void finish();
    std::vector<uint8_t> &bytes();

private:
    RowEncoder();
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvo::jpeg
