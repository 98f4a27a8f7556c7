// Fax row decoding (ITU-T T.4 sections 4.1 and 4.2, ITU-T T.6 section 2).
//
// The bit reader keeps up to 64 bits in a word, first bit on top, refilled
// eight bytes at a time; past the end of the data it supplies 0 bits and
// counts them, so a row that needed them is reported truncated and nothing
// is read outside the data.  Each code is one lookup in the two-level tables
// of fax_codes.h.  A two-dimensional row is decoded against the change list
// of the row above; b1 is found by walking that list forward from where the
// previous search stopped, so a row costs time in proportion to its changes.
// Every run is checked against the width before it is stored.
#include <algorithm>
#include <cstring>

#include "core/codecs/fax.h"
#include "core/codecs/fax_codes.h"
#include "core/data/byte_order.h"

namespace orvo::fax {
namespace {

constexpr uint8_t makeReversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
    return r;
}
constexpr std::array<uint8_t, 256> makeReverseTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = makeReversed(static_cast<uint8_t>(i));
    return t;
}
constexpr std::array<uint8_t, 256> kReversed = makeReverseTable();

}  // namespace

void reverseBits(uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = kReversed[bytes[i]];
}

bool codingOf(int32_t compression, Coding *coding) {
    switch (compression) {
    case 90: *coding = Coding::ModifiedHuffman; return true;
    case 80: *coding = Coding::T4OneD; return true;
    case 81: *coding = Coding::T4TwoD; return true;
    case 82: *coding = Coding::T6; return true;
    default: return false;
    }
}

Decoder::Decoder(Coding coding, uint32_t width, uint32_t maxChanges)
    : coding_(coding),
      width_(width),
      capacity_(std::min(width, maxChanges)),
      reference_(size_t{capacity_} + 8),
      current_(size_t{capacity_} + 8),
      words_(size_t{width} / 64 + 2) {}

void Decoder::start(std::span<const uint8_t> data) {
    begin_ = at_ = data.data();
    end_ = data.data() + data.size();
    bits_ = 0;
    count_ = 0;
    padded_ = 0;
    std::fill(reference_.begin(), reference_.begin() + 8, static_cast<int32_t>(width_));
}

void Decoder::restartPlane() { std::fill(reference_.begin(), reference_.begin() + 8, static_cast<int32_t>(width_)); }

inline void Decoder::refill() {
    if (end_ - at_ >= 8) {
        // The bits of the partly taken last byte land where the next refill
        // puts them again.
        bits_ |= be64At(at_) >> count_;
        const int bytes = (63 - count_) >> 3;
        at_ += bytes;
        count_ += bytes * 8;
        return;
    }
    while (count_ <= 56) {
        if (at_ < end_) bits_ |= uint64_t{*at_++} << (56 - count_);
        else padded_ += 8;
        count_ += 8;
    }
}

// A code that matched nothing within the bits that are really there (the
// longest code is 13 bits) means the data ended inside it.
void Decoder::noteBadCode() {
    const uint64_t real = padded_ < static_cast<uint64_t>(count_) ? static_cast<uint64_t>(count_) - padded_ : 0;
    cutShort_ = real < 13;
}

bool Decoder::overrun() const { return padded_ > static_cast<uint64_t>(count_); }

namespace {

template <class Table>
inline Entry lookup(const Table &t, uint64_t bits) {
    Entry e = t.entries[bits >> (64 - Table::kFirstBits)];
    if (e.kind == kSub) e = t.entries[e.value + ((bits << Table::kFirstBits) >> (64 - Table::kSecondBits))];
    return e;
}

}  // namespace

// Skips fill bits up to and including the next EOL code.  False when the
// data ends first.
bool Decoder::syncToEol() {
    for (;;) {
        if (count_ < 16) refill();
        if (overrun()) return false;
        const uint32_t next = peek(12);
        if (next == 1) {
            consume(12);
            return true;
        }
        if ((next >> 1) == 0) {
            // Eleven or more 0 bits: skip them to the 1 that ends the EOL.
            const int zeros = bits_ == 0 ? 64 : __builtin_clzll(bits_);
            if (zeros >= count_) {
                bits_ = 0;
                count_ = 0;
                refill();
                if (overrun()) return false;
                continue;
            }
            consumeUpTo64(zeros + 1);
            return true;
        }
        // No EOL can start at or before the first 1 bit among these twelve.
        consume(__builtin_clz(next << 20) + 1);
    }
}

