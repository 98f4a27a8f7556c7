// Fax row encoding (ITU-T T.4 sections 4.1 and 4.2, ITU-T T.6 section 2).
//
// A row's changes are found a 64-bit word at a time: the next change after
// a position is the first bit that differs from the current colour, so one
// count of leading zeros skips a whole run of up to 64 pixels.  Codes go
// into a 64-bit accumulator, emptied into the byte buffer 32 bits at a time.
// Rows are never longer than their width: the bits past it in the last byte
// are ignored.
#include <algorithm>
#include <cstring>

#include "core/codecs/fax.h"
#include "core/codecs/fax_codes.h"
#include "core/data/byte_order.h"

namespace orvo::fax {
namespace {

constexpr uint32_t kLongestMakeUp = 2560;

}  // namespace

Encoder::Encoder(Coding coding, uint32_t width, uint32_t k, bool fillBits)
    : coding_(coding),
      width_(width),
      k_(k == 0 ? 1 : k),
      fillBits_(fillBits && (coding == Coding::T4OneD || coding == Coding::T4TwoD)),
      reference_(size_t{width} + 8),
      current_(size_t{width} + 8) {}

void Encoder::startPlane() {
    rowInPlane_ = 0;
    std::fill(reference_.begin(), reference_.begin() + 8, static_cast<int32_t>(width_));
}

// No row codes to more than 4 bytes a pixel: one-dimensional runs of one
// pixel take at most 12 bits (the white run of 1 is 6, black 3), a
// two-dimensional change at most a mode code and a run; long runs take one
// make-up code per 2560 pixels.  EOL, tag and fill add under 4 bytes.
void Encoder::reserveRow() {
    const size_t need = used_ + 4 * size_t{width_} + 64;
    if (out_.size() < need) out_.resize(std::max(need, out_.size() * 2));
}

inline void Encoder::put(uint32_t code, int length) {
    acc_ = (acc_ << length) | code;
    pending_ += length;
    if (pending_ >= 32) {
        putBe32(out_.data() + used_, static_cast<uint32_t>(acc_ >> (pending_ - 32)));
        used_ += 4;
        pending_ -= 32;
    }
}

inline void Encoder::putRun(uint32_t run, bool black) {
    const auto &codes = black ? kRunCodes.black : kRunCodes.white;
    while (run > kLongestMakeUp) {
        put(codes[63 + kLongestMakeUp / 64].bits, codes[63 + kLongestMakeUp / 64].length);
        run -= kLongestMakeUp;
    }
    if (run >= 64) {
        put(codes[63 + run / 64].bits, codes[63 + run / 64].length);
        run %= 64;
    }
    put(codes[run].bits, codes[run].length);
}

void Encoder::fillTo(int remainder) {
    const int zeros = static_cast<int>((static_cast<uint64_t>(remainder) + 8 - bitCount() % 8) % 8);
    if (zeros > 0) put(0, zeros);
}

void Encoder::eol(int tag) {
    if (fillBits_) fillTo(4);  // the EOL code then ends on a byte boundary
    put(1, 12);
    if (tag >= 0) put(static_cast<uint32_t>(tag), 1);
}

// The changes of a row: in each 64-pixel word w, the bits of
// w ^ (w >> 1 | last pixel before it) mark the pixels that differ from
// their left neighbour.
void Encoder::findChanges(const uint8_t *row) {
    const size_t rowBytes = (size_t{width_} + 7) / 8;
    int32_t *changes = current_.data();
    size_t n = 0;
    uint64_t previous = 0;  // the pixel left of the word, in the top bit
    for (size_t byte = 0; byte < rowBytes; byte += 8) {
        uint64_t word;
        if (byte + 8 <= rowBytes) {
            word = be64At(row + byte);
        } else {
            uint8_t last[8] = {};
            std::memcpy(last, row + byte, rowBytes - byte);
            word = be64At(last);
        }
        uint64_t flips = word ^ (word >> 1 | previous);
        previous = word << 63;
        const int32_t base = static_cast<int32_t>(byte * 8);
        while (flips != 0) {
            const int bit = __builtin_clzll(flips);
            changes[n++] = base + bit;
            flips ^= (uint64_t{1} << 63) >> bit;
        }
    }
    // Changes past the width come from the padding of the last byte.
    while (n > 0 && changes[n - 1] >= static_cast<int32_t>(width_)) --n;
    currentCount_ = n;
    for (size_t i = 0; i < 4; ++i) changes[n + i] = static_cast<int32_t>(width_);
}

void Encoder::codeOneD() {
    uint32_t a0 = 0;
    bool black = false;
    for (size_t i = 0; i < currentCount_; ++i) {
        const uint32_t change = static_cast<uint32_t>(current_[i]);
        putRun(change - a0, black);
        a0 = change;
        black = !black;
    }
    putRun(width_ - a0, black);
}

void Encoder::codeTwoD() {
    const int32_t *ref = reference_.data();
    const int32_t *cur = current_.data();
    const int64_t width = width_;
    int64_t a0 = -1;
    unsigned colour = 0;
    size_t i = 0, j = 0;  // cur[i] is a1; ref[j] is b1
    while (a0 < width) {
        j = j > 0 ? j - 1 : 0;
        if ((j & 1) != colour) ++j;
        while (ref[j] <= a0) j += 2;
        const int64_t b1 = ref[j], b2 = ref[j + 1];
        const int64_t a1 = cur[i];
        if (b2 < a1) {
            put(kModeCodes[kPass].bits, kModeCodes[kPass].length);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            const Code &c = kModeCodes[kV0 + (a1 - b1)];
            put(c.bits, c.length);
            a0 = a1;
            colour ^= 1;
            ++i;
        } else {
            const int64_t a2 = cur[i + 1];
            put(kModeCodes[kHorizontal].bits, kModeCodes[kHorizontal].length);
            putRun(static_cast<uint32_t>(a1 - std::max<int64_t>(a0, 0)), colour != 0);
            putRun(static_cast<uint32_t>(a2 - a1), colour == 0);
            a0 = a2;
            i += 2;
        }
    }
}

void Encoder::encodeRow(const uint8_t *row) {
    findChanges(row);
    reserveRow();
    switch (coding_) {
    case Coding::ModifiedHuffman:
        codeOneD();
        fillTo(0);
        break;
    case Coding::T4OneD:
        eol(-1);
        codeOneD();
        break;
    case Coding::T4TwoD: {
        const bool oneD = (rowInPlane_ & (k_ - 1)) == 0;
        eol(oneD ? 1 : 0);
        if (oneD) codeOneD();
        else codeTwoD();
        break;
    }
    case Coding::T6: codeTwoD(); break;
    }
    std::swap(reference_, current_);
    ++rowInPlane_;
}

void Encoder::endPlane() {
    reserveRow();
    switch (coding_) {
    case Coding::ModifiedHuffman: break;
    case Coding::T4OneD:
        // RTC: six EOL codes.
        if (fillBits_) fillTo(0);
        for (int i = 0; i < 6; ++i) put(1, 12);
        break;
    case Coding::T4TwoD:
        if (fillBits_) fillTo(2);
        for (int i = 0; i < 6; ++i) put(3, 13);  // EOL with tag bit 1
        break;
    case Coding::T6:
        // EOFB: two EOL codes.
        put(1, 12);
        put(1, 12);
        break;
    }
}

void Encoder::finish() {
    reserveRow();
    fillTo(0);
    while (pending_ > 0) {
        out_[used_++] = static_cast<uint8_t>(acc_ >> (pending_ - 8));
        pending_ -= 8;
    }
}

void Encoder::take(std::vector<uint8_t> *into) {
    into->insert(into->end(), out_.begin(), out_.begin() + static_cast<ptrdiff_t>(used_));
    taken_ += used_;
    used_ = 0;
}

}  // namespace orvo::fax
