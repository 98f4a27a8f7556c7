// `orvo show FILE|URL|DIR|LIST.m3u...`: a slide show and media player in
// one real window hosting the multimedia play control (ORVOSHOW) through
// liborvoctl.  Each item plays as its content says: a picture stays for
// --delay seconds (or its playlist duration) and gives way with --effect;
// a sound or movie plays to its end.
//
// - Items: files and URLs as given; a folder through a walk of its pictures,
//   sounds and movies, on the first before the folder is listed
//   (tools/picture_walk.h);
//   an M3U playlist's entries (tools/show_playlist.h).
// - Pictures (by their names, local files) are decoded on background
//   threads (tools/prefetch.h) into packed bitmaps, a JPEG at the
//   reduction that still covers the window: the one due now first, then
//   those around it.  The control takes a decoded picture over whole with
//   its picture message, so a change to a picture decoded ahead costs no
//   decode and its transition starts on time.  Anything else (sounds,
//   movies, URLs, a file the decoder refuses) goes through FileName, and
//   the control decides what it is.
// - The loop runs the control's message loop on the real clock in short
//   spans, never past the due time of the next change.  Keys: next, previous,
//   pause, quit.  Standard output lists each item as it starts ("show
//   PATH"), and "end" when the list is done.
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "controls/common/media_format_detector.h"
#include "orvo/orvocore.h"
#include "orvo/orvoctl.h"
#include "picture_walk.h"
#include "prefetch.h"
#include "show_playlist.h"

