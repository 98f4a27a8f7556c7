// `orvo scan`: acquires pages from a scanner through ORVOSCAN
// (CZPLITwainCtrl) and the TWAIN manager module, and writes them as image
// files.  The sources are the manager's: SANE's devices, unless
// ORVO_TWAIN_SOURCES names others (platform/twain/twain_module.h).
//
// Pages arrive one at a time in the notification, whose block is freed when
// it returns: a page for a "%d" name is written at once, pages for one TIFF
// file are copied and written together at the end.  Pages delivered before
// a failure are written all the same; the command then exits 1.
//
// The acquisition runs without the source's dialog.  A source that insists
// on its dialog gets it accepted at once (there is nobody to click in a
// shell): "Scan" when it first appears, and closing it once that run is
// over.
#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "imagefile.h"
#include "libs/scan/twain_ctrl.h"
#include "options.h"
#include "output.h"
#include "picture.h"

namespace orvo::cli {

namespace {

constexpr const char *kHelp =
    "Usage: orvo scan --list\n"
    "       orvo scan [OPTION]... -o OUT\n"
    "Acquire pages from a scanner and write each as a file in the format of OUT's\n"
    "extension.  A '%d' in OUT is replaced by the page number (from 1); a TIFF\n"
    "OUT without '%d' holds every page; any other OUT takes one page.  A line on\n"
    "standard error tells of each page.\n"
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
    std::deque<BitmapHandle> pages;  // copies, for one TIFF file
    int delivered = 0;
    bool writeFailed = false;
    std::vector<int16_t> problems;  // kinds 2 and 3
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

void receive(unsigned int, scan::AcquireNotify *record) {
    Run &run = *running;
    if (record->kind != scan::kAcquireImage) {
        run.problems.push_back(record->kind);
        return;
    }
    const int page = ++run.delivered;
    int32_t width = 0, height = 0;
    if (const auto *header = static_cast<const uint8_t *>(GlobalLock(record->hImage))) {
        std::memcpy(&width, header + 4, 4);
        std::memcpy(&height, header + 8, 4);
        GlobalUnlock(record->hImage);
    }
    const std::string name = run.numbered ? pageName(run.output, page) : run.output;
    std::fprintf(stderr, "orvo scan: page %d: %d x %d, %s%s%s\n", page, width, height, colorName(record->colorCode),
                 run.numbered ? " -> " : "", run.numbered ? name.c_str() : "");
    if (run.numbered || run.format != CMI_FORMAT_TIFF) {
        if (!writePicture(record->hImage, name, run.format, OptionList{})) run.writeFailed = true;
        return;
    }
    // A page of the one TIFF file: a copy, kept until the end.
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
        {nullptr, 0, nullptr, 0},
    };
    bool list = false, feeder = false;
    std::string source, output, unit = "in";
    const ModeName *mode = &kModes[3];
    int resolution = 0, count = 0;
    const char *area = nullptr;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, ":ls:m:r:a:u:fn:o:h", kOptions, nullptr)) != -1;) {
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

    Run run;
    if (!list) {
        if (output.empty()) return usageError("scan", "give -o OUT (or --list)");
        run.output = output;
        run.numbered = output.find("%d") != std::string::npos;
        if (run.numbered && output.find("%d", output.find("%d") + 2) != std::string::npos)
            return usageError("scan", "OUT has '%d' more than once");
        run.format = formatOfExtension(run.numbered ? pageName(output, 1) : output);
        if (run.format == 0) return usageError("scan", "OUT '" + output + "' has no image file extension");
        if (run.format == CMI_FORMAT_GIF) return usageError("scan", gifRefusal());
        const bool severalPages = feeder || count > 1;
        if (severalPages && !run.numbered && (run.format != CMI_FORMAT_TIFF || output == "-"))
            return usageError("scan", "several pages need '%d' in OUT, or a TIFF file");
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

    bool written = !run.writeFailed;
    if (!run.numbered && run.format == CMI_FORMAT_TIFF) written = writeTiff(run) && written;
    if (!acquired) {
        reportError(source.empty() ? "scan" : source,
                    errorText(error) + " (" + std::to_string(run.delivered) + " page" + (run.delivered == 1 ? "" : "s") +
                        " written)");
        return kFailure;
    }
    return written ? kSuccess : kFailure;
}

}  // namespace orvo::cli
