// KOL1 two-dimensional run code.
//
// Change lists: the positions where a row changes colour, alternately the
// first black pixel of a black run and the first white pixel after it (the
// row's width when the run reaches its end), followed by four sentinels of
// width + 1.  a0 starts at -1 (an imaginary white pixel); b1 is the first
// change of the reference row beyond a0 of the same kind as a1 (same index
// parity), b2 the change after it.  Code words, most significant bit first:
//
//   V0 0 · VR1 100 · VL1 101 · extended right 1100 0..0 1 · extended left
//   1101 0..0 1 (d - 2 zeros) · pass 1110 · horizontal 1111 R(a1 - a0')
//   R(a2 - a1), with a0' = max(a0, 0).
//
// Framing: a coded row is the flag 0x7E and its code bits, a raw row the
// flag 0x7F and its pixels; in both a 0 bit follows every five consecutive
// 1 bits of the data, and the data is padded with zeros to a byte.  The
// first row, a row of 372 changes or more, and a row whose code would reach
// its width in bits are stored raw; the row after a raw row is coded against
// an all-white row.  A plane ends with zero bytes up to a 4-byte boundary,
// the flags 0x7F 0x7F (two empty raw rows) and zero bytes up to an offset
// of 4 modulo 8.
#include "core/codecs/kol1.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/codecs/codec_io.h"
#include "core/data/codes.h"

namespace orvo {
namespace {

constexpr uint8_t kCodedFlag = 0x7E;
constexpr uint8_t kRawFlag = 0x7F;
constexpr size_t kMaxChanges = 744;        // entries of a change list, sentinels included
constexpr size_t kRawFromChanges = 372;    // rows with this many changes are stored raw
constexpr int64_t kMaxWidth = 131066;      // runs up to width + 1 must fit the run code
constexpr int kSentinels = 4;

// The change list of a packed row (most significant bit first, 1 black).
// Returns false when the row has more changes than `limit`.
bool changesOf(const uint8_t *row, int64_t width, size_t limit, std::vector<int32_t> &changes) {
    changes.clear();
    bool black = false;
    int64_t x = 0;
    while (x < width) {
        const uint8_t byte = row[x >> 3];
        // Whole bytes of the current colour are skipped at once.
        if ((x & 7) == 0 && x + 8 <= width && byte == (black ? 0xFF : 0x00)) {
            x += 8;
            continue;
        }
        const bool bit = (byte >> (7 - (x & 7))) & 1;
        if (bit != black) {
            if (changes.size() == limit) return false;
            changes.push_back(static_cast<int32_t>(x));
            black = bit;
        }
        ++x;
    }
    if (black) {
        if (changes.size() == limit) return false;
        changes.push_back(static_cast<int32_t>(width));
    }
    return true;
}

void addSentinels(std::vector<int32_t> &changes, int64_t width) {
    for (int i = 0; i < kSentinels; ++i) changes.push_back(static_cast<int32_t>(width + 1));
}

// Bits collected most significant first.
class BitBuffer {
public:
    void clear() {
        bytes_.clear();
        bits_ = 0;
    }
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) putBit((value >> i) & 1);
    }
    void putBit(unsigned bit) {
        if ((bits_ & 7) == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ & 7));
        ++bits_;
    }
    void putZeros(int64_t count) {
        for (int64_t i = 0; i < count; ++i) putBit(0);
    }
    uint64_t bits() const { return bits_; }
    const uint8_t *data() const { return bytes_.data(); }

private:
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

// Appends a framed row: the flag, the data bits with a 0 after every five
// consecutive 1 bits, zero padding to a byte.
void frameRow(uint8_t flag, const uint8_t *data, uint64_t bits, std::vector<uint8_t> &out) {
    out.push_back(flag);
    uint8_t current = 0;
    int filled = 0, ones = 0;
    auto emit = [&](unsigned bit) {
        current = static_cast<uint8_t>(current | (bit << (7 - filled)));
        if (++filled == 8) {
            out.push_back(current);
            current = 0;
            filled = 0;
        }
    };
    for (uint64_t i = 0; i < bits; ++i) {
        const unsigned bit = (data[i >> 3] >> (7 - (i & 7))) & 1;
        emit(bit);
        if (!bit) {
            ones = 0;
        } else if (++ones == 5) {
            emit(0);
            ones = 0;
        }
    }
    if (filled > 0) out.push_back(current);
}

// Index of b1 for a0 and the parity of a1, from `first`, the first index
// whose change lies beyond a0.
inline size_t b1Index(const std::vector<int32_t> &reference, size_t &first, int64_t a0, size_t parity) {
    while (reference[first] <= a0) ++first;  // the sentinels stop it
    return first + (((first & 1) != parity) ? 1 : 0);
}