namespace orvo::cli {

int runShow(int argc, char **argv);

namespace {

constexpr const char *kHelp =
    "Usage: orvo show [OPTION]... FILE|URL|DIR|LIST.m3u...\n"
    "Play pictures, sounds and movies one after another in a window through the\n"
    "multimedia play control: a picture for the delay, a sound or movie to its end.\n"
    "A folder plays its pictures, sounds and movies in name order (the first\n"
    "at once, before the folder is listed); an M3U\n"
    "playlist its entries, an #EXTINF duration replacing the delay of its entry.\n"
    "\n"
    "  --delay SECONDS      how long a picture stays (default 5; fractions allowed)\n"
    "  --effect N           the transition effect between pictures (0 none, 1-4,\n"
    "                       11-14, ..., 61-64, 71-72)\n"
    "  --loop               start again after the last item\n"
    "  --size WxH           the window's client area (default 800x600)\n"
    "  --measure            time the changes instead of showing them: no window\n"
    "                       (a headless one of --size), sounds and movies give way\n"
    "                       as soon as they play, and each \"show\" line adds\n"
    "                       load-ms (the request to the first paint) and late-ms\n"
    "                       (the due time to the first paint of a picture), or\n"
    "                       says \"failed\"\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "Keys: Space, Right or PageDown the next item; Backspace, Left or PageUp the\n"
    "previous one; p pauses and goes on; q or Escape quits.  Each item is printed\n"
    "on standard output as it starts (\"show PATH\"), and \"end\" after the last.\n"
    "\n"
    "Exit status: 0 when every item played, 1 when one could not be shown or the\n"
    "window could not be made, 2 for a wrong command line.\n";

constexpr const char *kShowProgId = "ORVOSHOW.ORVOSHOWCtrl.1";
// The control's message taking a decoded picture (WM_USER + 4).
constexpr uint32_t kShowPictureMessage = 0x0400 + 4;
// The control's message turning the sound out of the speakers on (WM_USER + 5).
constexpr uint32_t kSoundOutputMessage = 0x0400 + 5;
constexpr uint32_t kLongestSpanMs = 50;
constexpr size_t kAhead = 2;   // pictures decoded ahead
constexpr size_t kBehind = 1;  // and kept behind

enum : uintptr_t {
    VK_BACK = 0x08, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
    VK_LEFT = 0x25, VK_RIGHT = 0x27,
};

struct Options {
    std::vector<std::string> inputs;
    int64_t delayMs = 5000;
    int32_t effect = 0;
    bool loop = false;
    bool measure = false;
    int32_t width = 800, height = 600;
};

bool parseInt(const char *text, int32_t low, int32_t high, int32_t &out) {
    const char *end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end && p != text && out >= low && out <= high;
}

bool parseSeconds(const char *text, int64_t &ms) {
    const char *end = text + std::strlen(text);
    double seconds = 0;
    auto [p, ec] = std::from_chars(text, end, seconds);
    if (ec != std::errc() || p != end || p == text || !(seconds >= 0) || seconds > 86400.0) return false;
    ms = static_cast<int64_t>(std::llround(seconds * 1000.0));
    return true;
}

int refused(const char *option, const char *value, const char *expected) {
    return usageError("show", std::string(option) + " '" + value + "' is not " + expected);
}

orvoctl_variant i4(int32_t value) {
    orvoctl_variant v{};
    v.type = ORVOCTL_VT_I4;
    v.value.i4 = value;
    return v;
}

// A decoded picture that the control takes over once (the prefetcher
// frees it when nobody took it).
class TakeableBitmap final : public Prefetched {
public:
    TakeableBitmap(HGLOBAL block, int32_t mediaFormat)
        : block_(block), bytes_(GlobalSize(block)), mediaFormat_(mediaFormat) {}
    ~TakeableBitmap() override {
        if (block_ != nullptr) GlobalFree(block_);
    }
    size_t bytes() const override { return bytes_; }
    int32_t mediaFormat() const { return mediaFormat_; }
    // The block, now the caller's; null when already taken.
    HGLOBAL take() const {
        std::lock_guard lock(mutex_);
        HGLOBAL block = block_;
        block_ = nullptr;
        return block;
    }

private:
    mutable std::mutex mutex_;
    mutable HGLOBAL block_;
    size_t bytes_;
    int32_t mediaFormat_;
};

// The core's format argument of a detected picture format; 0 for none.
int32_t coreFormatOf(int32_t mediaFormat) {
    switch (mediaFormat) {
    case controls::zplFileBMP: return CMI_FORMAT_BMP;
    case controls::zplFileTIFF: return CMI_FORMAT_TIFF;
    case controls::zplFileJPEG: return CMI_FORMAT_JPEG;
    case controls::zplFilePCX: return CMI_FORMAT_PCX;
    case controls::zplFilePNG: return CMI_FORMAT_PNG;
    case controls::zplFileSIA: return CMI_FORMAT_SIA;
    default: return 0;
    }
}

// Pictures decoded the control's way: recognised by content as the
// control does (anything it would refuse is left to it), the first page
// read into a packed bitmap; a JPEG larger than the view at the reduction
// that still covers the view (it is decoded faster, and painted from less).
PrefetchDecoder bitmapDecoder(int32_t viewWidth, int32_t viewHeight) {
    PrefetchDecoder decoder = pictureBlockDecoder(viewWidth, viewHeight);  // its size estimates
    decoder.decode = [viewWidth, viewHeight](const std::string &path) -> std::shared_ptr<const Prefetched> {
        controls::MediaFormatDetector detector;
        if (!detector.DetectFile(path.c_str()) || detector.kind() != controls::zplMediaImage) return nullptr;
        const int32_t format = coreFormatOf(detector.format());
        if (format == 0) return nullptr;
        int32_t status = 0;
        int32_t reduction = 1;
        if (format == CMI_FORMAT_JPEG) {
            int32_t width = 0, height = 0;
            CmiAttribute values[] = {{"xDimension", reinterpret_cast<intptr_t>(&width)},
                                     {"yDimension", reinterpret_cast<intptr_t>(&height)}};
            CmiInquireValues(path.c_str(), 1, 0, format, values, 2, &status);
            if (status == 0) reduction = coveringReduction(width, height, viewWidth, viewHeight);
            status = 0;
        }
        // Working pictures stay in memory.
        const CmiAttribute options[] = {{"scaleDenominator", reduction}, {"repository", CMI_REPOSITORY_MEMORY}};
        HGLOBAL bitmap = nullptr;
        if (CmiReadAndParse(path.c_str(), &bitmap, 1, format, 0, options, 2, &status) != 1 || bitmap == nullptr)
            return nullptr;
        return std::make_shared<TakeableBitmap>(bitmap, detector.format());
    };
    return decoder;
}

// The items in play order: plain items, and folders walked as they list.
class Sequence {
public:
    // False (reported) when an input cannot be used at all.
    bool add(const std::string &input) {
        if (isUrl(input)) {
            sources_.push_back({ShowItem{input, -1}, nullptr});
            return true;
        }
        struct stat info;
        if (::stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            auto walk = std::make_unique<PictureWalk>(
                input, listFolder, [](std::string_view name) { return isPictureName(name) || isMediaName(name); });
            if (!walk->start()) {
                reportError(input, "no picture, sound or movie in the folder");
                return false;
            }
            sources_.push_back({ShowItem{input, -1}, std::move(walk)});
            return true;
        }
        if (isPlaylistName(input)) {
            std::vector<ShowItem> items;
            if (!readM3u(input, items)) {
                reportError(input, std::strerror(errno));
                return false;
            }
            for (ShowItem &item : items) sources_.push_back({std::move(item), nullptr});
            return true;
        }
        sources_.push_back({ShowItem{input, -1}, nullptr});
        return true;
    }
    bool empty() const { return sources_.empty(); }

