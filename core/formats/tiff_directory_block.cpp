// The directory block of a TIFF page (TIFF 6.0 section 2): entries in tag
// order, each of the type and count the tag table (tiff_tags.h) gives its
// tag, values too long for the value field at fixed places of the block.
#include <algorithm>
#include <array>
#include <span>

#include "core/formats/tiff_page.h"
#include "core/formats/tiff_tags.h"

namespace orvo::tiff::writing {
namespace {

// The directory block of one page, from its position up to its data.
class DirectoryBlock {
public:
    DirectoryBlock(FileOrder order, const Page &page)
        : order_(order), position_(page.position), bytes_(page.dataStart - page.position, 0) {}

    // An entry of `tag` with the type and count the tag table gives it (the
    // number of values where the table fixes none); values that do not fit
    // in the value field go to `area`.  A RATIONAL is given as two LONGs.
    template <typename Values>
        requires requires(const Values &v) { v.size(); }
    void field(uint16_t tag, const Values &values, uint32_t area = 0) {
        const tiff::TagRule *rule = tiff::findTagRule(tag);
        const size_t width = rule->written == tiff::kShort ? 2 : 4;
        const uint32_t count = rule->count != tiff::kAnyCount ? rule->count : static_cast<uint32_t>(values.size());
        uint8_t *at = entry(tag, rule->written, count);
        if (values.size() * width > 4) {
            order_.put32(at, position_ + area);
            at = bytes_.data() + area;
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (width == 2) order_.put16(at + 2 * i, static_cast<uint16_t>(values[i]));
            else order_.put32(at + 4 * i, static_cast<uint32_t>(values[i]));
        }
    }
    void field(uint16_t tag, uint32_t value) { field(tag, std::array<uint32_t, 1>{value}); }
    // Sets the entry count and the link; the block is then complete.
    const std::vector<uint8_t> &finish(uint32_t link) {
        order_.put16(bytes_.data(), entries_);
        order_.put32(bytes_.data() + 2 + 12 * entries_, link);
        return bytes_;
    }

private:
    // Writes an entry's tag, type and count; returns its value field.
    uint8_t *entry(uint16_t tag, uint16_t type, uint32_t count) {
        uint8_t *e = bytes_.data() + 2 + 12 * entries_++;
        order_.put16(e, tag);
        order_.put16(e + 2, type);
        order_.put32(e + 4, count);
        return e + 8;
    }

    FileOrder order_;
    uint32_t position_;
    std::vector<uint8_t> bytes_;
    uint16_t entries_ = 0;
};

}  // namespace

int writeDirectory(DataAccess *out, FileOrder order, const Page &page, uint32_t link) {
    DirectoryBlock block(order, page);
    const std::span<const uint32_t> offsets(page.stripOffsets.data(), page.strips);
    const std::span<const uint32_t> counts(page.stripByteCounts.data(), page.strips);
    std::array<uint16_t, 4> bits{}, minimum{}, maximum{};
    // At most four samples per pixel are written (RGBA); the bound also tells
    // the compiler the spans below stay inside the arrays.
    const size_t samples = std::min<size_t>(page.samples, bits.size());
    for (size_t s = 0; s < samples; ++s) {
        bits[s] = page.bits;
        maximum[s] = static_cast<uint16_t>(page.bits == 16 ? 32767 : (1u << page.bits) - 1);
    }
    block.field(tiff::kNewSubfileType, page.subfileType);
    block.field(tiff::kImageWidth, page.width);
    block.field(tiff::kImageLength, page.height);
    block.field(tiff::kBitsPerSample, std::span(bits.data(), samples), kBitsPerSampleArea);
    block.field(tiff::kCompression, page.compressionTag);
    block.field(tiff::kPhotometric, page.photometricTag);
    block.field(tiff::kFillOrder, page.fillOrder);
    block.field(tiff::kStripOffsets, offsets, kStripOffsetsArea);
    block.field(tiff::kOrientation, page.orientationTag);
    block.field(tiff::kSamplesPerPixel, page.samples);
    block.field(tiff::kRowsPerStrip, page.height);
    block.field(tiff::kStripByteCounts, counts, kStripByteCountsArea);
    block.field(tiff::kMinSampleValue, std::span(minimum.data(), samples), kMinSampleArea);
    block.field(tiff::kMaxSampleValue, std::span(maximum.data(), samples), kMaxSampleArea);
    block.field(tiff::kXResolution, page.xResolution, kXResolutionArea);
    block.field(tiff::kYResolution, page.yResolution, kYResolutionArea);
    block.field(tiff::kPlanarConfiguration, page.planarTag);
    if (page.optionsTag != 0) block.field(page.optionsTag, page.options);
    block.field(tiff::kResolutionUnit, page.unitTag);
    if (page.hasPageNumber) block.field(tiff::kPageNumber, page.pageNumber);
    if (page.hasPredictor) block.field(tiff::kPredictor, page.predictor);
    if (!page.colourMap.empty()) block.field(tiff::kColorMap, page.colourMap, kColourMapArea);
    if (page.hasSubsampling) block.field(tiff::kYCbCrSubSampling, page.subsampling);
    const std::vector<uint8_t> &bytes = block.finish(link);
    return writeBytes(out, page.position, bytes.data(), bytes.size());
}

}  // namespace orvo::tiff::writing
