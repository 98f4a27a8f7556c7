// `orvo view FILE|URL...`: shows pictures in a real window through the
// image view control, hosted through liborvoctl as any program would host
// it; or, with --snapshot, renders the same view headless into a PNG file.
//
// The window's keys act on the control's properties: Zoom and Stretch for
// zooming and fitting, Page for pages, HorzScrollPos and VertScrollPos for
// scrolling (pixel offsets, as the scroll ranges are left at 0), FileName
// for the next or previous file, with the transition Effect chosen.
//
// One FILE or folder is a walk through its folder (picture_walk.h): the
// first picture shows while the folder is still being listed, and Space and
// Backspace go through the folder's pictures in natural order.  In a window
// the pictures around the one on show are decoded ahead on a background
// thread within a memory budget (prefetch.h); a picture decoded ahead is
// handed to the view as a memory block, so it shows without decoding.  A
// JPEG larger than a fitted window is decoded ahead reduced, as the view
// itself first paints it; the view gets the whole picture from the file
// when a key needs more than the fitted view (zoom, scrolling, pages).
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "orvo/orvoctl.h"
#include "picture_walk.h"
#include "prefetch.h"

namespace orvo::cli {

int runView(int argc, char **argv);

namespace {

constexpr const char *kHelp =
    "Usage: orvo view [OPTION]... FILE|URL...\n"
    "Show pictures in a window through the image view control.  One FILE or\n"
    "folder is shown with the other pictures of its folder, in natural order.\n"
    "\n"
    "  --page N             show page N of a multi-page file\n"
    "  --zoom PCT           show at PCT percent (1 to 10000) of the picture's size\n"
    "  --fit                fit the picture to the window (the default without\n"
    "                       --zoom; with it, PCT percent of the fitted size)\n"
    "  --effect N           the transition effect between files (0 none, 1-4,\n"
    "                       11-14, ..., 71-72)\n"
    "  --interpolation M    nearest (default), bilinear, bspline or cubic\n"
    "  --size WxH           the window's client area (default 800x600)\n"
    "  --cache-mb N         decode the pictures around the one on show ahead,\n"
    "                       in at most N megabytes (default 512; 0: never)\n"
    "  --snapshot OUT.png   render the view of the first file headless into\n"
    "                       OUT.png and exit\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "Keys: + and - zoom in and out; f or 0 fit; PageDown/PageUp or n/p the next\n"
    "and previous page; arrows and the mouse wheel scroll; Space/Backspace the\n"
    "next and previous file; q or Escape quits.\n"
    "\n"
    "Exit status: 0 on success, 1 when the window or a picture could not be\n"
    "shown, 2 for a wrong command line.\n";

constexpr const char *kViewProgId = "ORVOVIEW.ImgViewCtrl.1";
// The view's message that makes a picture first shown reduced whole now
// (WM_USER + 3, wParam 0).
constexpr uint32_t kViewRefinedMessage = 0x0400 + 3;

// Virtual-key codes of the window's key messages.
enum : uintptr_t {
    VK_BACK = 0x08, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
    VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
};
constexpr int32_t kScrollStep = 32;

struct Options {
    std::vector<std::string> files;
    int32_t page = 0;  // 0: not given
    int32_t zoom = 0;  // 0: not given
    bool fit = false;
    int32_t effect = -1;
    int32_t interpolation = 0;
    int32_t width = 800, height = 600;
    int32_t cacheMegabytes = 512;
    std::string snapshot;
};

bool parseInt(const char *text, int32_t low, int32_t high, int32_t &out) {
    const char *end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end && p != text && out >= low && out <= high;
}

bool parseSize(const char *text, int32_t &width, int32_t &height) {
    const char *x = std::strchr(text, 'x');
    if (x == nullptr) return false;
    const std::string w(text, x);
    return parseInt(w.c_str(), 1, 16384, width) && parseInt(x + 1, 1, 16384, height);
}

// A usage error for an option value.
int refused(const char *option, const char *value, const char *expected) {
    return usageError("view", std::string(option) + " '" + value + "' is not " + expected);
}

// InterpolationConstants by name; 0 for none.
int32_t interpolationCode(std::string_view name) {
    if (name == "nearest") return 1;
    if (name == "bilinear") return 2;
    if (name == "bspline") return 3;
    if (name == "cubic") return 4;
    return 0;
}

orvoctl_variant i4(int32_t value) {
    orvoctl_variant v{};
    v.type = ORVOCTL_VT_I4;
    v.value.i4 = value;
    return v;
}

orvoctl_variant boolean(bool value) {
    orvoctl_variant v{};
    v.type = ORVOCTL_VT_BOOL;
    v.value.b = value;
    return v;
}

class Viewer {
public:
    explicit Viewer(Options options) : options_(std::move(options)) {}
    ~Viewer() { orvoctl_shutdown(); }