    std::string current() const { return locationOf(index_); }
    // Keeps a folder on the picture on show when its listing ends.
    void hold() {
        if (PictureWalk *walk = sources_[index_].walk.get()) walk->hold();
    }
    int64_t durationMs(int64_t fallback) const {
        const int64_t d = sources_[index_].item.durationMs;
        return d >= 0 ? d : fallback;
    }
    // `wrapped` is set when the list starts again.
    bool next(bool loop, bool &wrapped) {
        wrapped = false;
        if (PictureWalk *walk = sources_[index_].walk.get(); walk != nullptr && walk->next()) return true;
        if (index_ + 1 < sources_.size()) return enter(index_ + 1, true);
        if (!loop) return false;
        wrapped = true;
        return enter(0, true);
    }
    bool previous() {
        if (PictureWalk *walk = sources_[index_].walk.get(); walk != nullptr && walk->previous()) return true;
        return index_ > 0 ? enter(index_ - 1, false) : false;
    }
    // The local paths to decode around the current item, nearest first.
    std::vector<std::string> around() const {
        std::vector<std::string> out;
        const Source &here = sources_[index_];
        if (here.walk) {
            for (std::string &p : here.walk->following(kAhead)) out.push_back(std::move(p));
            for (std::string &p : here.walk->preceding(kBehind)) out.push_back(std::move(p));
        }
        for (size_t i = index_ + 1; i < sources_.size() && out.size() < kAhead + kBehind; ++i)
            if (!sources_[i].walk) out.push_back(sources_[i].item.location);
        if (index_ > 0 && !sources_[index_ - 1].walk) out.push_back(sources_[index_ - 1].item.location);
        // Pictures by their names (a file named otherwise is left to the
        // control), local ones only.
        std::erase_if(out, [](const std::string &p) { return isUrl(p) || !isPictureName(p); });
        return out;
    }

private:
    struct Source {
        ShowItem item;
        std::unique_ptr<PictureWalk> walk;
    };
    std::string locationOf(size_t i) const {
        return sources_[i].walk ? sources_[i].walk->current() : sources_[i].item.location;
    }
    // A folder is entered at its first picture going forward, at its last
    // going back.
    bool enter(size_t index, bool forward) {
        index_ = index;
        if (PictureWalk *walk = sources_[index_].walk.get()) {
            if (forward) while (walk->previous()) {}
            else while (walk->next()) {}
        }
        return true;
    }

    std::vector<Source> sources_;
    size_t index_ = 0;
};

class Show {
public:
    explicit Show(Options options) : options_(std::move(options)) {}
    ~Show() {
        prefetcher_.reset();
        orvoctl_shutdown();
    }

