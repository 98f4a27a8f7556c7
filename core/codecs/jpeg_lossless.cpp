// Lossless JPEG transforms (jpeg_lossless.h).
//
// Three passes over the picture:
//  1. The marker segments are parsed from memory, every length checked
//     against the bytes present; APPn and COM segments are only noted.
//  2. The scan is decoded with the codec's block decoder (decodeBlock),
//     whose placement and multiplier tables do the turn within a block at
//     no cost: coefficient k of the coding order lands at the coding-order
//     position of its transposed frequency, multiplied by -1 for the odd
//     frequencies a mirror negates.  Each block goes straight to its place
//     in the output's block grid (16-bit coefficients in coding order, with
//     a mask of its non-zero ones), and its AC symbols are counted there.
//  3. The DC differences are counted in the output's order, optimal
//     Huffman tables are built from all the counts (T.81 K.2, lengths
//     limited to 16 as in K.3 figure K.3), and the blocks are coded in the
//     output's MCU order with the codec's block coder.
//
// Geometry.  A transform moves whole iMCUs (8 hmax x 8 vmax pixels; 8 x 8
// for one component).  A turn that mirrors the source's x (or y) would
// move a partial iMCU column (row) at the right (bottom) edge inside the
// picture, which the coefficients cannot express: refused, or with trim
// the partial column is dropped first (as jpegtran -trim does).  A crop is
// taken from the transformed picture; its left and top edges move to the
// output's iMCU grid (the region grows by what they move), its right and
// bottom edges stay where asked, so its output blocks always lie inside
// the transformed picture's grid.
//
// Exact.  Without trim, exact keeps a partial edge: a mirror keeps the
// blocks of a component whole when the component's own sample width
// (height) is a multiple of 8, and such a component moves as blocks (its
// grid's padding blocks past the mirrored ones stay zero, outside the
// picture).  Every other component is re-coded (Recoder): one
// re-quantization of that component, nothing else.
//
// Memory: the output's coefficients (2 bytes each) are held whole.  Every
// block costs at least two bits of scan data (a DC and an AC code), so a
// scan that claims more than four blocks per byte is refused as truncated
// before anything is allocated.
#include "core/codecs/jpeg_lossless.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/codecs/jpeg_entropy.h"
#include "core/codecs/jpeg_tables.h"
#include "core/codecs/jpeg_transform.h"
#include "core/data/byte_order.h"
#include "core/data/cpu.h"
#include "core/data/environment.h"
#include "core/data/status.h"

