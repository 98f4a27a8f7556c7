// The coded pages `orvo scan` joins into one file, read and moved in
// place: one-image classic TIFF files (TIFF 6.0 section 2) and JPEG frames
// (ITU-T T.81 B.2.2).  The bytes come from the library's own coders, yet
// every offset is checked against the bytes present before it is read, and
// every moved offset against 32 bits, as for any file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::cli {

struct TiffByteOrder {
    bool little = true;
    uint32_t u16(const uint8_t *at) const {
        return little ? at[0] | at[1] << 8 : at[0] << 8 | at[1];
    }
    uint32_t u32(const uint8_t *at) const {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    }
    void put16(uint8_t *at, uint32_t value) const {
        at[little ? 0 : 1] = static_cast<uint8_t>(value);
        at[little ? 1 : 0] = static_cast<uint8_t>(value >> 8);
    }
    void put32(uint8_t *at, uint32_t value) const {
        put16(at + (little ? 0 : 2), value & 0xFFFF);
        put16(at + (little ? 2 : 0), value >> 16);
    }
};

// Bytes of one value of each TIFF field type (TIFF 6.0 section 2; 13 IFD,
// from the TIFF technical notes); 0 for a type unknown.
inline unsigned tiffTypeSize(uint32_t type) {
    static constexpr unsigned kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof kSizes / sizeof kSizes[0] ? kSizes[type] : 0;
}

// Tags whose values are offsets into the file.
inline bool tiffHoldsOffsets(uint32_t tag) { return tag == 273 || tag == 288 || tag == 324 || tag == 513; }
// Tags pointing at directories of their own (SubIFDs, Exif, GPS, interoperability).
inline bool tiffPointsAtDirectory(uint32_t tag) { return tag == 330 || tag == 34665 || tag == 34853 || tag == 40965; }

// The one strip of a one-page group 4 TIFF file from our writer (its first
// directory's StripOffsets, StripByteCounts and PhotometricInterpretation).
inline bool faxStripOfTiff(const uint8_t *tiff, size_t size, size_t &offset, size_t &bytes, bool &blackIs1) {
    if (size < 8 || (tiff[0] != 'I' && tiff[0] != 'M')) return false;
    const TiffByteOrder order{tiff[0] == 'I'};
    const uint32_t ifd = order.u32(tiff + 4);
    if (ifd > size - 2) return false;
    const uint32_t entries = order.u16(tiff + ifd);
    if (uint64_t{ifd} + 2 + uint64_t{entries} * 12 > size) return false;
    uint32_t stripOffset = 0, stripBytes = 0, photometric = 0, compression = 0;
    bool haveOffset = false, haveBytes = false;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *entry = tiff + ifd + 2 + size_t{i} * 12;
        const uint32_t tag = order.u16(entry), type = order.u16(entry + 2), count = order.u32(entry + 4);
        if (count != 1) continue;
        const uint32_t value = type == 3 ? order.u16(entry + 8) : order.u32(entry + 8);
        if (tag == 273) stripOffset = value, haveOffset = true;
        if (tag == 279) stripBytes = value, haveBytes = true;
        if (tag == 262) photometric = value;
        if (tag == 259) compression = value;
    }
    if (!haveOffset || !haveBytes || compression != 4 || stripOffset > size || stripBytes > size - stripOffset)
        return false;
    offset = stripOffset;
    bytes = stripBytes;
    blackIs1 = photometric == 1;  // 0 bits are black: the coded white runs are black
    return true;
}


// Moves every offset of the one-image classic TIFF file `file` (`size`
// bytes) by `base`, in place, for the file to lie at `base` in another;
// `directory` receives where its first directory then lies, `little` its
// byte order.  False for a file that is not such a TIFF file, holds a
// second directory or a sub-directory, or would reach past 4 GiB (the file
// may then be partly moved).
inline bool moveTiffOffsets(uint8_t *file, size_t size, uint64_t base, uint64_t &directory, bool &little) {
    if (size < 8 || !((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M'))) return false;
    const TiffByteOrder order{file[0] == 'I'};
    little = order.little;
    if (order.u16(file + 2) != 42) return false;
    auto moved = [&](uint64_t offset, uint32_t &result) {
        if (offset > size || offset + base > UINT32_MAX) return false;
        result = static_cast<uint32_t>(offset + base);
        return true;
    };
    const uint32_t ifd = order.u32(file + 4);
    if (ifd < 8 || ifd > size - 2) return false;
    const uint32_t entries = order.u16(file + ifd);
    const uint64_t next = uint64_t{ifd} + 2 + uint64_t{entries} * 12;
    if (next + 4 > size || order.u32(file + next) != 0) return false;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t *entry = file + ifd + 2 + size_t{i} * 12;
        const uint32_t tag = order.u16(entry), type = order.u16(entry + 2), count = order.u32(entry + 4);
        const unsigned each = tiffTypeSize(type);
        if (each == 0 || tiffPointsAtDirectory(tag)) return false;
        const uint64_t bytes = uint64_t{count} * each;
        uint8_t *values = entry + 8;
        if (bytes > 4) {
            const uint32_t at = order.u32(entry + 8);
            if (at > size || bytes > size - at) return false;
            values = file + at;
        }
        if (tiffHoldsOffsets(tag)) {
            if (type != 3 && type != 4) return false;
            for (uint32_t k = 0; k < count; ++k) {
                uint32_t result = 0;
                if (type == 3) {
                    if (!moved(order.u16(values + 2 * size_t{k}), result) || result > 0xFFFF) return false;
                    order.put16(values + 2 * size_t{k}, result);
                } else {
                    if (!moved(order.u32(values + 4 * size_t{k}), result)) return false;
                    order.put32(values + 4 * size_t{k}, result);
                }
            }
        }
        if (bytes > 4) {
            uint32_t result = 0;
            if (!moved(order.u32(entry + 8), result)) return false;
            order.put32(entry + 8, result);
        }
    }
    uint32_t header = 0;
    if (!moved(ifd, header) || !moved(size, header)) return false;
    order.put32(file + 4, static_cast<uint32_t>(ifd + base));
    directory = ifd + base;
    return true;
}


// The number of components of a JPEG file's frame (its first SOFn marker),
// or 0.
inline int jpegComponents(const uint8_t *jpeg, size_t size) {
    size_t at = 2;
    while (at + 4 <= size && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker >= 0xC0 && marker <= 0xC2) return at + 9 < size ? jpeg[at + 9] : 0;
        if (length < 2) return 0;
        at += 2 + length;
    }
    return 0;
}

}  // namespace orvo::cli
