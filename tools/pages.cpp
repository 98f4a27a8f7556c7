// `orvo pages FILE OPERATION ...`: edits the pages of a TIFF file through
// CmiGenerateAndWriteAndControl.  New pages are read from image files of any
// readable format; the library rewrites FILE whole and replaces it only when
// the new one is complete.
#include <getopt.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "input.h"
#include "imagefile.h"
#include "options.h"
#include "output.h"
#include "platform/file.h"
#include "platform/safe_file.h"
#include "picture.h"

namespace orvo::cli {

namespace {

constexpr const char *kHelp =
    "Usage: orvo pages FILE append IMAGE...\n"
    "       orvo pages FILE insert --at N IMAGE...\n"
    "       orvo pages FILE replace --at N IMAGE...\n"
    "       orvo pages FILE delete --at N [--count C]\n"
    "Edit the pages of the TIFF file FILE: append images (FILE is created when\n"
    "missing), insert them before page N, replace C pages from page N with them,\n"
    "or delete C pages (default 1) from page N.  Pages count from 1; deleting\n"
    "every page removes FILE.  FILE '-' reads the TIFF file from standard input\n"
    "(none when that is empty or a terminal) and writes the edited one to\n"
    "standard output.  The first image of each IMAGE file is used; IMAGE\n"
    "may be '-' for standard input and of any readable format (PBM, PGM and PPM\n"
    "included).  A page that does not exist is refused before anything is done.\n"
    "\n"
    "  -a, --at N               the page to insert before, replace or delete\n"
    "  -n, --count C            the number of pages to delete\n"
    "  -c, --compression NAME   none, packbits, mh, g3, g3-2d or g4 (the fax\n"
    "                           codings mh, g3, g3-2d and g4 take 1-bit pictures)\n"
    "      --multipage          mark the new pages as pages of a multi-page file\n"
    "      --predictor N        TIFF predictor\n"
    "      --k N                the K parameter of two-dimensional fax coding\n"
    "  -h, --help               show this help and exit\n"
    "\n"
    "Exit status: 0 when FILE was rewritten, 1 when an image could not be read\n"
    "or the edit failed, 2 for a wrong command line.\n";

// One entry of the table below: the word given on the command line, the library's code for it, and
// whether IMAGE operands must follow (true) or are refused (false).
struct Operation {
    const char *name;
    int32_t code;
    bool takesImages;
};

// runPages looks an operation up here by its exact name, so a new operation needs only a row here
// plus any page check it needs in runPages.
constexpr Operation kOperations[] = {
    {"append", CMI_PAGES_APPEND, true},
    {"insert", CMI_PAGES_INSERT, true},
    {"replace", CMI_PAGES_REPLACE, true},
    {"delete", CMI_PAGES_DELETE, false},
};

// A named copy of standard input in the temporary folder, removed when
// destroyed.
struct TemporaryCopy {
    // Filled in by platform::createUniqueFile in fill(); runPages then passes it to the library as
    // FILE.
    std::string path;
    // Set as soon as the unique file exists, so the destructor removes it on any later return,
    // failed or not.
    bool made = false;
    TemporaryCopy() = default;
    TemporaryCopy(const TemporaryCopy &) = delete;
    TemporaryCopy &operator=(const TemporaryCopy &) = delete;
    ~TemporaryCopy() {
        if (made) platform::removeNamedFile(path.c_str());
    }
    // Empty on success, else what failed.
    std::string fill() {
        std::vector<uint8_t> bytes;
        // A terminal on standard input is not read at all, so bytes stays empty and the command
        // acts as if no TIFF file was given.
        if (!isatty(STDIN_FILENO) && !platform::readStream(STDIN_FILENO, bytes))
            return std::string("cannot read: ") + std::strerror(errno);
        platform::File file;
        // createUniqueFile both chooses the name, stored in path, and opens the file for writing
        // through `file`.
        if (!platform::createUniqueFile(platform::temporaryFolder().c_str(), "orvo-pages-", path, file))
            return std::string("cannot make a work file: ") + std::strerror(errno);
        made = true;
        if (bytes.empty()) {
            // No file yet: append makes one under this name.
            platform::removeNamedFile(path.c_str());
            return "";
        }
        // Both the write and the close must succeed, so a short write or a failed close is
        // reported instead of editing a partial copy.
        if (!file.write(bytes.data(), bytes.size()) || !file.close())
            return std::string("cannot make a work file: ") + std::strerror(errno);
        return "";
    }
};

}  // namespace

int runPages(int argc, char **argv) {
        static const option kOptions[] = {
        {"at", required_argument, nullptr, 'a'},
        {"count", required_argument, nullptr, 'n'},
        {"compression", required_argument, nullptr, 'c'},
        {"multipage", no_argument, nullptr, kOptionMultipage},
        {"predictor", required_argument, nullptr, kOptionPredictor},
        {"k", required_argument, nullptr, kOptionK},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // `at` is zero-based once parsed (--at 3 stores 2); count keeps 1 unless --count is given, and
    // only delete passes it to the library.
    int32_t at = 0, count = 1;
    bool haveAt = false;
    OptionList list;
    auto bad = [](const char *what, const char *value) {
        return usageError("pages", std::string(what) + " '" + value + "' is not valid");
    };
    // Setting optind to 0 makes GNU getopt start over, so the scan starts at argv[1] even if
    // options were parsed earlier in the process.
    optind = 0;
    // The leading ':' makes getopt_long return ':' for a missing argument instead of printing its
    // own message; that case and '?' go to refusedOption.
    for (int c; (c = getopt_long(argc, argv, ":a:n:c:h", kOptions, nullptr)) != -1;) {
        std::vector<int32_t> numbers;
        int32_t code = 0;
        switch (c) {
        case 'a':
            // Page numbers given by the user start at 1, so 0 and negatives are refused here,
            // before the conversion to zero-based.
            if (!parseNumbers(optarg, ',', 1, numbers) || numbers[0] < 1) return bad("page", optarg);
            at = numbers[0] - 1;
            haveAt = true;
            break;
        case 'n':
            if (!parseNumbers(optarg, ',', 1, numbers) || numbers[0] < 1) return bad("count", optarg);
            count = numbers[0];
            break;
        case 'c':
            // A name compressionCode does not know, and the BMP run-length coding, are both
            // reported as an invalid value.
            if (!compressionCode(optarg, code) || code == CMI_COMPRESSION_BMP_RLE) return bad("compression", optarg);
            if (code == CMI_COMPRESSION_LZW)
                return usageError("pages", "--compression lzw: this system has no LZW coder (use packbits for "
                                           "lossless compression)");
            list.add("compression", code);
            break;
        case kOptionMultipage:
        case kOptionPredictor:
        case kOptionK:
            // addWriteOption turns the option code and its text into an entry of `list`, and fails
            // on a value it cannot use.
            if (!addWriteOption(c, optarg, list)) return bad("value", optarg);
            break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("pages", argv, c);
        }
    }
    if (argc - optind < 2) return usageError("pages", "give FILE and an operation");
    const char *file = argv[optind];
    const std::string_view name = argv[optind + 1];
    const Operation *operation = nullptr;
    // The loop does not stop at a match; the operation names are distinct, so at most one entry
    // matches.
    for (const Operation &o : kOperations) {
        if (name == o.name) operation = &o;
    }
    if (operation == nullptr) return usageError("pages", "unknown operation '" + std::string(name) + "'");
    // Everything after FILE and the operation is an IMAGE operand; for `orvo pages f.tif insert
    // --at 2 a.png b.png` this is 2.
    const int images = argc - optind - 2;
    if (operation->takesImages && images < 1) return usageError("pages", "no IMAGE given");
    if (!operation->takesImages && images > 0) return usageError("pages", "delete takes no IMAGE");
    // Append is the only operation that places pages without an index.
    if (operation->code != CMI_PAGES_APPEND && !haveAt) return usageError("pages", "--at N is needed");

    // FILE "-" makes a filter: the TIFF file comes from standard input (none
    // when that is a terminal or empty) and the edited one goes to standard
    // output.  The library edits files by name, so the edit is made on a
    // named file of the temporary folder, removed however the command ends.
    const bool filter = std::string_view(file) == "-";
    const std::string shown = filter ? "standard input" : file;
    TemporaryCopy copy;
    if (filter) {
        for (int i = 0; i < images; ++i) {
            // Standard input can be read only once, so it cannot supply the TIFF file to copy and
            // also an image.
            if (std::string_view(argv[optind + 2 + i]) == "-")
                return usageError("pages", "standard input cannot be both FILE and an IMAGE");
        }
        if (std::string why = copy.fill(); !why.empty()) {
            reportError(shown, why);
            return kFailure;
        }
        // From here on FILE names the work copy; copy lives until runPages returns, so the pointer
        // stays valid for the library call.
        file = copy.path.c_str();
    }
    // FILE is checked before any image is read: it must be a TIFF file (or
    // missing, for append), and the pages named must be in it.
    struct stat facts {};
    // An existing FILE is checked in full before any image is opened, so a bad FILE or page number
    // costs no image reading.
    if (stat(file, &facts) == 0) {
        Source target;
        // Returns failure at once without a message of its own here.
        if (!target.open(file)) return kFailure;
        if (target.fileFormat() != CMI_FORMAT_TIFF) {
            return usageError("pages", shown + ": not a TIFF file (it is " +
                                           formatLabel(target.fileFormat()) + "): pages edits TIFF files only");
        }
        int32_t pages = 0;
        if (!target.imageCount(pages)) return kFailure;
        // The last page the operation touches, from 1; inserting may also
        // name the place after the last page.
        int64_t last = int64_t{at} + 1;
        // For delete the range ends at at+count: deleting 2 pages from --at 3 touches pages 3 and
        // 4.
        if (operation->code == CMI_PAGES_DELETE) last = int64_t{at} + count;
        // For replace the range covers one page per IMAGE, so replacing from --at 2 with 3 images
        // needs pages 2 to 4.
        if (operation->code == CMI_PAGES_REPLACE) last = int64_t{at} + images;
        // Insert may also name the page just past the end: with 3 pages, --at 4 is accepted and
        // --at 5 is not.
        const int64_t allowed = operation->code == CMI_PAGES_INSERT ? pages + 1 : pages;
        if (operation->code != CMI_PAGES_APPEND && last > allowed) {
            // The first missing page is reported: with 3 pages, delete --at 5 names page 5, while
            // delete --at 2 --count 4 names page 5 (at+count).
            const int64_t missing = at + 1 > allowed ? at + 1 : last;
            return usageError("pages", shown + ": no page " + std::to_string(missing) +
                                           ": the file holds " + std::to_string(pages) + " image" +
                                           (pages == 1 ? "" : "s"));
        }
    } else if (errno != ENOENT || operation->code != CMI_PAGES_APPEND) {
        // Reached when stat failed; only a missing FILE for append goes on, and in filter mode
        // that failure means standard input gave no file.
        reportError(shown, filter ? std::string("no TIFF file to edit") : std::string("cannot open: ") + std::strerror(errno));
        return kFailure;
    }

    // Each bitmap sits behind its own unique_ptr, so its address stays fixed while the vector
    // grows and the handle taken from it stays usable.
    std::vector<std::unique_ptr<BitmapHandle>> bitmaps;
    std::vector<HGLOBAL> handles;
    for (int i = 0; i < images; ++i) {
        const char *image = argv[optind + 2 + i];
        Source source;
        bitmaps.push_back(std::make_unique<BitmapHandle>());
        // Only the first image of each IMAGE file is read, as the help says; failing to open or
        // read one ends the command before the library is called.
        if (!source.open(image) || !source.read(1, *bitmaps.back())) return kFailure;
        // handles holds the same handles the bitmaps own, in command-line order, as the library
        // expects them in one array.
        handles.push_back(*bitmaps.back()->slot());
    }
    int32_t status = 0;
    // For delete no images are given, so the array is null and the count argument carries the
    // number of pages to delete instead.
    CmiGenerateAndWriteAndControl(handles.empty() ? nullptr : handles.data(),
                                  operation->takesImages ? static_cast<int32_t>(handles.size()) : count, file,
                                  CMI_FORMAT_TIFF, operation->code, at, list.data(), list.count(), &status);
    if (status != 0) {
        // errno is taken before reportStatus runs, since building and printing the message may
        // change it.
        const int cause = errno;
        reportStatus(filter ? "standard output" : file, std::string(operation->name) + " failed", status, cause);
        return kFailure;
    }
    if (filter) {
        // Deleting every page leaves no file, and nothing to write.
        platform::File result;
        // A failed open with ENOENT means the delete removed the last page and the library left no
        // file, which succeeds with empty output.
        if (!result.open(file, platform::FileMode::Read)) return errno == ENOENT ? kSuccess : kFailure;
        if (std::string error = copyToOutput(result.descriptor()); !error.empty()) {
            reportError("standard output", error);
            return kFailure;
        }
    }
    return kSuccess;
}

}  // namespace orvo::cli