Decoder::Row Decoder::decodeRow(uint8_t *row) {
    if (coding_ == Coding::T4OneD || coding_ == Coding::T4TwoD) {
        if (!syncToEol()) return Row::Truncated;
        if (count_ < 16) refill();
        if (coding_ == Coding::T4TwoD) {
            twoD_ = peek(1) == 0;
            consume(1);
        } else {
            twoD_ = false;
        }
        // Eight 0 bits start no row (a white run's code has at most seven
        // leading zeros): this is the next EOL of the RTC.
        if (peek(8) == 0) return Row::EndOfPage;
    } else {
        twoD_ = coding_ == Coding::T6;
    }
    cutShort_ = false;
    Row result = twoD_ ? decodeTwoD() : decodeOneD();
    if (result == Row::EndOfPage) return result;
    if (cutShort_ && (result == Row::Damaged || result == Row::Invalid)) return Row::Truncated;
    if (coding_ == Coding::ModifiedHuffman) consume(count_ & 7);  // rows start on a byte
    if (overrun()) return Row::Truncated;
    closeChanges();
    paint(row);
    std::swap(reference_, current_);
    return result;
}

// A run of one colour: make-up codes, then a terminating code.  -1 for a
// code that is not one, or a run longer than the row.
#define ORVO_FAX_DECODE_RUN(table, out)                          \
    do {                                                         \
        int64_t run_ = 0;                                        \
        for (;;) {                                               \
            if (count_ < 16) refill();                           \
            const Entry e_ = lookup(table, bits_);               \
            if (e_.kind == kTerminating) {                       \
                consume(e_.bits);                                \
                run_ += e_.value;                                \
                break;                                           \
            }                                                    \
            if (e_.kind != kMakeUp || run_ > limit) {            \
                if (e_.kind != kMakeUp) noteBadCode();           \
                run_ = -1;                                       \
                break;                                           \
            }                                                    \
            consume(e_.bits);                                    \
            run_ += e_.value;                                    \
        }                                                        \
        (out) = run_;                                            \
    } while (0)

Decoder::Row Decoder::decodeOneD() {
    const Row bad = coding_ == Coding::T4OneD || coding_ == Coding::T4TwoD ? Row::Damaged : Row::Invalid;
    int32_t *changes = current_.data();
    const int64_t width = width_, limit = width_;
    const size_t capacity = capacity_;
    size_t n = 0;
    int64_t a0 = 0;
    for (;;) {
        int64_t white, black;
        ORVO_FAX_DECODE_RUN(kWhiteDecode, white);
        if (white < 0 || (a0 += white) > width || n > capacity) break;
        changes[n++] = static_cast<int32_t>(a0);
        if (a0 == width) {
            currentCount_ = n;
            return Row::Done;
        }
        ORVO_FAX_DECODE_RUN(kBlackDecode, black);
        if (black < 0 || (a0 += black) > width || n > capacity) break;
        changes[n++] = static_cast<int32_t>(a0);
        if (a0 == width) {
            currentCount_ = n;
            return Row::Done;
        }
    }
    currentCount_ = n;
    return bad;
}

