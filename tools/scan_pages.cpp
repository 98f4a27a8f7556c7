// Multi-page TIFF and PDF outputs of `orvo scan`, page by page (see
// scan_pages.h).  Every offset read from a coded page is checked against
// the page's size before use, and every moved offset against 32 bits.
#include "scan_pages.h"

#include "scan_coded.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "options.h"
#include "orvo/orvocore.h"
#include "platform/pdf/pdf_writer.h"
#include "platform/safe_file.h"

namespace orvo::cli {
namespace {


// A coded page from the library, released with it.
struct Coded {
    // Owns the coded page that the library returned. The destructor releases it when `add`
    // returns, so only one page's coded bytes are held at a time.
    uint8_t *bytes = nullptr;
    int32_t size = 0;
    ~Coded() { CmiReleaseBuffer(bytes); }
};

// Codes the single page as a one-page file of `format`. A null buffer, a nonzero status or a size
// of zero or less counts as failure, and the status goes into `why`. Any buffer that was returned
// is still released by `Coded`.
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

// `errno` is read straight after the failed write, so the message names that write's error.
bool appendAll(int fd, const uint8_t *data, size_t size, std::string &why) {
    if (platform::writeAll(fd, data, size)) return true;
    why = std::string("cannot write: ") + std::strerror(errno);
    return false;
}

// Reads the packed DIB header: width at byte 4, height at byte 8 and bit count at byte 14. It
// reads them only when the block holds at least 40 bytes. Otherwise width and height are left as
// they were and 0 is returned, which `PdfPages` codes as JPEG.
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

// Builds one TIFF by appending one-page TIFFs and chaining their directories. `end_` and
// `lastLink_` carry the file's state from one `add` to the next.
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
        // Fails when the offsets cannot be moved, or when this page's byte order differs from the
        // first page's. The message blames 4 GiB only when `base` plus the page size passes
        // `UINT32_MAX`. For example, a base of 4,294,000,000 plus a 1,000,000-byte page passes it.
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
            TiffByteOrder{little_}.put32(link, static_cast<uint32_t>(directory));
            if (::pwrite(fd, link, sizeof link, static_cast<off_t>(lastLink_)) != static_cast<ssize_t>(sizeof link)) {
                why = std::string("cannot write: ") + std::strerror(errno);
                return false;
            }
        }
        little_ = little;
        const TiffByteOrder order{little};
        const uint8_t *entries = coded.bytes + (directory - base);
        // A directory is a 2-byte entry count, then 12-byte entries, then the 4-byte next offset.
        // A directory at 5000 with 15 entries puts the link at 5000 + 2 + 180 = 5182.
        lastLink_ = directory + 2 + uint64_t{order.u16(entries)} * 12;
        end_ = base + static_cast<uint64_t>(coded.size);
        ++pages_;
        return true;
    }

    bool commit(std::string &why) override {
        // With no page added, OUT is never named and stays as it was.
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
    // 72 points per inch divided by the dots per inch, with 150 used when `resolution` is zero or
    // negative. At 300 dpi this gives 0.24, so a 2550-pixel width becomes 612 points.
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
        // A one-bit page is coded as a group 4 TIFF. Every other bit count, 0 included, is coded
        // as JPEG.
        const bool fax = bits == 1;
        OptionList list;
        if (fax) list.add("compression", CMI_COMPRESSION_G4);
        Coded coded;
        if (!code(page, fax ? CMI_FORMAT_TIFF : CMI_FORMAT_JPEG, list, coded, why)) return false;
        size_t from = 0, length = static_cast<size_t>(coded.size);
        if (fax) {
            image.coding = platform::pdf::PageImage::Coding::faxGroup4;
            // Narrows `from` and `length` to the strip inside the coded TIFF. `length` goes in as
            // the whole size and comes back as the strip's length.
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
        // Only the stream bytes reach the work file. `offset` and `length` let `writePdf` read
        // them back at commit.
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
        // The whole document is built here from the recorded images. Before this, the work file
        // holds only the streams.
        if (!platform::pdf::writePdf(images_, out.path(), why)) return false;
        if (out.commit()) return true;
        why = std::string("cannot write the file: ") + std::strerror(errno);
        return false;
    }

private:
    double pointsPerPixel_;
    std::string output_;
    platform::WorkFile streams_;
    // Bytes appended to the work file so far, which is where the next stream starts.
    uint64_t end_ = 0;
    std::vector<platform::pdf::PageImage> images_;  // sizes and where each stream lies
};

}  // namespace

// Each factory returns a fresh writer. `begin` must run before `add`, and `commit` runs last.
std::unique_ptr<ScanPages> makeTiffPages(bool severalPages) { return std::make_unique<TiffPages>(severalPages); }
std::unique_ptr<ScanPages> makePdfPages(int resolution) { return std::make_unique<PdfPages>(resolution); }

}  // namespace orvo::cli
