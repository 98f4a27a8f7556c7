// `orvo scan`: acquires pages from a scanner through ORVOSCAN
// (CZPLITwainCtrl) and the TWAIN manager module, and writes them as image
// files.  The sources are the manager's: SANE's devices, unless
// ORVO_TWAIN_SOURCES names others (platform/twain/twain_module.h).
//
// Pages arrive one at a time in the notification, whose block is freed when
// it returns, and each is written before it returns: as a file of its own,
// or appended to the one TIFF or PDF file (scan_pages.h), so that a run holds
// one page at a time however long it is.  Pages delivered before a failure
// are written all the same.
//
// The end of a run is told in words: the feeder ran empty, the count asked
// for was reached, or the page that ended it jammed, was fed with another
// sheet, met an open cover, failed or was cancelled.  The cause comes from
// the source's condition code after the acquisition (GetConditionCode).
// The exit status is 0 when every page asked for (or, without --count,
// every page of the feeder) was written.
//
// The acquisition runs without the source's dialog.  A source that insists
// on its dialog gets it accepted at once (there is nobody to click in a
// shell): "Scan" when it first appears, and closing it once that run is
// over.
#include <getopt.h>
#include <sys/stat.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "scan_ink.h"
#include "scan_pages.h"
#include "imagefile.h"
#include "libs/scan/twain_ctrl.h"
#include "options.h"
#include "output.h"
#include "picture.h"
#include "platform/pdf/pdf_writer.h"
#include "platform/safe_file.h"

namespace orvo::cli {

namespace {

constexpr const char *kHelp =
    "Usage: orvo scan --list\n"
    "       orvo scan [OPTION]... -o OUT\n"
    "Acquire pages from a scanner and write each as a file in the format of OUT's\n"
    "extension (BMP without one).  A '%d' in OUT is replaced by the page number\n"
    "(from 1); a TIFF or PDF OUT without '%d' holds every page; any other OUT\n"
    "takes one page.  A line on standard error tells of each page.  PDF pages\n"
    "hold lineart as CCITT group 4 and gray and color as JPEG, sized by the\n"
    "resolution (150 dpi unless --resolution says otherwise).\n"
    "\n"
    "  -l, --list              list the scanners and exit\n"
    "  -s, --source NAME       the scanner (default: the first listed)\n"
    "  -m, --mode MODE         lineart, gray or color (default color)\n"
    "  -r, --resolution DPI    dots per inch (default: the scanner's own)\n"
    "  -a, --area L,T,R,B      the area to scan, from the top left corner; 0 for\n"
    "                          R or B reaches the scanner's edge (default: the\n"
    "                          scanner's own area)\n"
    "  -u, --unit UNIT         in, cm, pt or px, the unit of --area (default in;\n"
    "                          px needs --resolution)\n"
    "  -f, --feeder            take the pages from the document feeder\n"
    "  -n, --count N           the number of pages (default: one, or with\n"
    "                          --feeder every page in the feeder)\n"
    "  -o, --output OUT        where the pages go ('-': standard output, one page)\n"
    "      --skip-blank DIR    set blank pages aside as DIR/blank-N.png (N: the\n"
    "                          page's number in the scan) instead of writing them\n"
    "                          to OUT, whose pages are numbered without them\n"
    "      --blank-threshold P a page is blank when at most P percent of its\n"
    "                          pixels are darker than mid-grey (default 0.5)\n"
    "  -h, --help              show this help and exit\n"
    "\n"
    "The scanners are SANE's devices; ORVO_TWAIN_SOURCES chooses others.\n"
    "A run from the feeder, or with --count, ends with a line that says why it\n"
    "ended: the feeder is empty, the pages asked for are in, a paper jam, two\n"
    "sheets fed at once or an open cover.  Pages go to their files as they\n"
    "arrive; the pages taken before the end are always written.\n"
    "Exit status: 0 when every page asked for (without --count: every page in\n"
    "the feeder, at least one) was written, 1 when the scanner failed, jammed,\n"
    "was cancelled or gave fewer pages (those it gave are written), 2 for a\n"
    "wrong command line.\n";

struct ModeName {
    const char *name;
    int dataType;
    const char *label;
};
constexpr ModeName kModes[] = {{"lineart", 1, "lineart"}, {"gray", 9, "gray"}, {"grey", 9, "gray"},
                               {"color", 12, "color"},   {"colour", 12, "color"}};

// What one run collects.
struct Run {
    std::string output;
    int32_t format = 0;
    bool numbered = false;  // OUT has "%d"
    bool pdf = false;       // a PDF OUT, format 0
    int resolution = 0;     // of the pages, for PDF page sizes
    std::unique_ptr<ScanPages> file;  // the one TIFF or PDF file, page by page
    int delivered = 0;
    int endedOnPage = 0;  // the page that failed
    std::string blankFolder;     // --skip-blank: where blank pages go
    double blankThreshold = 0.5;  // percent of ink at most
    int blank = 0;               // pages set aside
    bool writeFailed = false;
};
Run *running = nullptr;

std::string pageName(const std::string &pattern, int page) {
    std::string name = pattern;
    const size_t at = name.find("%d");
    if (at != std::string::npos) name.replace(at, 2, std::to_string(page));
    return name;
}

// Netpbm pages written while they are scanned: the source's rows are the
// rows of a binary PBM, PGM or PPM file (Netpbm's pbm(5), pgm(5), ppm(5):
// top-down, RGB order, bilevel 1 for black), so each strip goes to the file
// as it arrives, gathered into large writes, and the page never exists as
// a whole in memory.  A page of another kind, or for another netpbm kind
// than its own, comes as a DIB and is written by the library.
class NetpbmStream final : public scan::StripSink {
public:
    explicit NetpbmStream(const Run &run) : run_(run) {}