namespace orvo::jpeg {
namespace {

// Markers (T.81 table B.1).
enum : uint8_t {
    kSOF0 = 0xC0,
    kSOF1 = 0xC1,
    kDHT = 0xC4,
    kDAC = 0xCC,
    kRST0 = 0xD0,
    kSOI = 0xD8,
    kEOI = 0xD9,
    kSOS = 0xDA,
    kDQT = 0xDB,
    kDRI = 0xDD,
    kAPP0 = 0xE0,
    kAPP1 = 0xE1,
    kAPP15 = 0xEF,
    kCOM = 0xFE,
};

// kInverseZigzag[n]: the coding-order index of natural index n.
constexpr std::array<uint8_t, 64> kInverseZigzag = [] {
    std::array<uint8_t, 64> inverse{};
    for (int i = 0; i < 64; ++i) inverse[kZigzag[i]] = static_cast<uint8_t>(i);
    return inverse;
}();

// An arrangement as mirrors of the source's x and y followed by an
// optional transpose; the eight combinations are the eight arrangements.
struct Turn {
    bool mirrorX = false, mirrorY = false, transpose = false;
};

Turn turnOf(Arrangement a) {
    switch (a) {
    case Arrangement::None: return {};
    case Arrangement::Rotate90: return {false, true, true};
    case Arrangement::Rotate180: return {true, true, false};
    case Arrangement::Rotate270: return {true, false, true};
    case Arrangement::FlipHorizontal: return {true, false, false};
    case Arrangement::FlipVertical: return {false, true, false};
    case Arrangement::Transpose: return {false, false, true};
    case Arrangement::Transverse: return {true, true, true};
    }
    return {};
}

// `second` applied after `first`.  As matrices on centred coordinates a
// turn is P D (a mirror D, then a transpose P), and D2 P1 = P1 D2' where
// D2' is D2 with its two mirrors exchanged when P1 transposes.
Turn compose(Turn first, Turn second) {
    const bool x2 = first.transpose ? second.mirrorY : second.mirrorX;
    const bool y2 = first.transpose ? second.mirrorX : second.mirrorY;
    return {first.mirrorX != x2, first.mirrorY != y2, first.transpose != second.transpose};
}

// The turn an EXIF Orientation value asks for to show the picture upright.
Arrangement arrangementOfOrientation(int orientation) {
    switch (orientation) {
    case 2: return Arrangement::FlipHorizontal;
    case 3: return Arrangement::Rotate180;
    case 4: return Arrangement::FlipVertical;
    case 5: return Arrangement::Transpose;
    case 6: return Arrangement::Rotate90;
    case 7: return Arrangement::Transverse;
    case 8: return Arrangement::Rotate270;
    default: return Arrangement::None;
    }
}

struct Component {
    uint8_t id = 0;
    uint8_t h = 1, v = 1;              // sampling factors as the frame gives them
    uint8_t blocksH = 1, blocksV = 1;  // blocks per MCU (1 x 1 for a lone component)
    uint8_t quant = 0, dcTable = 0, acTable = 0;
};

struct HuffmanSlot {
    std::array<uint8_t, 16> bits{};
    std::vector<uint8_t> values;
    bool present = false;
};

struct Segment {
    size_t at = 0, length = 0;  // marker included
};

struct Frame {
    uint8_t sofMarker = kSOF0;
    int width = 0, height = 0;
    int count = 0;
    Component component[4];
    std::array<uint16_t, 64> quant[4]{};  // coding order
    uint8_t quantPrecision[4] = {};       // 0: 8-bit entries, 1: 16-bit
    bool quantPresent[4] = {};
    HuffmanSlot huffman[2][4];  // [DC, AC][slot]
    uint32_t restartInterval = 0;
    std::vector<Segment> kept;  // APPn and COM, in file order
    size_t scanStart = 0;
};

int parseQuantization(const uint8_t *p, size_t size, Frame &f) {
    size_t at = 0;
    while (at < size) {
        const int precision = p[at] >> 4, slot = p[at] & 15;
        ++at;
        if (precision > 1 || slot > 3) return kSyntaxError;
        const size_t bytes = precision == 0 ? 64 : 128;
        if (size - at < bytes) return kSyntaxError;
        for (int k = 0; k < 64; ++k) {
            const uint16_t q = precision == 0 ? p[at + k] : be16At(p + at + 2 * k);
            if (q == 0) return kSyntaxError;
            f.quant[slot][k] = q;
        }
        f.quantPrecision[slot] = static_cast<uint8_t>(precision);
        f.quantPresent[slot] = true;
        at += bytes;
    }
    return kOk;
}

int parseHuffman(const uint8_t *p, size_t size, Frame &f) {
    size_t at = 0;
    while (at < size) {
        const int cls = p[at] >> 4, slot = p[at] & 15;
        ++at;
        if (cls > 1 || slot > 3 || size - at < 16) return kSyntaxError;
        HuffmanSlot &h = f.huffman[cls][slot];
        std::memcpy(h.bits.data(), p + at, 16);
        at += 16;
        size_t count = 0;
        for (uint8_t b : h.bits) count += b;
        if (count == 0 || count > 256 || size - at < count) return kSyntaxError;
        h.values.assign(p + at, p + at + count);
        h.present = true;
        at += count;
    }
    return kOk;
}

int parseFrameHeader(const uint8_t *p, size_t size, uint8_t marker, Frame &f) {
    if (size < 6) return kSyntaxError;
    if (p[0] != 8) return kExceedImplementation;  // 12-bit samples
    f.sofMarker = marker;
    f.height = be16At(p + 1);
    f.width = be16At(p + 3);
    f.count = p[5];
    // A height of 0 is given later by a DNL segment.
    if (f.height == 0) return kExceedImplementation;
    if (f.width == 0 || f.count == 0) return kSyntaxError;
    if (f.count > 4) return kExceedImplementation;
    if (size != 6 + 3 * static_cast<size_t>(f.count)) return kSyntaxError;
    for (int i = 0; i < f.count; ++i) {
        Component &c = f.component[i];
        c.id = p[6 + 3 * i];
        c.h = p[7 + 3 * i] >> 4;
        c.v = p[7 + 3 * i] & 15;
        c.quant = p[8 + 3 * i];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quant > 3) return kSyntaxError;
        for (int j = 0; j < i; ++j) {
            if (f.component[j].id == c.id) return kSyntaxError;
        }
        // A scan of one component codes it in blocks of its own, whatever
        // the factors say (T.81 A.2.2).
        c.blocksH = f.count == 1 ? 1 : c.h;
        c.blocksV = f.count == 1 ? 1 : c.v;
    }
    return kOk;
}

int parseScanHeader(const uint8_t *p, size_t size, Frame &f) {
    if (size < 1) return kSyntaxError;
    const int count = p[0];
    if (size != 4 + 2 * static_cast<size_t>(count) || count < 1) return kSyntaxError;
    // One scan holding every component in frame order; several scans
    // (progressive or not) are another kind of file.
    if (count != f.count) return kExceedImplementation;
    for (int i = 0; i < count; ++i) {
        Component &c = f.component[i];
        if (p[1 + 2 * i] != c.id) return kExceedImplementation;
        c.dcTable = p[2 + 2 * i] >> 4;
        c.acTable = p[2 + 2 * i] & 15;
        if (c.dcTable > 3 || c.acTable > 3) return kSyntaxError;
    }
    const uint8_t *s = p + 1 + 2 * count;
    if (s[0] != 0 || s[1] != 63 || s[2] != 0) return kSyntaxError;
    return kOk;
}

// The marker segments up to the scan (T.81 B.2).
int parseHeaders(std::span<const uint8_t> in, Frame &f) {
    const uint8_t *d = in.data();
    const size_t n = in.size();
    if (n < 2 || d[0] != 0xFF || d[1] != kSOI) return kSyntaxError;
    size_t at = 2;
    bool frame = false;
    for (;;) {
        if (at >= n) return kInsufficientSize;
        if (d[at] != 0xFF) return kSyntaxError;
        while (at < n && d[at] == 0xFF) ++at;  // fill bytes
        if (at >= n) return kInsufficientSize;
        const uint8_t marker = d[at];
        const size_t markerAt = at - 1;
        ++at;
        if (marker == kSOI || marker == kEOI || (marker >= kRST0 && marker <= kRST0 + 7) || marker == 0x00 ||
            marker == 0x01) {
            return kSyntaxError;
        }
        if (n - at < 2) return kInsufficientSize;
        const size_t length = be16At(d + at);
        if (length < 2) return kSyntaxError;
        if (length > n - at) return kInsufficientSize;
        const uint8_t *body = d + at + 2;
        const size_t size = length - 2;
        at += length;
        int code = kOk;
        if ((marker >= kAPP0 && marker <= kAPP15) || marker == kCOM) {
            f.kept.push_back({markerAt, length + 2});
        } else if (marker == kDQT) {
            code = parseQuantization(body, size, f);
        } else if (marker == kDHT) {
            code = parseHuffman(body, size, f);
        } else if (marker == kDRI) {
            if (size != 2) return kSyntaxError;
            f.restartInterval = be16At(body);
        } else if (marker == kSOF0 || marker == kSOF1) {
            if (frame) return kSyntaxError;
            code = parseFrameHeader(body, size, marker, f);
            frame = true;
        } else if ((marker >= 0xC2 && marker <= 0xCF && marker != kDHT && marker != 0xC8) ) {
            // Progressive, lossless, hierarchical and arithmetic-coded
            // frames, and arithmetic conditioning (DAC).
            return kExceedImplementation;
        } else if (marker == kSOS) {
            if (!frame) return kSyntaxError;
            code = parseScanHeader(body, size, f);
            f.scanStart = at;
            return code;
        } else {
            return kSyntaxError;  // DNL, reserved and unknown markers
        }
        if (code != kOk) return code;
    }
}

// EXIF (JEITA CP-3451, a TIFF 6.0 structure after "Exif\0\0" in APP1): the
// fields this code reads or rewrites, found by walking IFD0 and the Exif
// IFD with every offset checked.
struct ExifFields {
    size_t orientation = 0;   // offset of the Orientation value (SHORT), 0: none
    size_t pixelWidth = 0, pixelHeight = 0;
    bool widthLong = false, heightLong = false;
    bool bigEndian = false;
};

constexpr size_t kExifHeader = 4 + 6;  // marker, length, "Exif\0\0"

bool isExif(std::span<const uint8_t> in, const Segment &s) {
    return in[s.at + 1] == kAPP1 && s.length >= kExifHeader + 8 && std::memcmp(&in[s.at + 4], "Exif\0\0", 6) == 0;
}

// The fields of the EXIF segment `seg` (whole, marker included); offsets
// are from the segment's start.
ExifFields findExifFields(std::span<const uint8_t> seg) {
    ExifFields x;
    const uint8_t *t = seg.data() + kExifHeader;
    const size_t size = seg.size() - kExifHeader;
    if (t[0] == 'M' && t[1] == 'M') x.bigEndian = true;
    else if (!(t[0] == 'I' && t[1] == 'I')) return x;
    auto u16 = [&](size_t o) { return x.bigEndian ? be16At(t + o) : le16At(t + o); };
    auto u32 = [&](size_t o) { return x.bigEndian ? be32At(t + o) : le32At(t + o); };
    if (u16(2) != 42) return x;
    // Each IFD: a count, 12-byte entries (tag, type, count, value or offset).
    auto walk = [&](uint32_t ifd, auto &&visit) {
        if (ifd < 8 || ifd > size - 2) return;
        const size_t entries = u16(ifd);
        if (entries > (size - ifd - 2) / 12) return;
        for (size_t i = 0; i < entries; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            visit(u16(e), u16(e + 2), u32(e + 4), e + 8);
        }
    };
    constexpr uint16_t kShort = 3, kLong = 4;
    uint32_t exifIfd = 0;
    walk(u32(4), [&](uint16_t tag, uint16_t type, uint32_t count, size_t value) {
        if (tag == 0x0112 && type == kShort && count == 1) x.orientation = kExifHeader + value;
        if (tag == 0x8769 && (type == kLong || type == 13) && count == 1) exifIfd = u32(value);
    });
    walk(exifIfd, [&](uint16_t tag, uint16_t type, uint32_t count, size_t value) {
        if (count != 1 || (type != kShort && type != kLong)) return;
        if (tag == 0xA002) {
            x.pixelWidth = kExifHeader + value;
            x.widthLong = type == kLong;
        }
        if (tag == 0xA003) {
            x.pixelHeight = kExifHeader + value;
            x.heightLong = type == kLong;
        }
    });
    return x;
}

void putExifValue(uint8_t *p, bool bigEndian, bool isLong, uint32_t value) {
    if (isLong) {
        if (bigEndian) putBe32(p, value);
        else putLe32(p, value);
    } else if (value <= 0xFFFF) {
        if (bigEndian) putBe16(p, value);
        else putLe16(p, value);
    }
}

// Optimal code lengths for `counts` (T.81 K.2, figures K.1 to K.3): a
// reserved symbol of count 1 keeps the all-ones code out, lengths over 16
// are folded back, and BITS and HUFFVAL (by length, then symbol) come out.
// Code lengths by K.2's procedure; false when one exceeds 32 (counts
// shaped like a Fibonacci series), which the caller answers by halving
// the counts.
bool codeSizes(const uint64_t *counts, int *codesize) {
    uint64_t freq[257];
    int others[257];
    for (int i = 0; i < 257; ++i) {
        freq[i] = counts[i];
        codesize[i] = 0;
        others[i] = -1;
    }
    for (;;) {
        // The least frequency, and the next least; on ties the larger symbol.
        int v1 = -1, v2 = -1;
        for (int i = 0; i < 257; ++i) {
            if (freq[i] != 0 && (v1 < 0 || freq[i] <= freq[v1])) v1 = i;
        }
        for (int i = 0; i < 257; ++i) {
            if (freq[i] != 0 && i != v1 && (v2 < 0 || freq[i] <= freq[v2])) v2 = i;
        }
        if (v2 < 0) break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        ++codesize[v1];
        while (others[v1] >= 0) {
            v1 = others[v1];
            ++codesize[v1];
        }
        others[v1] = v2;
        ++codesize[v2];
        while (others[v2] >= 0) {
            v2 = others[v2];
            ++codesize[v2];
        }
    }
    for (int i = 0; i < 257; ++i) {
        if (codesize[i] > 32) return false;
    }
    return true;
}

void optimalTable(const uint64_t *counts, int symbols, HuffmanSlot &out) {
    uint64_t freq[257];
    for (int i = 0; i < 257; ++i) freq[i] = i < symbols ? counts[i] : 0;
    freq[256] = 1;
    int codesize[257];
    while (!codeSizes(freq, codesize)) {
        for (int i = 0; i < 256; ++i) freq[i] = freq[i] == 0 ? 0 : (freq[i] + 1) / 2;
    }
    int bits[33] = {};
    for (int i = 0; i < 257; ++i) {
        if (codesize[i] != 0) ++bits[codesize[i]];
    }
    for (int i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int longest = 16;
    while (longest > 0 && bits[longest] == 0) --longest;
    if (longest > 0) --bits[longest];  // the reserved symbol's code
    out.values.clear();
    for (int length = 1; length <= 32; ++length) {
        for (int s = 0; s < symbols; ++s) {
            if (codesize[s] == length) out.values.push_back(static_cast<uint8_t>(s));
        }
    }
    for (int i = 0; i < 16; ++i) out.bits[i] = static_cast<uint8_t>(bits[i + 1]);
    out.present = true;
}

inline int category(int32_t v) {
    const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
    return a == 0 ? 0 : 32 - __builtin_clz(a);
}

// The output's blocks of one component: coefficients in coding order and
// the mask of the non-zero ones, by block row.
struct BlockGrid {
    int64_t across = 0, down = 0;  // blocks of the output
    int64_t offsetX = 0, offsetY = 0;  // of the first one in the transformed source
    int64_t sourceAcross = 0, sourceDown = 0;  // blocks of the (trimmed) source taken
    int blocksH = 1, blocksV = 1;  // output blocks per output MCU
    int16_t *coefficients = nullptr;  // in the call's ZeroedRegion
    uint64_t *masks = nullptr;
};

// Zeroed memory straight from the system, asked for on 2 MB pages where the
// system gives them on request (transparent huge pages in "madvise" mode):
// the output's blocks of a 12-megapixel picture then cost a score of page
// faults instead of ten thousand.  Freed when it goes.
class ZeroedRegion {
public:
    ZeroedRegion() = default;
    ZeroedRegion(const ZeroedRegion &) = delete;
    ZeroedRegion &operator=(const ZeroedRegion &) = delete;
    ~ZeroedRegion() {
        if (base_ != nullptr) munmap(base_, bytes_);
    }
    // False when the system has no memory for it.
    bool allocate(size_t bytes) {
        constexpr size_t kLargePage = size_t{2} << 20;
        bytes_ = bytes + kLargePage;  // room to start on a large page's boundary
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            bytes_ = 0;
            return false;
        }
        base_ = p;
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
        data_ = reinterpret_cast<uint8_t *>(aligned);
#ifdef MADV_HUGEPAGE
        if (bytes >= kLargePage) madvise(data_, bytes, MADV_HUGEPAGE);
#endif
        return true;
    }
    uint8_t *data() const { return data_; }

private:
    void *base_ = nullptr;
    uint8_t *data_ = nullptr;
    size_t bytes_ = 0;
};

// Stores a decoded block as 16-bit coefficients (saturated) and returns
// the mask of the non-zero ones (bit k for coefficient k).
inline uint64_t storeBlock(const int32_t *block, int16_t *z) {
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) {
        const int32_t value = std::clamp(block[k], -32768, 32767);
        z[k] = static_cast<int16_t>(value);
        mask |= static_cast<uint64_t>(value != 0) << k;
    }
    return mask;
}