// Codes `current` against `reference` into `code`; false when the code
// reaches `width` bits (the row is then stored raw).
bool codeRow(const std::vector<int32_t> &current, const std::vector<int32_t> &reference, int64_t width,
             BitBuffer &code) {
    code.clear();
    int64_t a0 = -1;
    size_t i = 0, first = 0;
    bool lastWasRight = false;  // VR1 or extended right
    int64_t lastB2 = -2;
    while (a0 < width) {
        const int64_t a1 = current[i], a2 = current[i + 1];
        const size_t j = b1Index(reference, first, a0, i & 1);
        const int64_t b1 = reference[j], b2 = reference[j + 1];
        const int64_t a0p = std::max<int64_t>(a0, 0);
        const int64_t d = a1 - b1;
        int runLength = 0;
        kolRunCode(static_cast<uint32_t>(a1 - a0p), &runLength);
        bool horizontal = lastWasRight && lastB2 == a0;
        if (!horizontal && a1 > b2) {
            code.put(0xE, 4);  // pass
            a0 = b2;
            lastWasRight = false;
        } else if (!horizontal && d >= -1 && d <= 1) {
            if (d == 0) code.put(0, 1);
            else code.put(d > 0 ? 4 : 5, 3);
            a0 = a1;
            ++i;
            lastWasRight = d > 0;
            lastB2 = b2;
        } else if (!horizontal && runLength > std::abs(d) - 1) {
            code.put(d > 0 ? 0xC : 0xD, 4);
            code.putZeros(std::abs(d) - 2);
            code.put(1, 1);
            a0 = a1;
            ++i;
            lastWasRight = d > 0;
            lastB2 = b2;
        } else {
            int second = 0;
            const uint32_t run1 = kolRunCode(static_cast<uint32_t>(a1 - a0p), &runLength);
            const uint32_t run2 = kolRunCode(static_cast<uint32_t>(a2 - a1), &second);
            code.put(0xF, 4);
            code.put(run1, runLength);
            code.put(run2, second);
            a0 = a2;
            i += 2;
            lastWasRight = false;
        }
        if (code.bits() >= static_cast<uint64_t>(width)) return false;
    }
    return true;
}

// Coded bytes with one byte of look-ahead and the unstuffing bit reader.
class KolReader {
public:
    explicit KolReader(CodedReader &in) : in_(in) {}

    bool peek(uint8_t *byte) {
        if (!havePeek_) {
            if (!in_.next(&peeked_)) return false;
            havePeek_ = true;
        }
        *byte = peeked_;
        return true;
    }
    bool next(uint8_t *byte) {
        if (!peek(byte)) return false;
        havePeek_ = false;
        ++offset_;
        return true;
    }
    uint64_t offset() const { return offset_; }

    // Starts the data of a row after its flag.
    void beginRow() {
        bitsLeft_ = 0;
        ones_ = 0;
    }
    // Next data bit; 22 for a flag inside the data or the end of the data.
    int bit(unsigned *value) {
        if (int code = rawBit(value)) return code;
        if (*value == 0) {
            ones_ = 0;
        } else if (++ones_ == 5) {
            ones_ = 0;
            unsigned stuffed;
            if (int code = rawBit(&stuffed)) return code;
            if (stuffed != 0) return kSyntaxError;  // six 1 bits: a flag, not data
        }
        return kOk;
    }
    int bits(int count, uint32_t *value) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            unsigned b;
            if (int code = bit(&b)) return code;
            v = (v << 1) | b;
        }
        *value = v;
        return kOk;
    }
    int error() const { return in_.error(); }

private:
    int rawBit(unsigned *value) {
        if (bitsLeft_ == 0) {
            if (!next(&current_)) return in_.error() != kOk ? in_.error() : kSyntaxError;
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        *value = (current_ >> bitsLeft_) & 1;
        return kOk;
    }

    CodedReader &in_;
    uint8_t peeked_ = 0;
    bool havePeek_ = false;
    uint64_t offset_ = 0;
    uint8_t current_ = 0;
    int bitsLeft_ = 0;
    int ones_ = 0;
};

int readRunCode(KolReader &in, int64_t *value) {
    int k = 0;
    for (;;) {
        unsigned b;
        if (int code = in.bit(&b)) return code;
        if (b == 0) break;
        if (++k > 14) return kSyntaxError;
    }
    uint32_t rest;
    if (int code = in.bits(k + 2, &rest)) return code;
    *value = static_cast<int64_t>(rest) + (int64_t{1} << (k + 2)) - 4;
    return kOk;
}

