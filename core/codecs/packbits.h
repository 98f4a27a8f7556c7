// PackBits rows (TIFF 6.0 section 9), shared by the codec and by the TIFF
// copy that codes or decodes stored rows without an image between.
//
// A signed header byte h is followed by h + 1 literal bytes (h >= 0) or by
// one byte to repeat 1 - h times (h < 0); -128 ends the data.  Runs never
// cross coded rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

namespace orvo {

// Codes one row of `n` >= 1 bytes into `out`, which has room for 2 n + 2
// bytes; data bytes (never headers) are XORed with `mask`.  Returns the
// bytes written.  The SSE2 variant (packbits_sse2.cpp) is used where the
// processor has it and ORVO_FORCE_SCALAR is not set; it writes the same
// bytes as the scalar coder.
size_t packBitsRow(const uint8_t *row, size_t n, uint8_t mask, uint8_t *out);

enum class UnpackedRow {
    Complete,  // the row holds its bytes
    End,       // the end-of-data code came first: the row is not complete
    Short,     // the data ended (or could not be read) first
};

// Decodes one row of `n` bytes from `in`, which has next(), take() and
// skip() as CodedReader has.  Literal bytes that run past the row are
// dropped; with `invert` every data byte is inverted.
template <class Source>
UnpackedRow unpackBitsRow(Source &in, uint8_t *row, size_t n, bool invert) {
    size_t at = 0;
    while (at < n) {
        uint8_t header, value;
        if (!in.next(&header)) return UnpackedRow::Short;
        if (header == 0x80) return UnpackedRow::End;
        if (header < 0x80) {
            const size_t count = header + 1u;
            const size_t taken = count < n - at ? count : n - at;
            if (!in.take(row + at, taken) || !in.skip(count - taken)) return UnpackedRow::Short;
            if (invert) {
                for (size_t i = 0; i < taken; ++i) row[at + i] ^= 0xFF;
            }
            at += taken;
        } else {
            if (!in.next(&value)) return UnpackedRow::Short;
            const size_t repeat = 257u - header;
            const size_t filled = repeat < n - at ? repeat : n - at;
            std::memset(row + at, invert ? value ^ 0xFF : value, filled);
            at += filled;
        }
    }
    return UnpackedRow::Complete;
}

// The rows of one page as a file in memory holds them: uncoded, row y at
// rowAt(y), or (`packBits`) coded with PackBits in `codedSegments`, the
// strips of the page one after the other.
struct RowsInMemory {
    bool packBits = false;
    std::span<const std::span<const uint8_t>> codedSegments;
    std::function<const uint8_t *(uint64_t)> rowAt;
};

// Codes `rows` rows of `rowBytes` bytes from `in` with PackBits, as
// encodePackBits codes an image read from them: bits of a row's last byte
// outside `keepLast` come out clear, and PackBits rows are decoded first,
// the rows from an end-of-data code on coming out as zeros.  The coded
// bytes go to `put` a piece at a time; its first failure is returned.
// *complete is false, with nothing reported, when coded rows end before the
// last row.
int codePackBitsRows(const RowsInMemory &in, size_t rowBytes, uint64_t rows, uint8_t keepLast,
                     const std::function<int(const uint8_t *, size_t)> &put, bool *complete);

// Decodes `rows` rows of `rowBytes` bytes from the PackBits data that
// `segments` hold one after the other, as codePackBitsRows does, and hands
// them to `put` uncoded, a piece of whole rows at a time.
int unpackPackBitsRows(std::span<const std::span<const uint8_t>> segments, size_t rowBytes, uint64_t rows,
                       uint8_t keepLast, const std::function<int(const uint8_t *, size_t)> &put, bool *complete);

}  // namespace orvo