#if defined(__SSE2__)
// The same sixteen coefficients at a time (SSE2 is part of every x86-64
// processor): saturating packs, and the zero comparison's byte mask.
inline uint64_t storeBlockSse2(const int32_t *block, int16_t *z) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int k = 0; k < 64; k += 16) {
        auto load = [&](int at) { return _mm_load_si128(reinterpret_cast<const __m128i *>(block + at)); };
        const __m128i low = _mm_packs_epi32(load(k), load(k + 4));
        const __m128i high = _mm_packs_epi32(load(k + 8), load(k + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(z + k), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(z + k + 8), high);
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(zeros)) ^ 0xFFFFu) << k;
    }
    return mask;
}
#else
inline uint64_t storeBlockSse2(const int32_t *block, int16_t *z) { return storeBlock(block, z); }
#endif

// Counts the AC symbols of one block as encodeQuantizedBlock codes them.
inline void countAc(const int16_t *z, uint64_t nonZero, uint64_t *counts) {
    nonZero &= ~uint64_t{1};
    int last = 0;
    while (nonZero != 0) {
        const int k = __builtin_ctzll(nonZero);
        nonZero &= nonZero - 1;
        int run = k - last - 1;
        while (run > 15) {
            ++counts[0xF0];
            run -= 16;
        }
        const int32_t v = std::clamp<int32_t>(z[k], -1023, 1023);
        ++counts[(run << 4) | category(v)];
        last = k;
    }
    if (last < 63) ++counts[0x00];
}

