// The one file of a multi-page `orvo scan` run (a TIFF or PDF OUT without
// "%d"), written page by page as the pages arrive, so that a run of any
// length holds one page at a time.
//
//   - TIFF: each page is coded by the library as a one-page TIFF file, whose
//     offsets are moved by where it lands; it is appended to the output and
//     the directory before it is linked to its directory (TIFF 6.0 section
//     2: a chain of image file directories, each at a word boundary).
//   - PDF: each page's coded stream (CCITT group 4 or JPEG) is appended to a
//     nameless work file; at the end qpdf builds the document and reads
//     each stream back from there as it writes it.
//
// Both write into a nameless file beside OUT (platform/safe_file.h), named
// OUT by `commit`.  A run that the scanner ends (a jam, an empty feeder, a
// failed or cancelled page) commits the pages taken so far; a process that
// dies, or a page that cannot be written, leaves OUT as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvo/globalmem.h"

namespace orvo::cli {

class ScanPages {
public:
    virtual ~ScanPages() = default;
    // Prepares OUT; false with `why`.
    virtual bool begin(const std::string &output, std::string &why) = 0;
    // Codes and appends the packed DIB `page`; false with `why`.
    virtual bool add(HGLOBAL page, std::string &why) = 0;
    // Gives OUT its pages (nothing when no page was added); false with `why`.
    virtual bool commit(std::string &why) = 0;
    int pages() const { return pages_; }

protected:
    int pages_ = 0;
};

// `severalPages`: every page is marked as a page of a multi-page file.
std::unique_ptr<ScanPages> makeTiffPages(bool severalPages);
// `resolution`: dots per inch of the pages, for their size.
std::unique_ptr<ScanPages> makePdfPages(int resolution);

}  // namespace orvo::cli