// Decodes the code bits of one row against `reference` into `current`.
int decodeCodedRow(KolReader &in, const std::vector<int32_t> &reference, int64_t width,
                   std::vector<int32_t> &current) {
    current.clear();
    int64_t a0 = -1;
    size_t first = 0;
    const int64_t end = width + 1;
    auto add = [&](int64_t change) -> int {
        if (change > width) return kOk;  // the end of the row, not a change
        if (current.size() + kSentinels >= kMaxChanges) return kSyntaxError;
        current.push_back(static_cast<int32_t>(change));
        return kOk;
    };
    // Changes past the end still count for the colour of what follows.
    size_t index = 0;
    while (a0 < width) {
        const size_t j = b1Index(reference, first, a0, index & 1);
        const int64_t b1 = reference[j], b2 = reference[j + 1];
        unsigned b;
        if (int code = in.bit(&b)) return code;
        int64_t a1;
        if (b == 0) {
            a1 = b1;
        } else {
            uint32_t mode;
            if (int code = in.bits(2, &mode)) return code;
            if (mode == 0 || mode == 1) {
                a1 = mode == 0 ? b1 + 1 : b1 - 1;
            } else {
                uint32_t low;
                if (int code = in.bits(1, &low)) return code;
                mode = (mode << 1) | low;  // 4 right, 5 left, 6 pass, 7 horizontal
                if (mode == 6) {
                    a0 = b2;
                    continue;
                }
                if (mode == 7) {
                    int64_t run1, run2;
                    if (int code = readRunCode(in, &run1)) return code;
                    if (int code = readRunCode(in, &run2)) return code;
                    a1 = std::max<int64_t>(a0, 0) + run1;
                    const int64_t a2 = a1 + run2;
                    if (a1 <= a0 || a2 > end) return kSyntaxError;
                    if (int code = add(a1)) return code;
                    if (int code = add(a2)) return code;
                    index += 2;
                    a0 = a2;
                    continue;
                }
                int64_t d = 2;
                for (;;) {
                    unsigned z;
                    if (int code = in.bit(&z)) return code;
                    if (z == 1) break;
                    if (++d > end) return kSyntaxError;
                }
                a1 = mode == 4 ? b1 + d : b1 - d;
            }
        }
        if (a1 <= a0 || a1 > end) return kSyntaxError;
        if (int code = add(a1)) return code;
        ++index;
        a0 = a1;
    }
    addSentinels(current, width);
    return kOk;
}

// Paints the black runs of a change list into a packed row.
void renderRow(const std::vector<int32_t> &changes, int64_t width, uint8_t *row, size_t rowBytes) {
    std::memset(row, 0, rowBytes);
    for (size_t i = 0; i + 1 < changes.size() && changes[i] < width; i += 2) {
        const int64_t from = changes[i], to = std::min<int64_t>(changes[i + 1], width);
        for (int64_t x = from; x < to;) {
            if ((x & 7) == 0 && x + 8 <= to) {
                row[x >> 3] = 0xFF;
                x += 8;
            } else {
                row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                ++x;
            }
        }
    }
}

struct KolLayout {
    int64_t width, height, planes;
    size_t rowBytes;
};

int layoutOf(Environment *env, DataObject *image, DataObject *coded, KolLayout *l) {
    if (image->get32(Attr::dataType) != code::kBoolean || coded->get32(Attr::dataType) != code::kBoolean) {
        return fail(env, kMismatchDataType);
    }
    l->width = image->get(Attr::xDimension);
    l->height = image->get(Attr::yDimension);
    const int64_t z = std::max<intptr_t>(image->get(Attr::zDimension), 1);
    const int64_t t = std::max<intptr_t>(image->get(Attr::tDimension), 1);
    const int64_t b = std::max<intptr_t>(image->get(Attr::bDimension), 1);
    if (l->width < 1 || l->height < 1) return fail(env, kOutOfRange);
    if (l->width > kMaxWidth) return fail(env, kExceedImplementation);
    l->planes = z * t * b;
    l->rowBytes = static_cast<size_t>((l->width + 7) / 8);
    return kOk;
}

}  // namespace

uint32_t kolRunCode(uint32_t value, int *length) {
    int k = 0;
    while (k < 14 && value > (1u << (k + 3)) - 5) ++k;
    *length = 2 * k + 3;
    const uint32_t prefix = ((1u << k) - 1) << 1;  // k ones and a zero
    return (prefix << (k + 2)) | (value - ((1u << (k + 2)) - 4));
}