    int run() {
        for (const std::string &input : options_.inputs)
            if (!sequence_.add(input)) failed_ = true;
        if (sequence_.empty()) return 1;
        const bool shown = !options_.measure;
        int code = orvoctl_init(ORVOCTL_VERSION, ORVOCTL_INIT_REAL_CLOCK | (shown ? ORVOCTL_INIT_DISPLAY : 0));
        if (code != ORVOCTL_OK) {
            reportError("show", orvoctl_error_text(code));
            return 1;
        }
        code = orvoctl_host_create(options_.width, options_.height, "orvo show", shown ? ORVOCTL_HOST_SHOW : 0, &host_);
        if (code == ORVOCTL_OK) code = orvoctl_control_create(host_, kShowProgId, 0, 0, 0, 0, 0, &show_);
        if (code != ORVOCTL_OK) {
            reportError("show", std::string("the multimedia play control: ") + orvoctl_error_text(code));
            return 1;
        }
        orvoctl_set_event_callback(show_, onEvent, this);
        orvoctl_host_set_input(host_, onInput, this);
        put("ViewStyle", i4(1));  // pictures and movies fit the window
        // Sounds and movies out of the speakers (not while measuring).
        if (shown) orvoctl_send_message(show_, kSoundOutputMessage, 1, 0, nullptr);
        put("Effect", i4(options_.effect));
        prefetcher_ = std::make_unique<Prefetcher>(bitmapDecoder(options_.width, options_.height), Prefetcher::kDefaultBudget);

        start();
        while (!quit_) {
            if (downloaded_) {
                downloaded_ = false;
                orvoctl_advance(0);  // the control's load of the download
                begin();
            }
            const uint64_t now = clockMs();
            if (advance_ != 0 || (!paused_ && dueAt_ != 0 && now >= dueAt_)) {
                const int by = advance_ != 0 ? advance_ : 1;
                dueWas_ = advance_ != 0 ? 0 : dueAt_;
                advance_ = 0;
                if (!move(by)) break;
                continue;
            }
            uint64_t span = kLongestSpanMs;
            if (!paused_ && dueAt_ != 0) span = std::clamp<uint64_t>(dueAt_ - now, 1, kLongestSpanMs);
            if (orvoctl_advance(static_cast<uint32_t>(span)) == ORVOCTL_E_QUIT) return failed_ ? 1 : 0;
        }
        if (!quit_) {
            std::printf("end\n");
            std::fflush(stdout);
        }
        return failed_ ? 1 : 0;
    }

private:
    uint64_t clockMs() const {
        uint64_t ms = 0;
        orvoctl_now(&ms);
        return ms;
    }

    bool put(const char *name, orvoctl_variant value) {
        orvoctl_exception error{};
        if (orvoctl_put(show_, name, &value, &error) == ORVOCTL_OK) return true;
        reportError(name, error.description);
        return false;
    }
    int32_t get(const char *name) {
        orvoctl_variant value{};
        int32_t out = 0;
        if (orvoctl_get(show_, name, nullptr, 0, &value, nullptr) == ORVOCTL_OK)
            out = value.type == ORVOCTL_VT_I2 ? value.value.i2 : value.type == ORVOCTL_VT_I4 ? value.value.i4 : 0;
        orvoctl_variant_clear(&value);
        return out;
    }
    bool call(const char *name) {
        orvoctl_variant result{};
        const bool ok = orvoctl_call(show_, name, nullptr, 0, &result, nullptr) == ORVOCTL_OK && result.value.b;
        orvoctl_variant_clear(&result);
        return ok;
    }

    // Moves `by` items; false at the end of the list.
    bool move(int by) {
        bool wrapped = false;
        const bool moved = by > 0 ? sequence_.next(options_.loop, wrapped) : sequence_.previous();
        if (!moved && by > 0) return false;
        if (wrapped) {
            // A whole round in which nothing could be shown ends the loop.
            if (!shownThisRound_) return false;
            shownThisRound_ = false;
        }
        start();
        return true;
    }