// Re-coding of one component whose blocks a mirror would cut (exact): its
// blocks are dequantized and inverse transformed into a plane of samples as
// it is decoded; afterwards each output block gathers its samples through
// the turn (edge samples repeated past the component's own size, as the
// encoder pads), is transformed forward and quantized to the nearest with
// the component's own table, as the output carries it.
struct Recoder {
    bool active = false;
    std::vector<int16_t> plane;  // samples less 128, whole source blocks
    int64_t stride = 0, sampleWidth = 0, sampleHeight = 0;
    alignas(32) int32_t multipliers[64];  // dequantization, coding order, scaled for inverseTransform
    uint16_t lanePlacement[64];
    double quotientFactors[64];  // output coding order: scaled coefficient to quantized value
    alignas(32) int32_t lanes[kBatch * 64] = {};
    int16_t *pendingOut[kBatch] = {};
    int pending = 0;

    // s(k) of the scaled transforms (scaledTable).
    static double scale(int k) { return k == 0 ? 1.0 / (2.0 * std::sqrt(2.0)) : 1.0 / (4.0 * std::cos(k * M_PI / 16.0)); }

    bool prepare(const std::array<uint16_t, 64> &quant, const uint16_t placement[64], int64_t width, int64_t height,
                 int64_t blocksAcross, int64_t blocksDown) {
        sampleWidth = width;
        sampleHeight = height;
        stride = blocksAcross * 8;
        try {
            plane.assign(static_cast<size_t>(stride * blocksDown * 8), 0);
        } catch (const std::bad_alloc &) {
            return false;
        }
        for (int k = 0; k < 64; ++k) {
            const int n = kZigzag[k], v = n / 8, u = n % 8;
            const double factor = scale(u) * scale(v);
            multipliers[k] = static_cast<int32_t>(
                std::min(std::floor(std::ldexp(quant[k], kQuantizerFractionBits) / factor + 0.5), double{INT32_MAX}));
            lanePlacement[k] = static_cast<uint16_t>(kBatch * kCodingLayout[k]);
        }
        // placement[k] is where source coefficient k lands in the output's
        // coding order, and so where its quantizer goes.
        std::array<uint16_t, 64> outQuant{};
        for (int k = 0; k < 64; ++k) outQuant[placement[k]] = quant[k];
        for (int k = 0; k < 64; ++k) {
            const int n = kZigzag[k], v = n / 8, u = n % 8;
            quotientFactors[k] = scale(u) * scale(v) / outQuant[k];
        }
        active = true;
        return true;
    }

