// Reading one TIFF directory (TIFF 6.0 sections 2 and 8) into what it says
// in the record's codes, shared by the TIFF reader (tiff_reader.cpp) and the
// search for a page's stored rows (tiff_stored_rows.cpp).  Every offset and
// count taken from the file is checked against the file's size before it
// is used.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data/access.h"
#include "core/data/byte_order.h"
#include "core/data/codes.h"
#include "core/formats/tiff.h"

namespace orvo::tiff::reading {

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t raw[4] = {};  // value or offset, as stored
};

class TiffFile {
public:
    TiffFile(DataAccess *in, bool bigEndian) : in_(in), big_(bigEndian) {}

    uint16_t u16(const uint8_t *p) const { return u16At(p, big_); }
    uint32_t u32(const uint8_t *p) const { return u32At(p, big_); }
    // A SHORT in the value field sits in its first two bytes in file order:
    // the low half for "II", the high half for "MM".
    uint32_t value(const Entry &e) const { return e.type == tiff::kShort ? u16(e.raw) : u32(e.raw); }
    uint32_t offset(const Entry &e) const { return u32(e.raw); }
    bool bigEndian() const { return big_; }
    DataAccess *access() const { return in_; }
    uint64_t size() const { return in_->limit; }

    int read(uint64_t at, void *buffer, size_t count) const { return readBytes(in_, at, buffer, count); }

    // The values of a SHORT or LONG entry, widened to 32 bits.  Values that
    // do not fit in the entry are read from its offset.
    int values(const Entry &e, std::vector<uint32_t> &out) const {
        const size_t width = e.type == tiff::kShort ? 2 : 4;
        if (e.count > size() / width + 1) return fail(in_->env, kSyntaxError);
        try {
            out.resize(e.count);
        } catch (const std::bad_alloc &) {
            return fail(in_->env, kSystemError);
        }
        std::vector<uint8_t> bytes;
        const uint8_t *p = e.raw;
        if (static_cast<uint64_t>(e.count) * width > 4) {
            bytes.resize(static_cast<size_t>(e.count) * width);
            if (read(offset(e), bytes.data(), bytes.size()) != kOk) return fail(in_->env, kSyntaxError);
            p = bytes.data();
        }
        for (uint32_t i = 0; i < e.count; ++i) out[i] = width == 2 ? u16(p + 2 * i) : u32(p + 4 * i);
        return kOk;
    }

private:
    DataAccess *in_;
    bool big_;
};

// What one directory says, in the record's codes.
struct Directory {
    uint32_t width = 0, length = 0;
    uint32_t samplesPerPixel = 0;  // 0 when left out: read as 1
    std::vector<uint32_t> bitsPerSample;
    uint32_t compressionTag = tiff::absentValue(tiff::kCompression);
    uint32_t photometricTag = tiff::absentValue(tiff::kPhotometric);
    uint32_t fillOrder = tiff::absentValue(tiff::kFillOrder);
    uint32_t orientationTag = tiff::absentValue(tiff::kOrientation);
    uint32_t planarTag = tiff::absentValue(tiff::kPlanarConfiguration);
    uint32_t unitTag = tiff::absentValue(tiff::kResolutionUnit);
    uint32_t predictorTag = tiff::absentValue(tiff::kPredictor);
    uint32_t rowsPerStrip = tiff::absentValue(tiff::kRowsPerStrip);
    uint32_t subsampling[2] = {tiff::absentValue(tiff::kYCbCrSubSampling), tiff::absentValue(tiff::kYCbCrSubSampling)};
    uint32_t newSubfileType = tiff::absentValue(tiff::kNewSubfileType);
    uint32_t t4Options = tiff::absentValue(tiff::kT4Options);
    uint32_t pageNumber = 0;
    std::vector<uint32_t> stripOffsets, stripByteCounts;
    bool haveOffsets = false, haveCounts = false;
    uint32_t resolution[2][2] = {};
    bool haveResolution[2] = {};
    uint32_t colourMapCount = 0, colourMapOffset = 0;
    bool colourMapInline = false;
    Entry colourMap;

    // Derived.
    bool reduced = false;         // stored samples reduced to the image's (below)
    uint32_t storedSamples = 0;   // of a reduced page: samples per stored pixel
    uint32_t sampleBits = 0;      // of a reduced page: 8 or 16 bits per stored sample
    int32_t dataType = code::kBoolean;
    int32_t precision = 1;
    int32_t bands = 1;
    ObjectClass cls = ObjectClass::MonochromeImage;
    int32_t compression = code::kNoCompression;
    int32_t eolState = 0;
    int32_t predictor = 0;
    int32_t photometric = tiff::kPhotometricMinIsWhite;
    int32_t colourSpace = 0;
    int32_t samplingFactor = 0;
    int32_t bitOrder = code::kMostSignificantFirst;
    int32_t orientation = 0, unit = tiff::kUnitInch, subfile = tiff::kFullImage;
    uint64_t codedSize = 0;
};

// Reads the directory at `at` and interprets it; *next is the offset of the
// next directory (0 at the end of the chain).  22 for a directory this
// reader does not take.
int readDirectory(Environment *env, const TiffFile &file, uint32_t at, Directory &d, uint32_t *next);

// Bytes of one stored row.
uint64_t storedRowBytes(const Directory &d);

// Whether every strip of an uncompressed page holds its rows, inside the file.
bool stripsHoldRows(const Directory &d, uint64_t fileSize);

}  // namespace orvo::tiff::reading