    // Shows or plays the current item.
    void start() {
        sequence_.hold();
        const std::string path = sequence_.current();
        dueAt_ = 0;
        paused_ = false;
        itemFailed_ = false;
        downloading_ = downloaded_ = false;  // a download left behind ends unheard
        const uint64_t requested = clockMs();
        if (!options_.measure) {
            std::printf("show %s\n", path.c_str());
            std::fflush(stdout);
        }
        const std::string_view base = std::string_view(path).substr(path.find_last_of('/') + 1);
        orvoctl_host_set_title(host_, (std::string(base) + " - orvo show").c_str());

        bool shown = false;
        if (!isUrl(path) && isPictureName(path)) {
            // A picture not decoded ahead yet is decoded now, the same way
            // (nearest first, so before those around it).
            std::vector<std::string> wanted{path};
            for (std::string &p : sequence_.around()) wanted.push_back(std::move(p));
            prefetcher_->want(wanted);
            shown = showPrefetched(path);
        }
        if (!shown) {
            orvoctl_variant name{};
            name.type = ORVOCTL_VT_BSTR;
            name.value.text = path.c_str();
            orvoctl_exception error{};
            if (orvoctl_put(show_, "FileName", &name, &error) != ORVOCTL_OK) itemFailed(path, error.description);
        }
        prefetcher_->want(sequence_.around());
        if (itemFailed_) {
            if (options_.measure) std::printf("show %s failed\n", path.c_str());
            return;
        }
        // A download ends in the loop; what arrived starts there.
        if (get("ReadyState") == 1) {
            downloading_ = true;
            return;
        }
        begin();
        if (options_.measure) {
            // What the change cost, up to the first paint of the new medium.
            orvoctl_advance(0);  // the pending paint
            const uint64_t painted = clockMs();
            std::printf("show %s load-ms %llu", path.c_str(), static_cast<unsigned long long>(painted - requested));
            if (dueWas_ != 0 && get("MediaType") == 1)
                std::printf(" late-ms %lld", static_cast<long long>(painted) - static_cast<long long>(dueWas_));
            std::printf("\n");
            std::fflush(stdout);
            dueWas_ = 0;
            if (get("MediaType") != 1) advance_ = 1;
        }
    }

    bool showPrefetched(const std::string &path) {
        std::shared_ptr<const Prefetched> decoded = prefetcher_->ready(path);
        if (!decoded) decoded = prefetcher_->wait(path);
        const auto *bitmap = dynamic_cast<const TakeableBitmap *>(decoded.get());
        if (bitmap == nullptr) return false;
        const HGLOBAL block = bitmap->take();
        if (block == nullptr) return false;
        // The picture is the control's now: should the list come back to
        // the same file, it is decoded afresh (the wanted list set after
        // this asks for it again).
        std::vector<std::string> others = sequence_.around();
        std::erase(others, path);
        prefetcher_->want(others);
        intptr_t answer = 0;
        orvoctl_send_message(show_, kShowPictureMessage, reinterpret_cast<uintptr_t>(block), bitmap->mediaFormat(),
                             &answer);
        return answer == 1;
    }

    // The loaded item begins: a picture's time runs, a sound or movie plays.
    void begin() {
        const int32_t type = get("MediaType");
        if (type == 1) {
            dueAt_ = clockMs() + static_cast<uint64_t>(sequence_.durationMs(options_.delayMs));
            shownThisRound_ = true;
        } else if (type == 2 || type == 3) {
            if (!call("Play")) itemFailed(sequence_.current(), "cannot be played");
            else shownThisRound_ = true;
        } else {
            itemFailed(sequence_.current(), "nothing to show");
        }
    }

    void itemFailed(const std::string &path, const char *why) {
        reportError(path, why);
        failed_ = true;
        itemFailed_ = true;
        advance_ = 1;
    }

    void togglePause() {
        const int32_t type = get("MediaType");
        if (type == 2 || type == 3) {
            paused_ ? call("Play") : call("Pause");
            paused_ = !paused_;
        } else if (type == 1) {
            // The picture's time left is kept while paused.
            const uint64_t now = clockMs();
            if (!paused_) remainingMs_ = dueAt_ > now ? dueAt_ - now : 0;
            else dueAt_ = now + remainingMs_;
            paused_ = !paused_;
        }
    }

    bool key(uintptr_t code) {
        switch (code) {
        case VK_SPACE:
        case VK_RIGHT:
        case VK_NEXT: advance_ = 1; return true;
        case VK_BACK:
        case VK_LEFT:
        case VK_PRIOR: advance_ = -1; return true;
        case 'P': togglePause(); return true;
        case 'Q':
        case VK_ESCAPE:
            quit_ = true;
            orvoctl_quit();
            return true;
        default: return false;
        }
    }

