// PDF files whose pages are each one image, coded before they get here:
// JPEG data (DCTDecode) or CCITT T.6 data (CCITTFaxDecode, K -1), as ISO
// 32000-1 section 8.9 "Images" and 7.4.6 "CCITTFaxDecode Filter" describe
// them.  Each page is the image's size in points.  The file is built with
// qpdf; without qpdf (option ORVO_QPDF off) nothing is written and the
// reason says so.  No exception leaves these functions.
//
// A page's coded data is either in memory (`data`) or a stretch of an open
// file (`file`, `offset`, `length`: a work file the caller keeps open until
// the PDF is written), read back only while qpdf writes that page's
// stream, so a long document never has more than one page's data in
// memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::platform::pdf {

struct PageImage {
    enum class Coding { jpeg, faxGroup4 } coding = Coding::jpeg;
    std::vector<uint8_t> data;  // the coded image, or empty with `file`
    int file = -1;              // else: the coded image is `length` bytes at `offset`
    uint64_t offset = 0, length = 0;
    int32_t width = 0, height = 0;
    int components = 1;         // JPEG: 1 grey, 3 RGB
    bool blackIs1 = false;      // group 4: 1 bits are black
    double widthPoints = 0, heightPoints = 0;
};

// Whether this build can write PDF files.
bool available();

// The PDF file of `pages` (one page each, in order) into `file`; false with
// `why`.
bool writePdf(const std::vector<PageImage> &pages, std::vector<uint8_t> &file, std::string &why);
// The same written to the file at `path` (made and named by the caller, see
// platform/safe_file.h).
bool writePdf(const std::vector<PageImage> &pages, const char *path, std::string &why);

}  // namespace orvo::platform::pdf