    bool beginPage(const TW_IMAGEINFO &info, const uint8_t *table, uint32_t colors) override {
        abandon();
        const int32_t format = run_.format;
        char kind = 0;
        if (info.PixelType == TWPT_RGB && info.BitsPerPixel == 24) kind = '6';
        else if (info.PixelType == TWPT_GRAY && info.BitsPerPixel == 8) kind = '5';
        else if (info.PixelType == TWPT_BW && info.BitsPerPixel == 1 && colors == 2) kind = '4';
        const char wanted = format == kFormatPpm ? '6' : format == kFormatPgm ? '5' : format == kFormatPbm ? '4' : kind;
        if (kind == 0 || kind != wanted || info.ImageWidth <= 0 || info.ImageLength <= 0) return false;
        const std::string name = run_.numbered ? pageName(run_.output, run_.delivered + 1) : run_.output;
        file_ = std::make_unique<platform::ReplacingFile>();
        if (!file_->begin(name.c_str())) {
            file_.reset();  // the library's writer tells why
            return false;
        }
        // PBM's 1 is black: a table whose first entry is black has it the other way round.
        invert_ = kind == '4' && table[0] == 0;
        rowLength_ = (static_cast<size_t>(info.ImageWidth) * static_cast<size_t>(info.BitsPerPixel) + 7) / 8;
        char header[64];
        const int length = std::snprintf(header, sizeof header, kind == '4' ? "P%c\n%d %d\n" : "P%c\n%d %d\n255\n",
                                         kind, static_cast<int>(info.ImageWidth), static_cast<int>(info.ImageLength));
        buffer_.resize(kBufferSize);
        std::memcpy(buffer_.data(), header, static_cast<size_t>(length));
        used_ = static_cast<size_t>(length);
        failed_ = 0;
        return true;
    }

    void takeRows(const uint8_t *rows, uint32_t count, uint32_t bytesPerRow) override {
        if (!file_) return;
        const size_t copied = std::min<size_t>(bytesPerRow, rowLength_);
        for (uint32_t r = 0; r < count; ++r) {
            if (used_ + rowLength_ > buffer_.size() && !flush()) return;
            uint8_t *to = buffer_.data() + used_;
            const uint8_t *from = rows + static_cast<size_t>(r) * bytesPerRow;
            if (invert_) {
                for (size_t i = 0; i < copied; ++i) to[i] = static_cast<uint8_t>(~from[i]);
            } else {
                std::memcpy(to, from, copied);
            }
            std::memset(to + copied, 0, rowLength_ - copied);
            used_ += rowLength_;
        }
    }