    void flush() {
        if (pending > 0) inverseTransformBatch(lanes, pending, pendingOut, static_cast<ptrdiff_t>(stride));
        pending = 0;
    }

    int decode(BitReader &reader, int32_t *predictor, const HuffmanDecoder &dc, const HuffmanDecoder &ac, int64_t bx,
               int64_t by) {
        int32_t *lane = lanes + pending;
        bool anyAc = false;
        if (int code = decodeBlock(reader, lane, predictor, dc, ac, multipliers, lanePlacement, &anyAc)) {
            std::memset(lanes, 0, sizeof lanes);
            pending = 0;
            return code;
        }
        int16_t *out = plane.data() + by * 8 * stride + bx * 8;
        if (!anyAc) {
            const int16_t s = static_cast<int16_t>(std::clamp(inverseTransformDc(lane[0]), -32768, 32767));
            lane[0] = 0;
            for (int y = 0; y < 8; ++y) std::fill_n(out + y * stride, 8, s);
            return kOk;
        }
        pendingOut[pending++] = out;
        if (pending == kBatch) flush();
        return kOk;
    }

    void encode(Turn turn, BlockGrid &g, uint64_t *acCounts) {
        flush();
        const int64_t turnedWidth = turn.transpose ? sampleHeight : sampleWidth;
        const int64_t turnedHeight = turn.transpose ? sampleWidth : sampleHeight;
        size_t batchIndex[kBatch];
        int count = 0;
        auto finish = [&] {
            forwardTransformBatch(lanes);
            for (int j = 0; j < count; ++j) {
                int16_t *z = g.coefficients + batchIndex[j] * 64;
                uint64_t mask = 0;
                for (int k = 0; k < 64; ++k) {
                    const double q = std::nearbyint(lanes[kBatch * kCodingLayout[k] + j] * quotientFactors[k]);
                    const double limit = k == 0 ? 2047.0 : 1023.0;
                    z[k] = static_cast<int16_t>(std::clamp(q, -limit, limit));
                    mask |= static_cast<uint64_t>(z[k] != 0) << k;
                }
                g.masks[batchIndex[j]] = mask;
                countAc(z, mask, acCounts);
            }
            count = 0;
        };
        for (int64_t dy = 0; dy < g.down; ++dy) {
            for (int64_t dx = 0; dx < g.across; ++dx) {
                for (int py = 0; py < 8; ++py) {
                    const int64_t ty = std::min((g.offsetY + dy) * 8 + py, turnedHeight - 1);
                    for (int px = 0; px < 8; ++px) {
                        const int64_t tx = std::min((g.offsetX + dx) * 8 + px, turnedWidth - 1);
                        const int64_t x1 = turn.transpose ? ty : tx, y1 = turn.transpose ? tx : ty;
                        const int64_t sx = turn.mirrorX ? sampleWidth - 1 - x1 : x1;
                        const int64_t sy = turn.mirrorY ? sampleHeight - 1 - y1 : y1;
                        lanes[kBatch * (8 * py + px) + count] =
                            std::clamp<int32_t>(plane[static_cast<size_t>(sy * stride + sx)], -128, 127);
                    }
                }
                batchIndex[count++] = static_cast<size_t>(dy * g.across + dx);
                if (count == kBatch) finish();
            }
        }
        if (count > 0) finish();
    }
};

}  // namespace

