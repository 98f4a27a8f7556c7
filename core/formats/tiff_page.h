// The pieces of the TIFF writer (TIFF 6.0 sections 2 and 8) share this:
// the fixed layout of a page, what one page's directory says (Page), and the
// steps every page goes through.
//
// Each page is one fixed-size block followed by its pixel data.  The block
// at position p holds the directory (entry count, entries, link to the next
// directory) and, at fixed places behind it, the values too long for an
// entry's value field; the pixel data follow at p + 504, or at p + 2040 when
// a colour map sits at p + 504.  Every size is known before the first byte
// of a page is written, so the link is final when the directory goes out;
// the next page starts at the end of the data rounded up to 4 bytes.
//
//   tiff_page_description.cpp  what the directory says, where the bytes go
//   tiff_directory_block.cpp   the directory, entries typed by the tag table
//   tiff_strips.cpp            the pixel data from an image
//   tiff_stored_rows_copy.cpp  the pixel data from another file's rows
//   tiff_writer.cpp            pages in order, and the exported writers
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/data/access.h"
#include "core/data/byte_order.h"
#include "core/data/codes.h"
#include "core/formats/tiff.h"

namespace orvo::tiff::writing {

// Places relative to the directory position.
inline constexpr uint32_t kStripOffsetsArea = 392;     // planar: one LONG per band
inline constexpr uint32_t kStripByteCountsArea = 412;  // planar: one LONG per band
inline constexpr uint32_t kBitsPerSampleArea = 432;    // 3 or 4 SHORTs
inline constexpr uint32_t kMinSampleArea = 444;
inline constexpr uint32_t kMaxSampleArea = 456;
inline constexpr uint32_t kXResolutionArea = 488;      // RATIONAL
inline constexpr uint32_t kYResolutionArea = 496;
inline constexpr uint32_t kColourMapArea = 504;        // 3 x entries SHORTs
inline constexpr uint32_t kDataAfterDirectory = 504;
inline constexpr uint32_t kDataAfterColourMap = 2040;
inline constexpr uint32_t kFirstDirectory = 8;
inline constexpr uint32_t kMaxEntries = 23;            // every tag writeDirectory writes, at most once
static_assert(2 + 12 * kMaxEntries + 4 <= kStripOffsetsArea, "directory overlaps its value areas");
static_assert(kColourMapArea + 3 * 256 * 2 == kDataAfterColourMap, "colour map does not end at the data");

inline constexpr size_t kCopyBlock = 65536;            // coded bytes moved at a time
inline constexpr size_t kRowChunk = size_t{1} << 20;   // packed rows gathered before a write

// Resolution written when the source has none of its own: 72 pixels per unit.
inline constexpr std::array<uint32_t, 2> kDefaultResolution = {72, 1};

inline uint64_t roundUp4(uint64_t v) { return (v + 3) / 4 * 4; }

// The byte order of the file being written.
struct FileOrder {
    bool big = false;

    void put16(uint8_t *p, uint32_t v) const { putU16(p, v, big); }
    void put32(uint8_t *p, uint32_t v) const { putU32(p, v, big); }
};

// Everything one page's directory says, and where its bytes go.
struct Page {
    DataObject *image = nullptr;
    uint32_t width = 0, height = 0;
    int64_t storedWidth = 0;    // the source's "xDimension": elements of a stored row
    int64_t bandElements = 0;   // elements of one band plane
    int32_t storedPrecision = 8;
    uint16_t samples = 1;       // samples per pixel
    uint16_t bits = 8;          // bits per sample
    uint16_t compressionTag = tiff::kCompressionNone;
    uint16_t photometricTag = tiff::kBlackIsZero;
    uint16_t fillOrder = tiff::kHighBitFirst;
    uint16_t orientationTag = 1;
    uint16_t planarTag = tiff::kContiguousSamples;
    uint16_t unitTag = tiff::kInches;
    uint32_t subfileType = 0;
    bool hasPageNumber = false;
    std::array<uint16_t, 2> pageNumber{};
    uint16_t optionsTag = 0;    // T4Options or T6Options for the fax codings
    uint32_t options = 0;
    bool hasPredictor = false;
    uint16_t predictor = tiff::kNoPrediction;
    bool hasSubsampling = false;
    std::array<uint16_t, 2> subsampling{1, 1};
    std::array<uint32_t, 2> xResolution = kDefaultResolution;
    std::array<uint32_t, 2> yResolution = kDefaultResolution;
    std::vector<uint16_t> colourMap;  // red, green, blue planes; empty without a palette
    bool coded = false;
    uint64_t codedBytes = 0;
    int32_t bitOrder = code::kMostSignificantFirst;  // of the bytes written
    uint32_t strips = 1;
    std::array<uint32_t, 4> stripOffsets{};
    std::array<uint32_t, 4> stripByteCounts{};
    uint64_t rowBytes = 0;      // packed bytes of one row of one strip
    uint32_t position = 0;      // of the directory
    uint32_t dataStart = 0;
    uint32_t nextFree = 0;
};

// An open access that closes itself when an early return or an exception
// leaves the scope.
class OpenAccess {
public:
    explicit OpenAccess(Environment *env) : env_(env) {}
    ~OpenAccess() { closeAccess(env_, access_); }
    OpenAccess(const OpenAccess &) = delete;
    OpenAccess &operator=(const OpenAccess &) = delete;

    int open(DataObject *object, AccessMode mode, int rows) { return openAccess(env_, object, mode, rows, {}, &access_); }
    int close() {
        int code = closeAccess(env_, access_);
        access_ = nullptr;
        return code;
    }
    DataAccess *get() const { return access_; }

private:
    Environment *env_;
    DataAccess *access_ = nullptr;
};

// Says what the directory of page `index` of `pages` (the image `image`)
// holds when it is written at `position`, and where its bytes go.
int describePage(Environment *env, DataObject *image, DataObject *target, int32_t index, int32_t pages,
                 uint32_t position, Page &page);

// Writes the page's directory block, linked to the directory at `link` (0
// for the last page).
int writeDirectory(DataAccess *out, FileOrder order, const Page &page, uint32_t link);

// The page's pixel data from its image: coded bytes copied as the
// compression stage left them, samples packed as the directory describes.
int writeStrips(Environment *env, DataAccess *out, const Page &page);

// The file header, written again with every page.
int writeFileHeader(DataAccess *out, FileOrder order);

// Fills the gap from the end of the page's data to the next page.
int fillToNextPage(DataAccess *out, const Page &page);

// The byte order of the target, the number of pages of the source, and
// page `index` of it (the source itself when it is no composite).
int fileOrder(Environment *env, const DataObject *target, FileOrder *order);
int pageCount(Environment *env, const DataObject *source, int32_t *pages);
int pageImage(Environment *env, DataObject *source, int32_t index, DataObject **image);

}  // namespace orvo::tiff::writing
