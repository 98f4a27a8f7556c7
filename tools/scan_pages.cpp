// Multi-page TIFF and PDF outputs of `orvo scan`, page by page (see
// scan_pages.h).  Every offset read from a coded page is checked against
// the page's size before use, and every moved offset against 32 bits.
#include "scan_pages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "options.h"
#include "orvo/orvocore.h"
#include "platform/pdf/pdf_writer.h"
#include "platform/safe_file.h"

namespace orvo::cli {
namespace {

struct ByteOrder {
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
unsigned typeSize(uint32_t type) {
    static constexpr unsigned kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof kSizes / sizeof kSizes[0] ? kSizes[type] : 0;
}

// Tags whose values are offsets into the file.
bool holdsOffsets(uint32_t tag) { return tag == 273 || tag == 288 || tag == 324 || tag == 513; }
// Tags pointing at directories of their own (SubIFDs, Exif, GPS, interoperability).
bool pointsAtDirectory(uint32_t tag) { return tag == 330 || tag == 34665 || tag == 34853 || tag == 40965; }

// A coded page from the library, released with it.
struct Coded {
    uint8_t *bytes = nullptr;
    int32_t size = 0;
    ~Coded() { CmiReleaseBuffer(bytes); }
};

bool code(HGLOBAL page, int32_t format, const OptionList &list, Coded &coded, std::string &why) {
    int32_t status = 0;
    coded.bytes = static_cast<uint8_t *>(
        CmiGenerateAndExport(&page, 1, format, &coded.size, list.data(), list.count(), &status));
    if (coded.bytes == nullptr || status != 0 || coded.size <= 0) {
        why = "cannot code the picture (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

bool appendAll(int fd, const uint8_t *data, size_t size, std::string &why) {
    if (platform::writeAll(fd, data, size)) return true;
    why = std::string("cannot write: ") + std::strerror(errno);
    return false;
}

// The one strip of a one-page group 4 TIFF file from our writer (its first
// directory's StripOffsets, StripByteCounts and PhotometricInterpretation).
bool faxStripOfTiff(const uint8_t *tiff, size_t size, size_t &offset, size_t &bytes, bool &blackIs1) {
    if (size < 8 || (tiff[0] != 'I' && tiff[0] != 'M')) return false;
    const ByteOrder order{tiff[0] == 'I'};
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

uint16_t bitCountOf(HGLOBAL page, int32_t &width, int32_t &height) {
    uint16_t bits = 0;
    const SIZE_T size = GlobalSize(page);
    if (const auto *header = static_cast<const uint8_t *>(GlobalLock(page))) {
        if (size >= 40) {
            std::memcpy(&width, header + 4, 4);
            std::memcpy(&height, header + 8, 4);
            std::memcpy(&bits, header + 14, 2);
        }
        GlobalUnlock(page);
    }
    return bits;
}

class TiffPages final : public ScanPages {
public:
    explicit TiffPages(bool severalPages) : severalPages_(severalPages) {}

    bool begin(const std::string &output, std::string &why) override {
        if (out_.begin(output.c_str())) return true;
        why = std::string("cannot make the file: ") + std::strerror(errno);
        return false;
    }

    bool add(HGLOBAL page, std::string &why) override {
        OptionList list;
        if (severalPages_) list.add("newSubfileType", CMI_SUBFILE_PAGE);
        Coded coded;
        if (!code(page, CMI_FORMAT_TIFF, list, coded, why)) return false;
        const uint64_t base = end_ + (end_ & 1);  // directories begin on a word boundary
        uint64_t directory = 0;
        bool little = true;
        if (!moveTiffOffsets(coded.bytes, static_cast<size_t>(coded.size), base, directory, little) ||
            (pages_ > 0 && little != little_)) {
            why = base + static_cast<uint64_t>(coded.size) > UINT32_MAX ? "the TIFF file would pass 4 GiB"
                                                                        : "the coded page cannot be joined";
            return false;
        }
        const int fd = out_.descriptor();
        if (base != end_ && !appendAll(fd, reinterpret_cast<const uint8_t *>("\0"), 1, why)) return false;
        if (!appendAll(fd, coded.bytes, static_cast<size_t>(coded.size), why)) return false;
        if (pages_ > 0) {
            // The directory before points to this one.
            uint8_t link[4];
            ByteOrder{little_}.put32(link, static_cast<uint32_t>(directory));
            if (::pwrite(fd, link, sizeof link, static_cast<off_t>(lastLink_)) != static_cast<ssize_t>(sizeof link)) {
                why = std::string("cannot write: ") + std::strerror(errno);
                return false;
            }
        }
        little_ = little;
        const ByteOrder order{little};
        const uint8_t *entries = coded.bytes + (directory - base);
        lastLink_ = directory + 2 + uint64_t{order.u16(entries)} * 12;
        end_ = base + static_cast<uint64_t>(coded.size);
        ++pages_;
        return true;
    }

    bool commit(std::string &why) override {
        if (pages_ == 0) return true;
        if (out_.commit()) return true;
        why = std::string("cannot write the file: ") + std::strerror(errno);
        return false;
    }

private:
    bool severalPages_;
    platform::ReplacingFile out_;
    uint64_t end_ = 0;       // bytes written
    uint64_t lastLink_ = 0;  // where the last directory's next-directory offset lies
    bool little_ = true;
};

class PdfPages final : public ScanPages {
public:
    explicit PdfPages(int resolution) : pointsPerPixel_(72.0 / (resolution > 0 ? resolution : 150)) {}

    bool begin(const std::string &output, std::string &why) override {
        output_ = output;
        if (streams_.create()) return true;
        why = std::string("cannot make a work file: ") + std::strerror(errno);
        return false;
    }

    bool add(HGLOBAL page, std::string &why) override {
        platform::pdf::PageImage image;
        const uint16_t bits = bitCountOf(page, image.width, image.height);
        const bool fax = bits == 1;
        OptionList list;
        if (fax) list.add("compression", CMI_COMPRESSION_G4);
        Coded coded;
        if (!code(page, fax ? CMI_FORMAT_TIFF : CMI_FORMAT_JPEG, list, coded, why)) return false;
        size_t from = 0, length = static_cast<size_t>(coded.size);
        if (fax) {
            image.coding = platform::pdf::PageImage::Coding::faxGroup4;
            if (!faxStripOfTiff(coded.bytes, length, from, length, image.blackIs1)) {
                why = "no group 4 strip to store";
                return false;
            }
        } else {
            image.components = jpegComponents(coded.bytes, length);
            if (image.components != 1 && image.components != 3) {
                why = "not a grey or RGB JPEG picture";
                return false;
            }
        }
        if (!appendAll(streams_.descriptor(), coded.bytes + from, length, why)) return false;
        image.widthPoints = image.width * pointsPerPixel_;
        image.heightPoints = image.height * pointsPerPixel_;
        image.file = streams_.descriptor();
        image.offset = end_;
        image.length = length;
        end_ += length;
        images_.push_back(image);
        ++pages_;
        return true;
    }

    bool commit(std::string &why) override {
        if (pages_ == 0) return true;
        platform::ReplacingFile out;
        if (!out.begin(output_.c_str())) {
            why = std::string("cannot make the file: ") + std::strerror(errno);
            return false;
        }
        if (!platform::pdf::writePdf(images_, out.path(), why)) return false;
        if (out.commit()) return true;
        why = std::string("cannot write the file: ") + std::strerror(errno);
        return false;
    }

private:
    double pointsPerPixel_;
    std::string output_;
    platform::WorkFile streams_;
    uint64_t end_ = 0;
    std::vector<platform::pdf::PageImage> images_;  // sizes and where each stream lies
};

}  // namespace

bool moveTiffOffsets(uint8_t *file, size_t size, uint64_t base, uint64_t &directory, bool &little) {
    if (size < 8 || !((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M'))) return false;
    const ByteOrder order{file[0] == 'I'};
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
        const unsigned each = typeSize(type);
        if (each == 0 || pointsAtDirectory(tag)) return false;
        const uint64_t bytes = uint64_t{count} * each;
        uint8_t *values = entry + 8;
        if (bytes > 4) {
            const uint32_t at = order.u32(entry + 8);
            if (at > size || bytes > size - at) return false;
            values = file + at;
        }
        if (holdsOffsets(tag)) {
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

int jpegComponents(const uint8_t *jpeg, size_t size) {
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

std::unique_ptr<ScanPages> makeTiffPages(bool severalPages) { return std::make_unique<TiffPages>(severalPages); }
std::unique_ptr<ScanPages> makePdfPages(int resolution) { return std::make_unique<PdfPages>(resolution); }

}  // namespace orvo::cli