    // Whether the page that just came went to a file of its own here.
    bool streamed() const { return file_ != nullptr; }
    // Completes that file under its name; false after reporting why.
    bool commit(const std::string &name) {
        const bool done = flush() && failed_ == 0 && file_->commit();
        if (!done) reportError(name, std::string("cannot write: ") + std::strerror(failed_ != 0 ? failed_ : errno));
        file_.reset();
        return done;
    }
    void abandon() { file_.reset(); }

private:
    static constexpr size_t kBufferSize = size_t{1} << 20;

    bool flush() {
        if (failed_ == 0 && used_ > 0 && !platform::writeAll(file_->descriptor(), buffer_.data(), used_))
            failed_ = errno != 0 ? errno : EIO;
        used_ = 0;
        return failed_ == 0;
    }

    const Run &run_;
    std::unique_ptr<platform::ReplacingFile> file_;
    std::vector<uint8_t> buffer_;  // kept from page to page
    size_t used_ = 0, rowLength_ = 0;
    bool invert_ = false;
    int failed_ = 0;
};
NetpbmStream *streaming = nullptr;

const char *colorName(int16_t code) {
    switch (code) {
    case 1: return "lineart";
    case 4: return "16 colours";
    case 8: return "256 colours";
    case 9: return "gray";
    default: return "color";
    }
}

// The share of a page's pixels that are ink, in percent (see scan_ink.h);
// -1 for a block that is not a whole packed bitmap.
double inkPercent(HGLOBAL dib) {
    BitmapHandle::Lock lock(dib);
    return packedDibInkPercent(lock.bytes());
}

void receive(unsigned int, scan::AcquireNotify *record) {
    Run &run = *running;
    if (record->kind != scan::kAcquireImage) {
        if (streaming != nullptr) streaming->abandon();
        if (record->kind == scan::kAcquireCancelled) {
            // The run may go on with the next page.
            std::fprintf(stderr, "orvo scan: page %d: cancelled\n", run.delivered + 1);
            return;
        }
        // A failure ends the run: told at the end, when its cause is known.
        run.endedOnPage = run.delivered + 1;
        return;
    }
    const int scanned = ++run.delivered;
    int32_t width = 0, height = 0;
    if (const auto *header = static_cast<const uint8_t *>(GlobalLock(record->hImage))) {
        std::memcpy(&width, header + 4, 4);
        std::memcpy(&height, header + 8, 4);
        GlobalUnlock(record->hImage);
    }
    if (!run.blankFolder.empty()) {
        const double ink = inkPercent(record->hImage);
        if (ink >= 0 && ink <= run.blankThreshold) {
            // A blank page: set aside, out of the numbering of OUT's pages.
            const std::string aside = run.blankFolder + "/blank-" + std::to_string(scanned) + ".png";
            std::fprintf(stderr, "orvo scan: page %d: %d x %d, %s, blank (ink %.2f%%) -> %s\n", scanned, width, height,
                         colorName(record->colorCode), ink, aside.c_str());
            ++run.blank;
            if (!writePicture(record->hImage, aside, CMI_FORMAT_PNG, OptionList{})) run.writeFailed = true;
            return;
        }
    }
    const int page = scanned - run.blank;
    const std::string name = run.numbered ? pageName(run.output, page) : run.output;
    std::fprintf(stderr, "orvo scan: page %d: %d x %d, %s%s%s\n", scanned, width, height, colorName(record->colorCode),
                 run.numbered ? " -> " : "", run.numbered ? name.c_str() : "");
    if (streaming != nullptr && streaming->streamed()) {
        if (!streaming->commit(name)) run.writeFailed = true;
        return;
    }
    if (!run.file) {
        if (!writePicture(record->hImage, name, run.format, OptionList{})) run.writeFailed = true;
        return;
    }
    std::string why;
    if (!run.writeFailed && !run.file->add(record->hImage, why)) {
        reportError(run.output, "page " + std::to_string(page) + ": " + why);
        run.writeFailed = true;
    }
}

// What a library error means to the user.
std::string errorText(short code) {
    switch (code) {
    case 1001: return "no window for the scanner";
    case 1110: return "cancelled, or no page was scanned";
    case 1111: return "fewer pages than asked for, or a page failed";
    case 8000: return "the scanner reported an error";
    case 8001: return "no such scanner";
    case 8010: return "another acquisition is running";
    case 9000: return "out of memory";
    case 9911: return "the TWAIN manager (TWAIN_32.DLL) is missing";
    default: return "failed";
    }
}

std::string pagesText(int pages) { return std::to_string(pages) + (pages == 1 ? " page" : " pages"); }

// Tells how the run ended; whether every page asked for came.
bool endOfRun(const Run &run, bool acquired, short error, int condition, bool feeder, int count,
              const std::string &source) {
    const int taken = run.delivered;
    const std::string written = pagesText(taken) + " written";
    std::string end;
    bool complete = false;
    if (run.endedOnPage > 0) {
        const std::string page = std::to_string(run.endedOnPage);
        switch (condition) {
        case TWCC_PAPERJAM: end = "paper jam on page " + page + "; " + written; break;
        case TWCC_PAPERDOUBLEFEED: end = "two sheets fed at once on page " + page + "; " + written; break;
        case TWCC_INTERLOCK: end = "the cover is open; " + written; break;
        case TWCC_NOMEDIA:
            end = taken == 0 ? "the feeder is empty; no page was scanned"
                             : "the feeder is empty after " + pagesText(taken);
            complete = taken > 0 && count == 0;
            break;
        default: break;
        }
    } else if (acquired || error == 1111) {
        // The source ended the run cleanly (1111 without a failed page:
        // fewer pages than asked for): the count was reached, or the
        // feeder ran out first.
        if (count > 0 && taken >= count) {
            end = pagesText(taken) + ", as asked";
            complete = true;
        } else if (feeder) {
            end = "the feeder is empty after " + pagesText(taken);
            if (count > 0) end += "; " + std::to_string(count) + " were asked for";
            complete = taken > 0 && count == 0;
        } else {
            complete = acquired;
        }
    }
    if (!end.empty()) {
        std::fprintf(stderr, "orvo scan: %s\n", end.c_str());
        return complete;
    }
    if (acquired) return true;
    if (run.endedOnPage > 0) std::fprintf(stderr, "orvo scan: page %d: failed\n", run.endedOnPage);
    reportError(source.empty() ? "scan" : source, errorText(error) + " (" + written + ")");
    return false;
}

bool parseNumber(const char *text, double &value) {
    char *end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

// A hidden window for the scanner's parent, and the headless answers to a
// dialog a source insists on.
class ScanWindows {
public:
    ScanWindows() {
        win::RegisterClass("OrvoScanCommand", win::DefWindowProc);
        parent_ = win::CreateWindowEx(0, "OrvoScanCommand", "orvo scan", 0, 0, 0, 1, 1, nullptr, 0, nullptr);
        win::SetIdleHook([this] {
            for (win::HWND child = win::GetWindow(parent_, win::GW_CHILD); child != nullptr;
                 child = win::GetWindow(child, win::GW_HWNDNEXT)) {
                if (win::GetClassName(child) != "OrvoTwainSourceDialog") continue;
                // Scan once; close the dialog when it is shown again idle.
                win::PostMessage(child, win::WM_COMMAND, clicked_ ? 2 : 1, 0);
                clicked_ = true;
            }
        });
    }
    ~ScanWindows() {
        win::SetIdleHook({});
        win::DestroyWindow(parent_);
    }
    win::HWND parent() const { return parent_; }

private:
    win::HWND parent_ = nullptr;
    bool clicked_ = false;
};

}  // namespace

int runScan(int argc, char **argv) {
    static const option kOptions[] = {
        {"list", no_argument, nullptr, 'l'},         {"source", required_argument, nullptr, 's'},
        {"mode", required_argument, nullptr, 'm'},   {"resolution", required_argument, nullptr, 'r'},
        {"area", required_argument, nullptr, 'a'},   {"unit", required_argument, nullptr, 'u'},
        {"feeder", no_argument, nullptr, 'f'},       {"count", required_argument, nullptr, 'n'},
        {"output", required_argument, nullptr, 'o'}, {"help", no_argument, nullptr, 'h'},
        {"skip-blank", required_argument, nullptr, 'b'}, {"blank-threshold", required_argument, nullptr, 't'},
        {nullptr, 0, nullptr, 0},
    };
    bool list = false, feeder = false;
    std::string source, output, unit = "in";
    const ModeName *mode = &kModes[3];
    int resolution = 0, count = 0;
    const char *area = nullptr;
    std::string blankFolder;
    double blankThreshold = 0.5;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, ":ls:m:r:a:u:fn:o:b:t:h", kOptions, nullptr)) != -1;) {
        std::vector<int32_t> numbers;
        switch (c) {
        case 'l': list = true; break;
        case 's': source = optarg; break;
        case 'm':
            mode = nullptr;
            for (const ModeName &each : kModes)
                if (std::string_view(optarg) == each.name) mode = &each;
            if (mode == nullptr) return usageError("scan", std::string("mode '") + optarg + "' is not lineart, gray or color");
            break;
        case 'r':
            if (!parseNumbers(optarg, ',', 1, numbers) || numbers[0] < 1 || numbers[0] > 32767)
                return usageError("scan", std::string("resolution '") + optarg + "' is not a number of dots per inch");
            resolution = numbers[0];
            break;
        case 'a': area = optarg; break;
        case 'u':
            unit = optarg;
            if (unit != "in" && unit != "cm" && unit != "pt" && unit != "px")
                return usageError("scan", "unit '" + unit + "' is not in, cm, pt or px");
            break;
        case 'f': feeder = true; break;
        case 'n':
            if (!parseNumbers(optarg, ',', 1, numbers) || numbers[0] < 1 || numbers[0] > 32767)
                return usageError("scan", std::string("count '") + optarg + "' is not a number of pages from 1");
            count = numbers[0];
            break;
        case 'o': output = optarg; break;
        case 'b': blankFolder = optarg; break;
        case 't':
            if (!parseNumber(optarg, blankThreshold) || blankThreshold < 0 || blankThreshold > 100)
                return usageError("scan", std::string("blank threshold '") + optarg + "' is not a percentage");
            break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("scan", argv, c);
        }
    }
    if (optind < argc) return usageError("scan", std::string("unexpected argument '") + argv[optind] + "'");

    // The area, in the library's units (1 points, 2 inches, 3 centimetres).
    float box[4] = {-1, -1, -1, -1};
    int areaUnit = 2;
    if (area != nullptr) {
        std::string text = area;
        double values[4];
        size_t start = 0;
        for (int i = 0; i < 4; ++i) {
            size_t comma = text.find(',', start);
            if ((comma == std::string::npos) != (i == 3))
                return usageError("scan", "area '" + text + "' is not L,T,R,B");
            const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!parseNumber(part.c_str(), values[i]) || values[i] < 0 || values[i] > 10000)
                return usageError("scan", "area '" + text + "' is not L,T,R,B");
            start = comma + 1;
        }
        if ((values[2] != 0 && values[2] <= values[0]) || (values[3] != 0 && values[3] <= values[1]))
            return usageError("scan", "area '" + text + "': right and bottom must lie beyond left and top");
        if (unit == "px") {
            if (resolution == 0) return usageError("scan", "--unit px needs --resolution");
            for (double &value : values) value /= resolution;
        }
        areaUnit = unit == "cm" ? 3 : unit == "pt" ? 1 : 2;
        for (int i = 0; i < 4; ++i) box[i] = static_cast<float>(values[i]);
    } else if (unit != "in") {
        return usageError("scan", "--unit is for --area");
    }

    if (blankThreshold != 0.5 && blankFolder.empty()) return usageError("scan", "--blank-threshold is for --skip-blank");
    if (!blankFolder.empty()) {
        struct stat facts {};
        if (stat(blankFolder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode))
            return usageError("scan", "--skip-blank '" + blankFolder + "' is not a folder");
    }
    Run run;
    std::string why;
    run.blankFolder = blankFolder;
    run.blankThreshold = blankThreshold;
    if (!list) {
        if (output.empty()) return usageError("scan", "give -o OUT (or --list)");
        run.output = output;
        run.numbered = output.find("%d") != std::string::npos;
        if (run.numbered && output.find("%d", output.find("%d") + 2) != std::string::npos)
            return usageError("scan", "OUT has '%d' more than once");
        const std::string first = run.numbered ? pageName(output, 1) : output;
        run.pdf = first.size() > 4 && strcasecmp(first.c_str() + first.size() - 4, ".pdf") == 0;
        if (run.pdf) {
            if (run.numbered) return usageError("scan", "a PDF OUT holds every page: leave '%d' out");
            if (!platform::pdf::available())
                return usageError("scan", "this build writes no PDF files (built without qpdf)");
            if (resolution == 0) resolution = 150;
        }
        run.resolution = resolution;
        // A name without an extension (standard output, a device, a FIFO)
        // gets the command's own format, BMP.
        const std::string_view base =
            std::string_view(first).substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
        run.format = run.pdf                                  ? 0
                     : base.find('.') == std::string_view::npos ? CMI_FORMAT_BMP
                                                                : formatOfExtension(first);
        if (run.format == 0 && !run.pdf)
            return usageError("scan", "no format for '" + output +
                                          "': name OUT with .bmp, .tif, .jpg, .png, .pcx, .ppm, .pgm, .pbm or .pdf");
        if (run.format == CMI_FORMAT_GIF) return usageError("scan", gifRefusal());
        const bool severalPages = feeder || count > 1;
        if (severalPages && !run.numbered && ((run.format != CMI_FORMAT_TIFF && !run.pdf) || output == "-"))
            return usageError("scan", "several pages need '%d' in OUT, or a TIFF or PDF file");
        if (run.pdf) run.file = makePdfPages(resolution);
        else if (!run.numbered && run.format == CMI_FORMAT_TIFF && output != "-")
            run.file = makeTiffPages(severalPages);
        if (run.file && !run.file->begin(output, why)) {
            reportError(output, why);
            return kFailure;
        }
    }

    ScanWindows windows;
    scan::CZPLITwainCtrl twain;
    if (twain.GetLastErr() == 9911 || !twain.OpenDSM(windows.parent())) {
        reportError("scan", errorText(twain.GetLastErr()));
        return kFailure;
    }
    if (list) {
        const int sources = twain.GetDSnum();
        for (int i = 0; i < sources; ++i) {
            std::string name;
            if (twain.GetDSname(i, name)) std::printf("%s\n", name.c_str());
        }
        twain.CloseDSM();
        return finishOutput() ? kSuccess : kFailure;
    }

    running = &run;
    twain.SetCallback(0, scan::kCallbackFunction, reinterpret_cast<intptr_t>(&receive));
    // Netpbm pages stream to their files, unless blank pages are looked for
    // (that needs the whole page before it has a place).
    NetpbmStream stream(run);
    if (isPnmFormat(run.format) && output != "-" && run.blankFolder.empty()) {
        streaming = &stream;
        twain.SetStripSink(&stream);
    }
    twain.SetDSname(source);
    const int acquired = twain.AcquireImage(count, windows.parent(), windows.parent(), 0, areaUnit, box[0], box[1],
                                            box[2], box[3], feeder ? 1 : 0, resolution, mode->dataType);
    const short error = twain.GetLastErr();
    const int condition = twain.GetConditionCode();
    twain.CloseDSM();
    running = nullptr;
    streaming = nullptr;
    stream.abandon();

    if (!run.blankFolder.empty() && run.blank > 0)
        std::fprintf(stderr, "orvo scan: %d page%s scanned, %d blank set aside\n", run.delivered,
                     run.delivered == 1 ? "" : "s", run.blank);
    // The pages taken are committed whatever ended the run.
    bool written = !run.writeFailed;
    if (run.file && written) {
        std::string why;
        if (!run.file->commit(why)) {
            reportError(run.output, why);
            written = false;
        }
    }
    return endOfRun(run, acquired != 0, error, condition, feeder, count, source) && written ? kSuccess : kFailure;
}

}  // namespace orvo::cli