    int run() {
        const bool headless = !options_.snapshot.empty();
        int code = orvoctl_init(ORVOCTL_VERSION, headless ? 0 : ORVOCTL_INIT_REAL_CLOCK | ORVOCTL_INIT_DISPLAY);
        if (code != ORVOCTL_OK) {
            reportError("view", orvoctl_error_text(code));
            return kFailure;
        }
        code = orvoctl_host_create(options_.width, options_.height, "orvo view", headless ? 0 : ORVOCTL_HOST_SHOW,
                                   &host_);
        if (code == ORVOCTL_OK) code = orvoctl_control_create(host_, kViewProgId, 0, 0, 0, 0, 0, &view_);
        if (code != ORVOCTL_OK) {
            reportError("view", std::string("the image view control: ") + orvoctl_error_text(code));
            return kFailure;
        }
        orvoctl_set_event_callback(view_, onEvent, this);
        orvoctl_host_set_input(host_, onInput, this);

        put("ScrollBar", boolean(true));
        if (options_.interpolation > 0) put("Interpolation", i4(options_.interpolation));
        put("Stretch", boolean(options_.fit || options_.zoom == 0));
        if (options_.zoom > 0) put("Zoom", i4(options_.zoom));
        if (options_.files.size() == 1 && !isUrl(options_.files[0])) {
            walk_ = std::make_unique<PictureWalk>(options_.files[0]);
            if (!walk_->start()) {
                reportError(options_.files[0], "no picture to show");
                return kFailure;
            }
            // The picture first listed is the one on show: the end of the
            // listing leaves it there.
            walk_->hold();
        }
        if (!headless && options_.cacheMegabytes > 0)
            prefetch_ = std::make_unique<Prefetcher>(
                options_.zoom == 0 ? pictureBlockDecoder(options_.width, options_.height) : pictureBlockDecoder(),
                static_cast<size_t>(options_.cacheMegabytes) << 20);
        const bool loaded = walk_ ? open(walk_->current()) : openListed(0);
        if (options_.page > 0) put("Page", i4(options_.page));
        // The effect is for changes of file, not the first picture.
        if (options_.effect >= 0) put("Effect", i4(options_.effect));

        if (headless) {
            if (!loaded) return kFailure;
            // A download finishes in real time; the view is complete at 4.
            for (int i = 0; i < 600 && readyState() == 1; ++i) orvoctl_advance(100);
            if (failed_) return kFailure;
            // A big JPEG is painted first from a reduced decode while the
            // whole one runs in the background: the snapshot waits for it.
            orvoctl_send_message(view_, kViewRefinedMessage, 0, 0, nullptr);
            if ((code = orvoctl_snapshot_png(view_, options_.snapshot.c_str())) != ORVOCTL_OK) {
                reportError(options_.snapshot, std::string(orvoctl_error_text(code)) +
                                                   (errno ? std::string(": ") + std::strerror(errno) : ""));
                return kFailure;
            }
            return kSuccess;
        }
        updateTitle();
        code = orvoctl_run();
        return code == ORVOCTL_OK || code == ORVOCTL_E_QUIT ? kSuccess : kFailure;
    }

private:
    bool put(const char *name, orvoctl_variant value) {
        orvoctl_exception error{};
        if (orvoctl_put(view_, name, &value, &error) == ORVOCTL_OK) return true;
        reportError(name, error.description);
        return false;
    }

    int32_t get(const char *name) {
        orvoctl_variant value{};
        orvoctl_exception error{};
        int32_t out = 0;
        if (orvoctl_get(view_, name, nullptr, 0, &value, &error) == ORVOCTL_OK) {
            if (value.type == ORVOCTL_VT_I2) out = value.value.i2;
            else if (value.type == ORVOCTL_VT_I4) out = value.value.i4;
            else if (value.type == ORVOCTL_VT_BOOL) out = value.value.b ? 1 : 0;
        }
        orvoctl_variant_clear(&value);
        return out;
    }

    int32_t readyState() { return get("ReadyState"); }

    static bool isUrl(const std::string &name) { return name.find("://") != std::string::npos; }

    bool openListed(size_t index) {
        current_ = index;
        return open(options_.files[index]);
    }