int transformLossless(std::span<const uint8_t> in, const LosslessRequest &request, std::vector<uint8_t> &out) {
    auto frameOwner = std::unique_ptr<Frame>(new (std::nothrow) Frame);
    if (!frameOwner) return kSystemError;
    Frame &f = *frameOwner;
    if (int code = parseHeaders(in, f)) return code;
    if (exceedsPixelLimit(static_cast<uint64_t>(f.width), static_cast<uint64_t>(f.height))) return kPixelLimit;

    // The tables every component names must be there.
    HuffmanDecoder decoders[2][4];
    for (int i = 0; i < f.count; ++i) {
        const Component &c = f.component[i];
        if (!f.quantPresent[c.quant]) return kSyntaxError;
        const int slots[2] = {c.dcTable, c.acTable};
        for (int cls = 0; cls < 2; ++cls) {
            const HuffmanSlot &h = f.huffman[cls][slots[cls]];
            if (!h.present) return kSyntaxError;
            if (!decoders[cls][slots[cls]].present && !buildDecoder(h.bits, h.values, &decoders[cls][slots[cls]])) {
                return kSyntaxError;
            }
        }
    }

    // The EXIF segment, if any: its orientation may choose the turn.
    int exifIndex = -1;
    for (size_t i = 0; i < f.kept.size(); ++i) {
        if (isExif(in, f.kept[i])) {
            exifIndex = static_cast<int>(i);
            break;
        }
    }
    std::vector<uint8_t> exif;
    ExifFields exifFields;
    if (exifIndex >= 0) {
        const Segment &s = f.kept[static_cast<size_t>(exifIndex)];
        exif.assign(in.begin() + static_cast<ptrdiff_t>(s.at), in.begin() + static_cast<ptrdiff_t>(s.at + s.length));
        exifFields = findExifFields(exif);
    }
    auto exifShort = [&](size_t at) {
        return exifFields.bigEndian ? be16At(exif.data() + at) : le16At(exif.data() + at);
    };
    Turn turn = turnOf(request.arrangement);
    bool orientationApplied = false;
    if (request.applyOrientation && exifFields.orientation != 0) {
        const int orientation = exifShort(exifFields.orientation);
        if (orientation >= 2 && orientation <= 8) {
            turn = compose(turnOf(arrangementOfOrientation(orientation)), turn);
            orientationApplied = true;
        }
    }

    // Source geometry in iMCUs.
    int hmax = 1, vmax = 1;
    for (int i = 0; i < f.count; ++i) {
        hmax = std::max<int>(hmax, f.component[i].blocksH);
        vmax = std::max<int>(vmax, f.component[i].blocksV);
    }
    const int64_t imcuWidth = 8 * hmax, imcuHeight = 8 * vmax;
    const int64_t mcusAcross = (f.width + imcuWidth - 1) / imcuWidth;
    const int64_t mcuRows = (f.height + imcuHeight - 1) / imcuHeight;
    const uint64_t scanBytes = in.size() - f.scanStart;
    uint64_t blocksPerMcu = 0;
    for (int i = 0; i < f.count; ++i) blocksPerMcu += uint64_t{f.component[i].blocksH} * f.component[i].blocksV;
    if (static_cast<uint64_t>(mcusAcross * mcuRows) * blocksPerMcu > 4 * scanBytes) return kInsufficientSize;

    // Partial iMCUs a mirror would move inside the picture.
    int64_t width = f.width, height = f.height;
    const bool partialX = turn.mirrorX && width % imcuWidth != 0;
    const bool partialY = turn.mirrorY && height % imcuHeight != 0;
    // With exact (and no trim) the size stays; the components whose blocks
    // would straddle are re-coded below.
    const bool recodeEdges = (partialX || partialY) && !request.trim && request.exact;
    if ((partialX || partialY) && !recodeEdges) {
        if (!request.trim) return kNotBlockMultiple;
        if (partialX) width -= width % imcuWidth;
        if (partialY) height -= height % imcuHeight;
        if (width == 0 || height == 0) return kOutOfRange;
    }
    const int64_t sourceMcusAcross = turn.mirrorX && !recodeEdges ? width / imcuWidth : mcusAcross;
    const int64_t sourceMcuRows = turn.mirrorY && !recodeEdges ? height / imcuHeight : mcuRows;

    // The transformed picture, then the crop.
    const int64_t turnedWidth = turn.transpose ? height : width;
    const int64_t turnedHeight = turn.transpose ? width : height;
    const int64_t outImcuWidth = turn.transpose ? imcuHeight : imcuWidth;
    const int64_t outImcuHeight = turn.transpose ? imcuWidth : imcuHeight;
    int64_t outWidth = turnedWidth, outHeight = turnedHeight, firstMcuX = 0, firstMcuY = 0;
    if (request.cropWidth > 0) {
        if (request.cropHeight <= 0 || request.cropX < 0 || request.cropY < 0 || request.cropX >= turnedWidth ||
            request.cropY >= turnedHeight || request.cropWidth > turnedWidth - request.cropX ||
            request.cropHeight > turnedHeight - request.cropY) {
            return kOutOfRange;
        }
        firstMcuX = request.cropX / outImcuWidth;
        firstMcuY = request.cropY / outImcuHeight;
        outWidth = request.cropX + request.cropWidth - firstMcuX * outImcuWidth;
        outHeight = request.cropY + request.cropHeight - firstMcuY * outImcuHeight;
    }
    const int64_t outMcusAcross = (outWidth + outImcuWidth - 1) / outImcuWidth;
    const int64_t outMcuRows = (outHeight + outImcuHeight - 1) / outImcuHeight;

    // The turn within a block, and the block grids of the output.
    alignas(32) int32_t multipliers[64];
    uint16_t placement[64];
    for (int k = 0; k < 64; ++k) {
        const int n = kZigzag[k], v = n / 8, u = n % 8;
        const bool negate = (turn.mirrorX && (u & 1)) != (turn.mirrorY && (v & 1));
        multipliers[k] = negate ? -1 : 1;
        placement[k] = kInverseZigzag[turn.transpose ? 8 * u + v : n];
    }
    std::unique_ptr<Recoder[]> recoders(new (std::nothrow) Recoder[4]);
    if (!recoders) return kSystemError;
    BlockGrid grids[4];
    size_t regionBytes = 0;
    for (int i = 0; i < f.count; ++i) {
        const Component &c = f.component[i];
        BlockGrid &g = grids[i];
        g.blocksH = turn.transpose ? c.blocksV : c.blocksH;
        g.blocksV = turn.transpose ? c.blocksH : c.blocksV;
        g.across = outMcusAcross * g.blocksH;
        g.down = outMcuRows * g.blocksV;
        g.offsetX = firstMcuX * g.blocksH;
        g.offsetY = firstMcuY * g.blocksV;
        g.sourceAcross = sourceMcusAcross * c.blocksH;
        g.sourceDown = sourceMcuRows * c.blocksV;
        if (recodeEdges) {
            // The component's own sample size (T.81 A.1.1); a mirror keeps its
            // blocks whole when the mirrored side is a whole number of them.
            const int64_t sampleWidth = (f.width * c.blocksH + hmax - 1) / hmax;
            const int64_t sampleHeight = (f.height * c.blocksV + vmax - 1) / vmax;
            if ((turn.mirrorX && sampleWidth % 8 != 0) || (turn.mirrorY && sampleHeight % 8 != 0)) {
                if (!recoders[i].prepare(f.quant[c.quant], placement, sampleWidth, sampleHeight, g.sourceAcross,
                                         g.sourceDown)) {
                    return kSystemError;
                }
            } else {
                if (turn.mirrorX) g.sourceAcross = sampleWidth / 8;
                if (turn.mirrorY) g.sourceDown = sampleHeight / 8;
            }
        }
        regionBytes += static_cast<size_t>(g.across * g.down) * (64 * sizeof(int16_t) + sizeof(uint64_t));
    }
    ZeroedRegion region;
    if (!region.allocate(regionBytes)) return kSystemError;
    uint8_t *next = region.data();
    for (int i = 0; i < f.count; ++i) {
        BlockGrid &g = grids[i];
        const size_t blocks = static_cast<size_t>(g.across * g.down);
        g.coefficients = reinterpret_cast<int16_t *>(next);
        g.masks = reinterpret_cast<uint64_t *>(next + blocks * 64 * sizeof(int16_t));
        next += blocks * (64 * sizeof(int16_t) + sizeof(uint64_t));
    }

    // Pass 2: decode, place, count AC symbols.
#if defined(__SSE2__)
    const bool simd = usableInstructionSets().sse2;
#else
    const bool simd = false;
#endif
    // 64-bit: a 65535 x 65535 picture has billions of AC symbols.
    uint64_t dcCounts[4][256] = {}, acCounts[4][256] = {};
    {
        BitReader reader(in.data() + f.scanStart, static_cast<size_t>(scanBytes));
        int32_t predictors[4] = {};
        alignas(32) int32_t block[64] = {};
        const uint64_t totalMcus = static_cast<uint64_t>(mcusAcross * mcuRows);
        uint64_t mcuCount = 0;
        for (int64_t my = 0; my < mcuRows; ++my) {
            for (int64_t mx = 0; mx < mcusAcross; ++mx) {
                for (int i = 0; i < f.count; ++i) {
                    const Component &c = f.component[i];
                    BlockGrid &g = grids[i];
                    const HuffmanDecoder &dc = decoders[0][c.dcTable], &ac = decoders[1][c.acTable];
                    uint64_t *counts = acCounts[c.acTable];
                    Recoder &recoder = recoders[i];
                    for (int by = 0; by < c.blocksV; ++by) {
                        const int64_t sy = my * c.blocksV + by;
                        for (int bx = 0; bx < c.blocksH; ++bx) {
                            const int64_t sx = mx * c.blocksH + bx;
                            if (recoder.active) {
                                if (int code = recoder.decode(reader, &predictors[i], dc, ac, sx, sy)) return code;
                                continue;
                            }
                            bool anyAc = false;
                            if (int code = decodeBlock(reader, block, &predictors[i], dc, ac, multipliers, placement,
                                                       &anyAc)) {
                                return code;
                            }
                            if (sx < g.sourceAcross && sy < g.sourceDown) {
                                const int64_t x1 = turn.mirrorX ? g.sourceAcross - 1 - sx : sx;
                                const int64_t y1 = turn.mirrorY ? g.sourceDown - 1 - sy : sy;
                                const int64_t dx = (turn.transpose ? y1 : x1) - g.offsetX;
                                const int64_t dy = (turn.transpose ? x1 : y1) - g.offsetY;
                                if (dx >= 0 && dy >= 0 && dx < g.across && dy < g.down) {
                                    const size_t index = static_cast<size_t>(dy * g.across + dx);
                                    int16_t *z = g.coefficients + index * 64;
                                    uint64_t mask = 1;
                                    if (!anyAc) z[0] = static_cast<int16_t>(std::clamp(block[0], -32768, 32767));
                                    else mask = simd ? storeBlockSse2(block, z) : storeBlock(block, z);
                                    g.masks[index] = mask;
                                    countAc(z, mask, counts);
                                }
                            }
                            if (anyAc) std::memset(block, 0, sizeof block);
                            else block[0] = 0;
                        }
                    }
                }
                ++mcuCount;
                if (f.restartInterval != 0 && mcuCount % f.restartInterval == 0 && mcuCount < totalMcus) {
                    if (reader.overrun() || !reader.restart()) return kSyntaxError;
                    std::fill(std::begin(predictors), std::end(predictors), 0);
                }
            }
            if (reader.overrun()) return reader.atMarker() ? kSyntaxError : kInsufficientSize;
        }
    }

    for (int i = 0; i < f.count; ++i) {
        if (recoders[i].active) recoders[i].encode(turn, grids[i], acCounts[f.component[i].acTable]);
    }

    // Pass 3: DC differences in the output's order, the tables, the code.
    const uint64_t outTotalMcus = static_cast<uint64_t>(outMcusAcross * outMcuRows);
    auto forEachBlock = [&](auto &&visit) {
        uint64_t mcuCount = 0;
        for (int64_t my = 0; my < outMcuRows; ++my) {
            for (int64_t mx = 0; mx < outMcusAcross; ++mx) {
                for (int i = 0; i < f.count; ++i) {
                    const BlockGrid &g = grids[i];
                    for (int by = 0; by < g.blocksV; ++by) {
                        const int64_t row = (my * g.blocksV + by) * g.across + mx * g.blocksH;
                        for (int bx = 0; bx < g.blocksH; ++bx) visit(i, static_cast<size_t>(row + bx));
                    }
                }
                ++mcuCount;
                if (f.restartInterval != 0 && mcuCount % f.restartInterval == 0 && mcuCount < outTotalMcus) {
                    visit(-1, static_cast<size_t>(mcuCount / f.restartInterval - 1));
                }
            }
        }
    };
    {
        int32_t predictors[4] = {};
        forEachBlock([&](int i, size_t index) {
            if (i < 0) {
                std::fill(std::begin(predictors), std::end(predictors), 0);
                return;
            }
            const int32_t value = grids[i].coefficients[index * 64];
            const int32_t diff = std::clamp(value - predictors[i], -2047, 2047);
            predictors[i] = value;
            ++dcCounts[f.component[i].dcTable][category(diff)];
        });
    }
    HuffmanSlot tables[2][4];
    HuffmanEncoder encoders[2][4];
    for (int i = 0; i < f.count; ++i) {
        const Component &c = f.component[i];
        const int slots[2] = {c.dcTable, c.acTable};
        for (int cls = 0; cls < 2; ++cls) {
            HuffmanSlot &t = tables[cls][slots[cls]];
            if (t.present) continue;
            optimalTable(cls == 0 ? dcCounts[slots[cls]] : acCounts[slots[cls]], cls == 0 ? 16 : 256, t);
            if (!buildEncoder(t.bits, t.values, &encoders[cls][slots[cls]])) return kSyntaxError;
        }
    }

    // The headers: SOI, the kept segments, DQT, SOF, DHT, DRI, SOS.
    std::vector<uint8_t> h;
    try {
        h.reserve(static_cast<size_t>(in.size()) + 4096);
    } catch (const std::bad_alloc &) {
        return kSystemError;
    }
    auto bytes = [&](std::initializer_list<uint8_t> list) { h.insert(h.end(), list); };
    auto length = [&](size_t at) { putBe16(h.data() + at, static_cast<uint32_t>(h.size() - at)); };
    bytes({0xFF, kSOI});
    if (exifIndex >= 0) {
        if (orientationApplied) putExifValue(exif.data() + exifFields.orientation, exifFields.bigEndian, false, 1);
        if (outWidth != f.width || outHeight != f.height) {
            if (exifFields.pixelWidth != 0) {
                putExifValue(exif.data() + exifFields.pixelWidth, exifFields.bigEndian, exifFields.widthLong,
                             static_cast<uint32_t>(outWidth));
            }
            if (exifFields.pixelHeight != 0) {
                putExifValue(exif.data() + exifFields.pixelHeight, exifFields.bigEndian, exifFields.heightLong,
                             static_cast<uint32_t>(outHeight));
            }
        }
    }
    for (size_t i = 0; i < f.kept.size(); ++i) {
        if (static_cast<int>(i) == exifIndex) h.insert(h.end(), exif.begin(), exif.end());
        else h.insert(h.end(), in.begin() + static_cast<ptrdiff_t>(f.kept[i].at),
                      in.begin() + static_cast<ptrdiff_t>(f.kept[i].at + f.kept[i].length));
    }
    bool quantUsed[4] = {};
    for (int i = 0; i < f.count; ++i) quantUsed[f.component[i].quant] = true;
    bytes({0xFF, kDQT, 0, 0});
    size_t at = h.size() - 2;
    for (int slot = 0; slot < 4; ++slot) {
        if (!quantUsed[slot]) continue;
        std::array<uint16_t, 64> q{};
        for (int k = 0; k < 64; ++k) q[placement[k]] = f.quant[slot][k];
        h.push_back(static_cast<uint8_t>(f.quantPrecision[slot] << 4 | slot));
        for (int k = 0; k < 64; ++k) {
            if (f.quantPrecision[slot] != 0) h.push_back(static_cast<uint8_t>(q[k] >> 8));
            h.push_back(static_cast<uint8_t>(q[k]));
        }
    }
    length(at);
    bytes({0xFF, f.sofMarker, 0, 0, 8, static_cast<uint8_t>(outHeight >> 8), static_cast<uint8_t>(outHeight),
           static_cast<uint8_t>(outWidth >> 8), static_cast<uint8_t>(outWidth), static_cast<uint8_t>(f.count)});
    at = h.size() - 8;
    for (int i = 0; i < f.count; ++i) {
        const Component &c = f.component[i];
        const uint8_t sampling = turn.transpose ? static_cast<uint8_t>(c.v << 4 | c.h) : static_cast<uint8_t>(c.h << 4 | c.v);
        bytes({c.id, sampling, c.quant});
    }
    length(at);
    bytes({0xFF, kDHT, 0, 0});
    at = h.size() - 2;
    for (int cls = 0; cls < 2; ++cls) {
        for (int slot = 0; slot < 4; ++slot) {
            const HuffmanSlot &t = tables[cls][slot];
            if (!t.present) continue;
            h.push_back(static_cast<uint8_t>(cls << 4 | slot));
            h.insert(h.end(), t.bits.begin(), t.bits.end());
            h.insert(h.end(), t.values.begin(), t.values.end());
        }
    }
    length(at);
    if (f.restartInterval != 0) {
        bytes({0xFF, kDRI, 0x00, 0x04, static_cast<uint8_t>(f.restartInterval >> 8),
               static_cast<uint8_t>(f.restartInterval)});
    }
    bytes({0xFF, kSOS, 0, 0, static_cast<uint8_t>(f.count)});
    at = h.size() - 3;
    for (int i = 0; i < f.count; ++i) {
        const Component &c = f.component[i];
        bytes({c.id, static_cast<uint8_t>(c.dcTable << 4 | c.acTable)});
    }
    bytes({0x00, 0x3F, 0x00});
    length(at);

    auto writer = std::unique_ptr<BitWriter>(new (std::nothrow) BitWriter);
    if (!writer) return kSystemError;
    writer->bytes = std::move(h);
    {
        int32_t predictors[4] = {};
        forEachBlock([&](int i, size_t index) {
            if (i < 0) {
                writer->padToByte();
                writer->putMarker(static_cast<uint8_t>(kRST0 + (index & 7)));
                std::fill(std::begin(predictors), std::end(predictors), 0);
                return;
            }
            const BlockGrid &g = grids[i];
            const Component &c = f.component[i];
            encodeQuantizedBlock(*writer, g.coefficients + index * 64, g.masks[index], &predictors[i],
                                 encoders[0][c.dcTable], encoders[1][c.acTable]);
        });
    }
    writer->padToByte();
    writer->bytes.push_back(0xFF);
    writer->bytes.push_back(kEOI);
    out = std::move(writer->bytes);
    return kOk;
}

}  // namespace orvo::jpeg
