// `orvo scan`: acquires pages from a scanner through ORVOSCAN
// (CZPLITwainCtrl) and the TWAIN manager module, and writes them as image
// files.  The sources are the manager's: SANE's devices, unless
// ORVO_TWAIN_SOURCES names others (platform/twain/twain_module.h).
//
// Pages arrive one at a time in the notification, whose block is freed when
// it returns: a page for a "%d" name is written at once, pages for one TIFF
// or PDF file are copied and written together at the end.  Pages delivered before
// a failure are written all the same; the command then exits 1.
//
// The acquisition runs without the source's dialog.  A source that insists
// on its dialog gets it accepted at once (there is nobody to click in a
// shell): "Scan" when it first appears, and closing it once that run is
// over.
#include <getopt.h>
#include <sys/stat.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "scan_ink.h"
#include "imagefile.h"
#include "libs/scan/twain_ctrl.h"
#include "options.h"
#include "output.h"
#include "picture.h"
#include "platform/pdf/pdf_writer.h"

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
    "Exit status: 0 when every page asked for was written, 1 when the scanner\n"
    "failed, was cancelled or gave fewer pages (those it gave are written),\n"
    "2 for a wrong command line.\n";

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
    std::deque<BitmapHandle> pages;  // copies, for one TIFF or PDF file
    int delivered = 0;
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
        std::fprintf(stderr, "orvo scan: page %d: %s\n", run.delivered + 1,
                     record->kind == scan::kAcquireCancelled ? "cancelled" : "failed");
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
    if (run.numbered || (run.format != CMI_FORMAT_TIFF && !run.pdf)) {
        if (!writePicture(record->hImage, name, run.format, OptionList{})) run.writeFailed = true;
        return;
    }
    // A page of the one TIFF or PDF file: a copy, kept until the end.
    const SIZE_T size = GlobalSize(record->hImage);
    BitmapHandle &copy = run.pages.emplace_back();
    *copy.slot() = GlobalAlloc(GMEM_MOVEABLE, size);
    const void *from = GlobalLock(record->hImage);
    void *to = *copy.slot() != nullptr ? GlobalLock(*copy.slot()) : nullptr;
    if (from == nullptr || to == nullptr) {
        reportError(name, "page " + std::to_string(page) + ": out of memory");
        run.writeFailed = true;
    } else {
        std::memcpy(to, from, size);
    }
    if (from != nullptr) GlobalUnlock(record->hImage);
    if (to != nullptr) GlobalUnlock(*copy.slot());
}

bool writeTiff(Run &run) {
    std::vector<HGLOBAL> handles;
    for (BitmapHandle &page : run.pages)
        if (page) handles.push_back(*page.slot());
    if (handles.empty()) return true;
    OptionList list;
    if (handles.size() > 1) list.add("newSubfileType", CMI_SUBFILE_PAGE);
    int32_t size = 0, status = 0;
    void *bytes = CmiGenerateAndExport(handles.data(), static_cast<int32_t>(handles.size()), CMI_FORMAT_TIFF, &size,
                                       list.data(), list.count(), &status);
    if (bytes == nullptr || status != 0) {
        reportStatus(run.output, "cannot write the pages", status, 0);
        CmiReleaseBuffer(bytes);
        return false;
    }
    const std::string error =
        writeOutput(run.output, {std::span<const uint8_t>(static_cast<const uint8_t *>(bytes), size)});
    CmiReleaseBuffer(bytes);
    if (!error.empty()) {
        reportError(run.output, error);
        return false;
    }
    return true;
}

// The number of components of a JPEG file's frame (its first SOFn marker,
// ITU-T T.81 B.2.2), or 0.
int jpegComponents(const std::vector<uint8_t> &jpeg) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker >= 0xC0 && marker <= 0xC2) return at + 9 < jpeg.size() ? jpeg[at + 9] : 0;
        if (length < 2) return 0;
        at += 2 + length;
    }
    return 0;
}