    // Shows `path`: from its block when it was decoded ahead, else through
    // FileName; then asks for the pictures around it.
    bool open(const std::string &path) {
        shown_ = path;
        reduced_ = nullptr;
        orvoctl_exception error{};
        int code = ORVOCTL_OK;
        const auto ahead = prefetch_ ? std::dynamic_pointer_cast<const PrefetchedBlock>(prefetch_->ready(path))
                                     : nullptr;
        if (ahead != nullptr) {
            orvoctl_variant args[2] = {};
            args[0].type = ORVOCTL_VT_HANDLE;
            args[0].value.handle = reinterpret_cast<intptr_t>(ahead->block());
            args[1].type = ORVOCTL_VT_I4;
            args[1].value.i4 = static_cast<int32_t>(ahead->bytes());
            orvoctl_variant shown{};
            code = orvoctl_call(view_, "SetMemHandle", args, 2, &shown, &error);
            orvoctl_variant_clear(&shown);
            if (ahead->reduction() > 1) reduced_ = ahead;
        } else {
            orvoctl_variant name{};
            name.type = ORVOCTL_VT_BSTR;
            name.value.text = path.c_str();
            code = orvoctl_put(view_, "FileName", &name, &error);
        }
        decodeAhead();
        if (code != ORVOCTL_OK) {
            reportError(path, error.description);
            failed_ = true;
            return false;
        }
        return true;
    }

    // The next picture first (Space is the usual way on), the one on show,
    // the previous, then the one after next.
    void decodeAhead() {
        if (!prefetch_) return;
        std::vector<std::string> wanted;
        std::vector<std::string> after, before;
        if (walk_) {
            after = walk_->following(2);
            before = walk_->preceding(1);
        } else {
            for (size_t i = current_ + 1; i < options_.files.size() && after.size() < 2; ++i)
                if (!isUrl(options_.files[i])) after.push_back(options_.files[i]);
            if (current_ > 0 && !isUrl(options_.files[current_ - 1])) before.push_back(options_.files[current_ - 1]);
        }
        if (!after.empty()) wanted.push_back(after[0]);
        if (!isUrl(shown_)) wanted.push_back(shown_);
        if (!before.empty()) wanted.push_back(before[0]);
        if (after.size() > 1) wanted.push_back(after[1]);
        prefetch_->want(wanted);
    }

    // The view gets the whole picture of one shown reduced.
    void needWhole() {
        if (reduced_ == nullptr) return;
        reduced_ = nullptr;
        orvoctl_variant name{};
        name.type = ORVOCTL_VT_BSTR;
        name.value.text = shown_.c_str();
        orvoctl_exception error{};
        if (orvoctl_put(view_, "FileName", &name, &error) != ORVOCTL_OK) reportError(shown_, error.description);
    }

    int32_t imageWidth() { return reduced_ ? reduced_->width() : get("ImageWidth"); }
    int32_t imageHeight() { return reduced_ ? reduced_->height() : get("ImageHeight"); }

    void updateTitle() {
        const std::string &file = shown_;
        const std::string_view base = std::string_view(file).substr(file.find_last_of('/') + 1);
        std::string title = std::string(base) + " - page " + std::to_string(get("Page")) + "/" +
                            std::to_string(get("TotalPage")) + " - " + std::to_string(imageWidth()) + "x" +
                            std::to_string(imageHeight()) + " - ";
        title += get("Stretch") ? "fit " + std::to_string(get("Zoom")) + "%" : std::to_string(get("Zoom")) + "%";
        orvoctl_host_set_title(host_, title.c_str());
    }

    void zoom(bool in) {
        needWhole();
        const int32_t now = get("Zoom");
        const int32_t next = in ? std::max(now + 1, now * 5 / 4) : std::min(now - 1, now * 4 / 5);
        put("Zoom", i4(std::clamp(next, 1, 10000)));
    }

    void scroll(const char *position, int32_t by) {
        needWhole();
        put(position, i4(std::max(0, get(position) + by)));
    }

    void page(int32_t by) {
        needWhole();
        const int32_t total = get("TotalPage"), now = get("Page");
        const int32_t next = std::clamp(now + by, 1, std::max(total, 1));
        if (next != now) put("Page", i4(next));
    }

    void file(int by) {
        if (walk_) {
            if (by > 0 ? walk_->next() : walk_->previous()) open(walk_->current());
            return;
        }
        const long next = static_cast<long>(current_) + by;
        if (next < 0 || next >= static_cast<long>(options_.files.size())) return;
        openListed(static_cast<size_t>(next));
    }