int encodeKolRuns(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    KolLayout l;
    if (int code = layoutOf(env, source, destination, &l)) return code;
    CodecAccess io(env);
    if (int code = io.open(source, AccessMode::Read, destination, AccessMode::Write)) return code;
    CodedWriter out(io.coded, static_cast<size_t>(std::max<int64_t>(l.width, 4096)));
    std::vector<uint8_t> row(l.rowBytes), framed;
    std::vector<int32_t> current, reference, white;
    addSentinels(white, l.width);
    BitBuffer coded;
    const int64_t planeElements = l.width * l.height;
    int code = kOk;
    for (int64_t p = 0; code == kOk && p < l.planes; ++p) {
        reference = white;
        for (int64_t y = 0; code == kOk && y < l.height; ++y) {
            const int64_t element = p * planeElements + y * l.width;
            const uint8_t *in;
            if ((code = readRow(io.image, element, &in)) != kOk) break;
            std::memset(row.data(), 0, row.size());
            copyBits(row.data(), 0, code::kMostSignificantFirst, in, static_cast<uint64_t>(element) % 8,
                     io.image->bitOrder, static_cast<uint64_t>(l.width));
            framed.clear();
            bool raw = y == 0 || !changesOf(row.data(), l.width, kRawFromChanges - 1, current);
            if (!raw) {
                addSentinels(current, l.width);
                raw = !codeRow(current, reference, l.width, coded);
            }
            if (raw) {
                frameRow(kRawFlag, row.data(), static_cast<uint64_t>(l.width), framed);
                reference = white;
            } else {
                frameRow(kCodedFlag, coded.data(), coded.bits(), framed);
                reference.swap(current);
            }
            code = out.put(framed.data(), framed.size());
        }
        if (code != kOk) break;
        // End of the plane.
        framed.clear();
        uint64_t at = out.written();
        while (at % 4 != 0) framed.push_back(0), ++at;
        framed.push_back(kRawFlag);
        framed.push_back(kRawFlag);
        at += 2;
        while (at % 8 != 4) framed.push_back(0), ++at;
        code = out.put(framed.data(), framed.size());
    }
    if (code == kOk) code = out.flush();
    if (code == kOk) code = setAttribute(env, destination, "size", static_cast<intptr_t>(out.written()));
    int closed = io.close();
    if (code != kOk) return fail(env, code);
    return closed;
}

int decodeKolRuns(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    KolLayout l;
    if (int code = layoutOf(env, destination, source, &l)) return code;
    CodecAccess io(env);
    if (int code = io.open(destination, AccessMode::Write, source, AccessMode::Read)) return code;
    CodedReader bytes(io.coded, static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0)));
    KolReader in(bytes);
    std::vector<uint8_t> row(l.rowBytes);
    std::vector<int32_t> current, reference, white;
    addSentinels(white, l.width);
    const int64_t planeElements = l.width * l.height;
    auto ended = [&]() { return in.error() != kOk ? in.error() : static_cast<int>(kSyntaxError); };
    int code = kOk;
    for (int64_t p = 0; code == kOk && p < l.planes; ++p) {
        reference = white;
        for (int64_t y = 0; code == kOk && y < l.height; ++y) {
            // Zero bytes may stand between rows; then a flag.
            uint8_t flag = 0;
            do {
                if (!in.next(&flag)) {
                    code = ended();
                    break;
                }
            } while (flag == 0);
            if (code != kOk) break;
            in.beginRow();
            if (flag == kCodedFlag) {
                if ((code = decodeCodedRow(in, reference, l.width, current)) != kOk) break;
                renderRow(current, l.width, row.data(), row.size());
                reference.swap(current);
            } else if (flag == kRawFlag) {
                uint8_t following;
                if (in.peek(&following) && (following == kRawFlag || following == kCodedFlag)) {
                    code = kSyntaxError;  // the plane ends before its last row
                    break;
                }
                std::memset(row.data(), 0, row.size());
                for (int64_t x = 0; x < l.width; ++x) {
                    unsigned b;
                    if ((code = in.bit(&b)) != kOk) break;
                    if (b) row[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
                }
                if (code != kOk) break;
                reference = white;
            } else {
                code = kSyntaxError;
                break;
            }
            const int64_t element = p * planeElements + y * l.width;
            uint8_t *outRow;
            if ((code = writeRow(io.image, element, &outRow)) != kOk) break;
            copyBits(outRow, static_cast<uint64_t>(element) % 8, io.image->bitOrder, row.data(), 0,
                     code::kMostSignificantFirst, static_cast<uint64_t>(l.width));
        }
        if (code != kOk || p + 1 == l.planes) break;
        // The end of this plane: zero bytes, two flags, padding to 4 mod 8.
        uint8_t b = 0;
        do {
            if (!in.next(&b)) break;
        } while (b == 0);
        uint8_t second = 0;
        if (b != kRawFlag || !in.next(&second) || second != kRawFlag) {
            code = in.error() != kOk ? in.error() : static_cast<int>(kSyntaxError);
            break;
        }
        while (in.offset() % 8 != 4 && in.next(&b)) {
        }
    }
    int closed = io.close();
    if (code != kOk) return fail(env, code);
    return closed;
}

}  // namespace orvo
