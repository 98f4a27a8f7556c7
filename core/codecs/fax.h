// CCITT fax coding of bilevel rows: modified Huffman without EOL codes
// (TIFF compression 2), ITU-T T.4 one- and two-dimensional coding and
// ITU-T T.6 coding.
//
// Rows are packed eight pixels a byte, first pixel in the top bit, 1 black;
// coded bytes are packed first bit in the top bit.  Between the two the
// codecs work on change lists: the positions at which a row changes colour,
// starting with the end of the first (white) run, closed by copies of the
// width.  Rows decode into change lists through table lookups and are then
// painted with whole-byte fills; rows encode by finding the changes a
// 64-bit word at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/data/object.h"

namespace orvo {

// The compression stage's entries for codes 80, 81, 82 and 90.
int encodeFax(Environment *env, DataObject *source, DataObject *destination);
int decodeFax(Environment *env, DataObject *source, DataObject *destination);

namespace fax {

enum class Coding {
    ModifiedHuffman,  // one-dimensional rows, each starting on a byte, no EOL
    T4OneD,           // EOL before every row, one-dimensional rows
    T4TwoD,           // EOL and a tag bit before every row, K rows a group
    T6,               // two-dimensional rows only, no EOL
};

// The coding of a "compression" code; false for other codes.
bool codingOf(int32_t compression, Coding *coding);

// Decodes the rows of one bit stream (a strip, or a whole plane).
class Decoder {
public:
    enum class Row {
        Done,        // the row is complete
        Damaged,     // a bad code: the row holds what came before it; the
                     // next row starts at the next EOL (T.4 only)
        EndOfPage,   // RTC or EOFB where a row should begin: no row
        Invalid,     // a bad code where nothing resynchronises: stop
        Truncated,   // the data ended inside the row or before it
    };

    // `maxChanges` bounds the changes of a row (at most `width`): no row of
    // a stream of n bytes can hold more than 8 n, so hostile widths need
    // not be paid for in memory.
    Decoder(Coding coding, uint32_t width, uint32_t maxChanges = UINT32_MAX);

    // Starts a stream over `data` (which must outlive the decoding) with an
    // all-white reference row.
    void start(std::span<const uint8_t> data);
    // Starts the next plane of the same stream: all-white reference row.
    void restartPlane();
    // Decodes the next row into `row` ((width + 7) / 8 bytes; bits past the
    // width come out 0).  On Done, Damaged and Invalid the row is painted
    // with what was decoded; otherwise it is left alone.
    Row decodeRow(uint8_t *row);
    // Steps over the end-of-page codes after a plane's last row, so that the
    // next plane of the same stream can follow.
    void skipEndOfPage();

    uint32_t width() const { return width_; }

private:
    bool syncToEol();
    Row decodeOneD();
    Row decodeTwoD();
    void closeChanges();
    void paint(uint8_t *row);

    // Bit reader: `bits_` holds `count_` valid bits at its top.
    void refill();
    uint32_t peek(int n) const { return static_cast<uint32_t>(bits_ >> (64 - n)); }
    void consume(int n) {  // n < 64
        bits_ <<= n;
        count_ -= n;
    }
    void consumeUpTo64(int n) {
        bits_ = n < 64 ? bits_ << n : 0;
        count_ -= n;
    }
    bool overrun() const;
    void noteBadCode();

    Coding coding_;
    uint32_t width_;
    uint32_t capacity_;  // changes a row may hold
    const uint8_t *begin_ = nullptr, *at_ = nullptr, *end_ = nullptr;
    // count_ is 64 bits wide so that stores into change lists (int32_t)
    // cannot alias it and force reloads in the decoding loops.
    uint64_t bits_ = 0;
    int64_t count_ = 0;
    uint64_t padded_ = 0;  // zero bits supplied past the end of the data
    bool twoD_ = false;    // the row being decoded is two-dimensional
    bool cutShort_ = false;  // a code of the row ran into the end of the data
    std::vector<int32_t> reference_, current_;
    size_t currentCount_ = 0;
    std::vector<uint64_t> words_;  // the row being painted
};

// Codes rows into a growing byte buffer.
class Encoder {
public:
    // `k` is the T.4 K parameter (2 or 4, T4TwoD only); `fillBits` makes
    // every EOL end on a byte boundary (T.4 codings only).
    Encoder(Coding coding, uint32_t width, uint32_t k, bool fillBits);

    // Starts a plane: all-white reference row, row count 0.
    void startPlane();
    // Codes one row of (width + 7) / 8 bytes; bits past the width are ignored.
    void encodeRow(const uint8_t *row);
    // Ends the plane with its end-of-page codes.
    void endPlane();
    // Pads the last byte with 0 bits.
    void finish();

    // Coded bytes not yet taken (complete bytes only before finish()).
    std::vector<uint8_t> bytes() const { return {out_.begin(), out_.begin() + static_cast<ptrdiff_t>(used_)}; }
    size_t pendingBytes() const { return used_; }
    // Appends the bytes not yet taken to `into` and drops them here.
    void take(std::vector<uint8_t> *into);
    uint64_t bitCount() const { return (taken_ + used_) * 8 + pending_; }

private:
    void put(uint32_t code, int length);
    void putRun(uint32_t run, bool black);
    void fillTo(int remainder);  // 0 bits until the bit count is remainder mod 8
    void eol(int tag);           // EOL, with a tag bit when tag >= 0
    void findChanges(const uint8_t *row);
    void codeOneD();
    void codeTwoD();

    Coding coding_;
    uint32_t width_, k_;
    bool fillBits_;
    uint32_t rowInPlane_ = 0;
    void reserveRow();           // room for the longest coding of a row
    std::vector<uint8_t> out_;   // coded bytes [0, used_), then room
    size_t used_ = 0;
    uint64_t taken_ = 0;
    uint64_t acc_ = 0;   // pending bits, right-aligned
    int pending_ = 0;
    std::vector<int32_t> reference_, current_;
    size_t currentCount_ = 0;
};

// Reverses the bit order of every byte (TIFF fill order 2).
void reverseBits(uint8_t *bytes, size_t count);

}  // namespace fax
}  // namespace orvo