    static int onInput(void *user, orvoctl_host, uint32_t message, uintptr_t wparam, intptr_t) {
        auto *self = static_cast<Show *>(user);
        if (message == ORVOCTL_MSG_CLOSE) {
            self->quit_ = true;
            return 0;
        }
        return message == ORVOCTL_MSG_KEYDOWN && self->key(wparam) ? 1 : 0;
    }

    static void onEvent(void *user, orvoctl_control, int32_t, const char *name, orvoctl_variant *args, size_t count) {
        auto *self = static_cast<Show *>(user);
        if (std::strcmp(name, "Notify") == 0 && count == 1 && args[0].value.i2 == 4) {
            // The end of a sound or movie: the next item (from the loop, not
            // from inside the control's call).
            if (self->advance_ == 0) self->advance_ = 1;
        } else if (std::strcmp(name, "Error") == 0 && count >= 7) {
            const orvoctl_variant &text = args[1].type == ORVOCTL_VT_BYREF ? *args[1].value.ref : args[1];
            self->itemFailed(self->sequence_.current(), text.type == ORVOCTL_VT_BSTR ? text.value.text : "");
            self->downloading_ = false;
            if (args[6].type == ORVOCTL_VT_BYREF) *args[6].value.ref = orvoctl_variant{ORVOCTL_VT_BOOL, {.b = 1}};
        } else if (std::strcmp(name, "ReadyStateChange") == 0 && count == 1 && args[0].value.i4 == 4 &&
                   self->downloading_) {
            // The control loads what arrived from a message of its own, after
            // this: the item begins in the loop.
            self->downloading_ = false;
            self->downloaded_ = true;
        }
    }

    Options options_;
    Sequence sequence_;
    std::unique_ptr<Prefetcher> prefetcher_;
    orvoctl_host host_ = 0;
    orvoctl_control show_ = 0;
    uint64_t dueAt_ = 0;        // when the picture on show gives way (0: at its end)
    uint64_t remainingMs_ = 0;  // its time left while paused
    uint64_t dueWas_ = 0;       // the due time of the change under way (0: asked for)
    int advance_ = 0;           // items to move by, asked for since the last turn
    bool paused_ = false;
    bool quit_ = false;
    bool downloading_ = false;
    bool downloaded_ = false;
    bool shownThisRound_ = false;  // an item began since the list last started
    bool itemFailed_ = false;
    bool failed_ = false;
};

}  // namespace

int runShow(int argc, char **argv) {
    static const option kOptions[] = {
        {"delay", required_argument, nullptr, 'd'}, {"effect", required_argument, nullptr, 'e'},
        {"loop", no_argument, nullptr, 'l'},        {"size", required_argument, nullptr, 's'},
        {"measure", no_argument, nullptr, 'm'},     {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'd':
            if (!parseSeconds(optarg, options.delayMs)) return refused("--delay", optarg, "a number of seconds");
            break;
        case 'e':
            if (!parseInt(optarg, 0, 72, options.effect)) return refused("--effect", optarg, "an effect number");
            break;
        case 'l': options.loop = true; break;
        case 'm': options.measure = true; break;
        case 's': {
            const char *x = std::strchr(optarg, 'x');
            const std::string w = x != nullptr ? std::string(optarg, static_cast<size_t>(x - optarg)) : std::string();
            if (x == nullptr || !parseInt(w.c_str(), 1, 16384, options.width) ||
                !parseInt(x + 1, 1, 16384, options.height))
                return refused("--size", optarg, "WxH");
            break;
        }
        case 'h': std::fputs(kHelp, stdout); return 0;
        default: return refusedOption("show", argv, c);
        }
    }
    if (optind >= argc) return usageError("show", "no FILE, URL, folder or playlist given");
    for (int i = optind; i < argc; ++i) options.inputs.emplace_back(argv[i]);
    Show show(std::move(options));
    return show.run();
}

}  // namespace orvo::cli