// The one strip of a single-page TIFF file our writer made with group 4
// coding (TIFF 6.0 section 2: the first IFD's StripOffsets, StripByteCounts
// and PhotometricInterpretation), read with every offset checked.
bool faxStripOfTiff(const std::vector<uint8_t> &tiff, std::vector<uint8_t> &strip, bool &blackIs1) {
    if (tiff.size() < 8) return false;
    const bool little = tiff[0] == 'I';
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    const uint32_t ifd = u32(4);
    if (ifd > tiff.size() - 2) return false;
    const uint32_t entries = u16(ifd);
    if (uint64_t{ifd} + 2 + uint64_t{entries} * 12 > tiff.size()) return false;
    uint32_t offset = 0, bytes = 0, photometric = 0, compression = 0;
    bool haveOffset = false, haveBytes = false;
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + size_t{i} * 12;
        const uint32_t tag = u16(entry), type = u16(entry + 2), count = u32(entry + 4);
        if (count != 1) continue;
        const uint32_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
        if (tag == 273) offset = value, haveOffset = true;
        if (tag == 279) bytes = value, haveBytes = true;
        if (tag == 262) photometric = value;
        if (tag == 259) compression = value;
    }
    if (!haveOffset || !haveBytes || compression != 4 || offset > tiff.size() || bytes > tiff.size() - offset)
        return false;
    strip.assign(tiff.begin() + offset, tiff.begin() + offset + bytes);
    blackIs1 = photometric == 1;  // 0 bits are black: the coded white runs are black
    return true;
}

bool writePdfFile(Run &run) {
    std::vector<platform::pdf::PageImage> images;
    const double pointsPerPixel = 72.0 / (run.resolution > 0 ? run.resolution : 150);
    int number = 0;
    for (BitmapHandle &page : run.pages) {
        ++number;
        if (!page) continue;
        platform::pdf::PageImage &image = images.emplace_back();
        uint16_t bits = 0;
        {
            BitmapHandle::Lock lock(*page.slot());
            if (lock.bytes().size() < 40) continue;
            std::memcpy(&image.width, lock.bytes().data() + 4, 4);
            std::memcpy(&image.height, lock.bytes().data() + 8, 4);
            std::memcpy(&bits, lock.bytes().data() + 14, 2);
        }
        image.widthPoints = image.width * pointsPerPixel;
        image.heightPoints = image.height * pointsPerPixel;
        OptionList list;
        const bool fax = bits == 1;
        if (fax) list.add("compression", CMI_COMPRESSION_G4);
        int32_t size = 0, status = 0;
        void *coded = CmiGenerateAndExport(page.slot(), 1, fax ? CMI_FORMAT_TIFF : CMI_FORMAT_JPEG, &size,
                                           list.data(), list.count(), &status);
        if (coded == nullptr || status != 0) {
            reportStatus(run.output, "page " + std::to_string(number) + ": cannot code the picture", status, 0);
            CmiReleaseBuffer(coded);
            return false;
        }
        std::vector<uint8_t> bytes(static_cast<const uint8_t *>(coded), static_cast<const uint8_t *>(coded) + size);
        CmiReleaseBuffer(coded);
        if (fax) {
            image.coding = platform::pdf::PageImage::Coding::faxGroup4;
            if (!faxStripOfTiff(bytes, image.data, image.blackIs1)) {
                reportError(run.output, "page " + std::to_string(number) + ": no group 4 strip to store");
                return false;
            }
        } else {
            image.components = jpegComponents(bytes);
            image.data = std::move(bytes);
            if (image.components != 1 && image.components != 3) {
                reportError(run.output, "page " + std::to_string(number) + ": not a grey or RGB JPEG picture");
                return false;
            }
        }
    }
    if (images.empty()) return true;
    std::vector<uint8_t> file;
    std::string why;
    if (!platform::pdf::writePdf(images, file, why)) {
        reportError(run.output, why);
        return false;
    }
    const std::string error = writeOutput(run.output, {std::span<const uint8_t>(file)});
    if (!error.empty()) {
        reportError(run.output, error);
        return false;
    }
    return true;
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
    twain.SetDSname(source);
    const int acquired = twain.AcquireImage(count, windows.parent(), windows.parent(), 0, areaUnit, box[0], box[1],
                                            box[2], box[3], feeder ? 1 : 0, resolution, mode->dataType);
    const short error = twain.GetLastErr();
    twain.CloseDSM();
    running = nullptr;

    if (!run.blankFolder.empty() && run.blank > 0)
        std::fprintf(stderr, "orvo scan: %d page%s scanned, %d blank set aside\n", run.delivered,
                     run.delivered == 1 ? "" : "s", run.blank);
    bool written = !run.writeFailed;
    if (!run.numbered && run.format == CMI_FORMAT_TIFF) written = writeTiff(run) && written;
    if (run.pdf) written = writePdfFile(run) && written;
    if (!acquired) {
        reportError(source.empty() ? "scan" : source,
                    errorText(error) + " (" + std::to_string(run.delivered) + " page" + (run.delivered == 1 ? "" : "s") +
                        " written)");
        return kFailure;
    }
    return written ? kSuccess : kFailure;
}

}  // namespace orvo::cli