    // True when the key was one of the viewer's.
    bool key(uint32_t message, uintptr_t code) {
        if (message == ORVOCTL_MSG_CHAR) {
            switch (code) {
            case '+':
            case '=': zoom(true); return true;
            case '-': zoom(false); return true;
            default: return false;
            }
        }
        if (message != ORVOCTL_MSG_KEYDOWN) return false;
        switch (code) {
        case 'F':
        case '0':
            put("Stretch", boolean(true));
            put("Zoom", i4(100));
            put("HorzScrollPos", i4(0));
            put("VertScrollPos", i4(0));
            return true;
        case VK_NEXT:
        case 'N': page(1); return true;
        case VK_PRIOR:
        case 'P': page(-1); return true;
        case VK_LEFT: scroll("HorzScrollPos", -kScrollStep); return true;
        case VK_RIGHT: scroll("HorzScrollPos", kScrollStep); return true;
        case VK_UP: scroll("VertScrollPos", -kScrollStep); return true;
        case VK_DOWN: scroll("VertScrollPos", kScrollStep); return true;
        case VK_SPACE: file(1); return true;
        case VK_BACK: file(-1); return true;
        case 'Q':
        case VK_ESCAPE: orvoctl_quit(); return true;
        default: return false;
        }
    }

    static int onInput(void *user, orvoctl_host, uint32_t message, uintptr_t wparam, intptr_t) {
        auto *self = static_cast<Viewer *>(user);
        if (message == ORVOCTL_MSG_MOUSEWHEEL) {
            const auto delta = static_cast<int16_t>((wparam >> 16) & 0xFFFF);
            self->scroll("VertScrollPos", -delta * kScrollStep / 120);
        } else if (!self->key(message, wparam)) {
            return 0;
        }
        self->updateTitle();
        return 1;
    }

    static void onEvent(void *user, orvoctl_control, int32_t, const char *name, orvoctl_variant *args, size_t count) {
        auto *self = static_cast<Viewer *>(user);
        if (std::strcmp(name, "Error") == 0 && count >= 2) {
            const orvoctl_variant &text = args[1].type == ORVOCTL_VT_BYREF ? *args[1].value.ref : args[1];
            reportError(self->shown_, text.type == ORVOCTL_VT_BSTR ? text.value.text : "");
            self->failed_ = true;
            // Shown here: no message box.
            if (count >= 7 && args[6].type == ORVOCTL_VT_BYREF) *args[6].value.ref = boolean(true);
        } else if (std::strcmp(name, "ReadyStateChange") == 0 && count == 1 && args[0].type == ORVOCTL_VT_I4 &&
                   args[0].value.i4 == 4 && self->options_.snapshot.empty()) {
            // A load is complete (a download ends inside the loop).
            self->updateTitle();
        }
    }

    Options options_;
    std::unique_ptr<PictureWalk> walk_;  // one FILE or folder given
    std::unique_ptr<Prefetcher> prefetch_;
    std::string shown_;  // the path on show
    std::shared_ptr<const PrefetchedBlock> reduced_;  // what the view shows, when reduced
    orvoctl_host host_ = 0;
    orvoctl_control view_ = 0;
    size_t current_ = 0;
    bool failed_ = false;
};

}  // namespace

int runView(int argc, char **argv) {
    static const option kOptions[] = {
        {"page", required_argument, nullptr, 'p'},
        {"zoom", required_argument, nullptr, 'z'},
        {"fit", no_argument, nullptr, 'f'},
        {"effect", required_argument, nullptr, 'e'},
        {"interpolation", required_argument, nullptr, 'i'},
        {"size", required_argument, nullptr, 's'},
        {"snapshot", required_argument, nullptr, 'o'},
        {"cache-mb", required_argument, nullptr, 'c'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'p':
            if (!parseInt(optarg, 1, 32767, options.page)) return refused("--page", optarg, "a page from 1");
            break;
        case 'z':
            if (!parseInt(optarg, 1, 10000, options.zoom)) return refused("--zoom", optarg, "1 to 10000");
            break;
        case 'f': options.fit = true; break;
        case 'e':
            if (!parseInt(optarg, 0, 72, options.effect)) return refused("--effect", optarg, "an effect number");
            break;
        case 'i':
            options.interpolation = interpolationCode(optarg);
            if (options.interpolation == 0)
                return refused("--interpolation", optarg, "nearest, bilinear, bspline or cubic");
            break;
        case 's':
            if (!parseSize(optarg, options.width, options.height)) return refused("--size", optarg, "WxH");
            break;
        case 'o': options.snapshot = optarg; break;
        case 'c':
            if (!parseInt(optarg, 0, 1 << 20, options.cacheMegabytes))
                return refused("--cache-mb", optarg, "a number of megabytes");
            break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("view", argv, c);
        }
    }
    if (optind >= argc) return usageError("view", "no FILE or URL given");
    for (int i = optind; i < argc; ++i) options.files.emplace_back(argv[i]);
    Viewer viewer(std::move(options));
    return viewer.run();
}

}  // namespace orvo::cli