Decoder::Row Decoder::decodeTwoD() {
    const Row bad = coding_ == Coding::T4TwoD ? Row::Damaged : Row::Invalid;
    const int32_t *ref = reference_.data();
    int32_t *changes = current_.data();
    const int64_t width = width_, limit = width_;
    const size_t capacity = capacity_;
    size_t n = 0, j = 0;
    int64_t a0 = -1;
    unsigned colour = 0;  // of a0: 0 white, 1 black
    Row result = bad;
    while (a0 < width) {
        if (count_ < 32) refill();
        const Entry mode = lookup(kModeDecode, bits_);
        if (mode.kind != kModeCode) {
            // EOFB where a T.6 row begins ends the page.
            if (mode.kind == kEol && coding_ == Coding::T6 && a0 < 0 && peek(24) == 0x001001) {
                consume(24);
                return Row::EndOfPage;
            }
            noteBadCode();
            break;
        }
        consume(mode.bits);
        // b1: the first change of the reference row right of a0 that is of
        // the colour opposite to a0's (even entries change to black).
        j = j > 0 ? j - 1 : 0;
        if ((j & 1) != colour) ++j;
        while (ref[j] <= a0) j += 2;
        const int64_t b1 = ref[j];
        if (mode.value <= kVR3) {
            const int64_t a1 = b1 + mode.value - kV0;
            if (a1 <= a0 || a1 > width || n > capacity) break;
            changes[n++] = static_cast<int32_t>(a1);
            a0 = a1;
            colour ^= 1;
        } else if (mode.value == kPass) {
            a0 = ref[j + 1];
        } else if (mode.value == kHorizontal) {
            int64_t first, second;
            if (colour == 0) {
                ORVO_FAX_DECODE_RUN(kWhiteDecode, first);
                ORVO_FAX_DECODE_RUN(kBlackDecode, second);
            } else {
                ORVO_FAX_DECODE_RUN(kBlackDecode, first);
                ORVO_FAX_DECODE_RUN(kWhiteDecode, second);
            }
            if (first < 0 || second < 0) break;
            const int64_t a1 = std::max<int64_t>(a0, 0) + first, a2 = a1 + second;
            if (a2 > width || n > capacity) break;
            changes[n++] = static_cast<int32_t>(a1);
            changes[n++] = static_cast<int32_t>(a2);
            a0 = a2;
        } else {
            break;  // extensions (uncompressed mode) are not supported
        }
    }
    if (a0 >= width) result = Row::Done;
    currentCount_ = n;
    return result;
}

#undef ORVO_FAX_DECODE_RUN

void Decoder::closeChanges() {
    for (size_t i = 0; i < 4; ++i) current_[currentCount_ + i] = static_cast<int32_t>(width_);
}

// Black runs are set in 64-pixel words, first pixel in the top bit, which
// are then stored big-endian: a short run touches one or two words.
void Decoder::paint(uint8_t *row) {
    const size_t rowBytes = (size_t{width_} + 7) / 8, words = (rowBytes + 7) / 8;
    uint64_t *w = words_.data();
    std::memset(w, 0, words * 8);
    const int32_t *c = current_.data();
    for (size_t i = 0; i < currentCount_; i += 2) {
        const uint32_t from = static_cast<uint32_t>(c[i]), to = static_cast<uint32_t>(c[i + 1]);
        if (from >= to) continue;
        const uint32_t first = from >> 6, last = to >> 6;
        const uint64_t head = ~uint64_t{0} >> (from & 63);
        const uint64_t tail = (to & 63) ? ~(~uint64_t{0} >> (to & 63)) : 0;
        if (first == last) {
            w[first] |= head & tail;
            continue;
        }
        w[first] |= head;
        for (uint32_t k = first + 1; k < last; ++k) w[k] = ~uint64_t{0};
        w[last] |= tail;
    }
    for (size_t k = 0; k < words; ++k) {
        uint8_t big[8];
        putBe64(big, w[k]);
        std::memcpy(row + 8 * k, big, std::min<size_t>(8, rowBytes - 8 * k));
    }
}

void Decoder::skipEndOfPage() {
    if (coding_ == Coding::T6) {
        if (count_ < 32) refill();
        if (peek(24) == 0x001001 && !overrun()) consume(24);
        return;
    }
    if (coding_ == Coding::ModifiedHuffman) return;
    for (int i = 0; i < 6; ++i) {
        if (count_ < 32) refill();
        const int zeros = bits_ == 0 ? 64 : __builtin_clzll(bits_);
        if (zeros < 11 || zeros + 2 > count_) return;
        consumeUpTo64(zeros + 1);
        if (coding_ == Coding::T4TwoD) consume(1);
        if (overrun()) return;
    }
}

}  // namespace orvo::fax
