// `orvo play FILE`: plays a sound or movie file through ORVOMOVIE's player
// window in a real window with its control bar and status bar, the sound
// through the machine's audio; or, with --info, prints what the player's
// queries answer, and with --to-wav renders the sound the player opens to a
// WAVE file, faster than real time.
//
// The command is a module of its own (liborvoplay), loaded by `orvo` only
// when this subcommand runs, so the decoders and the audio stack are not
// loaded by the command's other subcommands.
//
// Sound in the window: when the player reports play started (notification
// 1), the device's sound from the current position on is rendered and
// queued on the audio device ten seconds at a time, topped up while it
// plays; any other notification drops what is queued.  The media clock stays the authority on positions and
// ends of play; the sound follows it.
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "libs/movie/mav_play.h"
#include "platform/ctl/ctl.h"
#include "platform/display/display.h"
#include "platform/host/compose.h"
#include "platform/mci/driver.h"
#include "platform/mci/sdl_audio/sdl_audio_sink.h"
#include "platform/mci/sinks.h"

#if ORVO_HAVE_SDL
#include <SDL.h>
#endif

namespace {

using namespace orvo;
using movie::CZPLMAVPlay;
using win::RECT;

constexpr const char *kHelp =
    "Usage: orvo play [OPTION]... FILE\n"
    "Play a WAVE, MIDI, AVI, MPEG or QuickTime file in a window with its control\n"
    "bar and status bar, the sound through the machine's audio.\n"
    "\n"
    "  --count N            play N times (0: until stopped; default 1)\n"
    "  --from POS           start at POS (in the unit)\n"
    "  --to POS             end at POS (0: the end)\n"
    "  --speed X            play at X times the normal speed (0.5 to 2.0)\n"
    "  --unit frames|ms     the unit of positions (sounds always use ms)\n"
    "  --info               print format, length-ms, frames, channels,\n"
    "                       samples-per-second, bits-per-sample, width and height\n"
    "                       as 'name: value' lines, without a window\n"
    "  --to-wav OUT.wav     render the sound of the range (N times) into OUT.wav\n"
    "  --soundfont FILE.sf2 the General MIDI sound font MIDI files play with\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "Keys: Space plays or pauses; s stops; Right and Left step forward and back\n"
    "by a tenth; Up and Down change the speed by a quarter (0.5 to 2.0); q or\n"
    "Escape quits.  The title says \"FILE - Play\", \"- Pause\",\n"
    "\"- Stop\" or \"- End\" as the player does, and each of these is printed on\n"
    "standard output as it happens (play, pause, stop, end, error).\n"
    "\n"
    "Exit status: 0 on success, 1 when the file cannot be played or written,\n"
    "2 for a wrong command line.\n";

constexpr int32_t kNarrowest = 360;  // the narrowest window
constexpr win::UINT_PTR kSoundTimer = 1;

enum : uintptr_t { VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28 };
constexpr double kSpeedStep = 0.25;

struct Options {
    int32_t count = 1;
    int32_t from = 0, to = 0;
    double speed = 1.0;
    int32_t unit = 0;
    bool info = false;
    std::string toWav, soundFont, file;
};

int usage(const char *message) {
    std::fprintf(stderr, "orvo: %s\nTry 'orvo play --help'.\n", message);
    return 2;
}

bool parseInt(const char *text, int32_t &value) {
    char *end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (errno || end == text || *end || parsed < 0 || parsed > 0x7FFFFFFF) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

int fail(const Options &options, const char *what, int32_t error) {
    std::fprintf(stderr, "orvo: %s: %s: error %d\n", options.file.c_str(), what, error);
    return 1;
}

win::LRESULT hiddenProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::DefWindowProc(window, message, wParam, lParam);
}

// Opens the file in a player inside `host`, with the options' settings.
bool openPlayer(CZPLMAVPlay &player, win::HWND host, const Options &options, int32_t viewStyle) {
    RECT client;
    win::GetClientRect(host, &client);
    if (!player.Create(host, client, 1)) return false;
    player.SetViewStyle(viewStyle);
    player.SetUnit(options.unit);
    player.SetPlayCount(options.count);
    player.SetSpeed(options.speed);
    if (!player.SetFileName(options.file)) return false;
    player.SetFrom(options.from);
    player.SetTo(options.to);
    return true;
}

int printInfo(const Options &options) {
    win::RegisterClass("OrvoPlayInfo", hiddenProc);
    win::HWND host = win::CreateWindowEx(0, "OrvoPlayInfo", "", 0, 0, 0, 320, 240, nullptr, 0, nullptr);
    CZPLMAVPlay player;
    Options ms = options;
    ms.unit = 0;
    if (!openPlayer(player, host, ms, 0)) return fail(options, "cannot open", player.GetError());
    // `value` is read after the query has run: the order in which a call's
    // arguments are evaluated is the compiler's choice.
    int32_t value = 0;
    auto line = [&](const char *name, BOOL ok, const int32_t &answer) {
        if (ok) std::printf("%s: %d\n", name, answer);
        else std::printf("%s: - (error %d)\n", name, player.GetError());
    };
    bool movie = player.mediaKind() == 3;
    line("format", player.GetMediaFormat(value), value);
    line("length-ms", player.GetLength(value), value);
    if (movie) {
        player.SetUnit(1);
        line("frames", player.GetLength(value), value);
        player.SetUnit(0);
    }
    line("channels", player.GetChannels(value), value);
    line("samples-per-second", player.GetSamplesPerSecond(value), value);
    line("bits-per-sample", player.GetBitsPerSample(value), value);
    if (movie) {
        line("width", player.GetMovieWidth(value), value);
        line("height", player.GetMovieHeight(value), value);
    }
    player.DestroyWindow();
    win::DestroyWindow(host);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int renderWave(const Options &options) {
    win::RegisterClass("OrvoPlayInfo", hiddenProc);
    win::HWND host = win::CreateWindowEx(0, "OrvoPlayInfo", "", 0, 0, 0, 320, 240, nullptr, 0, nullptr);
    CZPLMAVPlay player;
    if (!openPlayer(player, host, options, 0)) return fail(options, "cannot open", player.GetError());
    movie::CZPLMMciCtrl *device = player.deviceObject();
    int32_t length = 0;
    player.GetLength(length);
    if (options.from > length || options.to > length || (options.to && options.to < options.from))
        return fail(options, "the range lies outside the media", 1001);
    if (options.count == 0) return usage("--to-wav needs a play count of at least 1");
    device->SetSpeed(options.speed);
    mci::WaveFileSink sink(options.toWav);
    for (int32_t play = 0; play < options.count; ++play) {
        mci::MCIERROR result = mci::renderDeviceAudio(device->device(), static_cast<mci::DWORD>(options.from),
                                                      static_cast<mci::DWORD>(options.to), sink);
        if (result == mci::MCIERR_UNSUPPORTED_FUNCTION) return fail(options, "has no sound", 2000);
        if (result) return fail(options, "cannot render the sound", movie::mapMciError(result));
    }
    if (!sink.finish()) {
        std::fprintf(stderr, "orvo: %s: cannot write: %s\n", options.toWav.c_str(), std::strerror(errno));
        return 1;
    }
    player.DestroyWindow();
    win::DestroyWindow(host);
    return 0;
}

// --- the window ---------------------------------------------------------------------

struct Session {
    CZPLMAVPlay player;
    win::HWND host = nullptr;
    std::string name;  // the file's name without its folder
    mci::SdlAudioSink audio;
    bool audioWorks = true;
    bool soundActive = false;
    uint32_t soundRenderedTo = 0, soundEnd = 0;  // ms
    int32_t lastState = 0;
    double speed = 1.0;
    bool soundFromNotify = false;  // the last message started the sound already
};
Session *gSession = nullptr;

// The sound goes out in pieces: the first when playing starts, the next
// whenever less than kSoundAhead is left queued, so that a long medium
// never sits whole in memory.
constexpr uint32_t kSoundPiece = 10000;  // ms
constexpr uint32_t kSoundAhead = 3000;   // ms

void topUpSound(Session &s) {
    movie::CZPLMMciCtrl *device = s.player.deviceObject();
    if (!s.audioWorks || !s.soundActive || !device) return;
    while (s.soundRenderedTo < s.soundEnd && s.audio.queuedMs() < kSoundAhead) {
        uint32_t to = std::min(s.soundEnd, s.soundRenderedTo + kSoundPiece);
        mci::MCIERROR result = mci::renderDeviceAudioMs(device->device(), s.soundRenderedTo, to, s.audio);
        if (result) {
            if (result != mci::MCIERR_UNSUPPORTED_FUNCTION) {
                if (!s.audio.why().empty()) std::fprintf(stderr, "orvo: no sound: %s\n", s.audio.why().c_str());
                else std::fprintf(stderr, "orvo: the sound cannot be rendered: error %d\n", movie::mapMciError(result));
                s.audioWorks = false;
            }
            s.soundActive = false;
            return;
        }
        s.soundRenderedTo = to;
    }
}

void startSound(Session &s) {
    s.audio.clear();
    s.soundActive = false;
    movie::CZPLMMciCtrl *device = s.player.deviceObject();
    if (!s.audioWorks || !device) return;
    uint32_t here = 0, length = 0;
    if (mci::deviceTimesMs(device->device(), here, length)) return;
    s.soundRenderedTo = here;
    s.soundEnd = length;
    s.soundActive = true;
    topUpSound(s);
}

void stopSound(Session &s) {
    s.audio.clear();
    s.soundActive = false;
}

// The display backend names a real window after the window's text when it
// makes it: a new title is given to the real window found by its old one.
void retitle(win::HWND window, const std::string &title) {
    std::string previous = win::GetWindowText(window);
    win::SetWindowText(window, title.c_str());
#if ORVO_HAVE_SDL
    for (uint32_t id = 1; id < 1024; ++id) {
        SDL_Window *shown = SDL_GetWindowFromID(id);
        if (shown != nullptr && previous == SDL_GetWindowTitle(shown)) {
            SDL_SetWindowTitle(shown, title.c_str());
            return;
        }
    }
#endif
}

void onNotify(intptr_t, int32_t code) {
    if (!gSession) return;
    if (code == 1) {
        startSound(*gSession);
        gSession->soundFromNotify = true;
    } else {
        stopSound(*gSession);
    }
    // The title says what the player does ("FILE - Play"), and standard
    // output lists every notification, one word a line.
    static const char *const kWords[] = {"", "Play", "Stop", "Pause", "End", "Error"};
    static const char *const kLines[] = {"", "play", "stop", "pause", "end", "error"};
    if (code >= 1 && code <= 5) {
        std::string title = gSession->name + " - " + kWords[code];
        retitle(gSession->host, title);
        std::printf("%s\n", kLines[code]);
        std::fflush(stdout);
    }
    if (code == 5) std::fprintf(stderr, "orvo: playing failed: error %d\n", gSession->player.GetError());
}

win::LRESULT hostProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    Session *s = gSession;
    switch (message) {
    case win::WM_KEYDOWN:
        if (!s) break;
        switch (wParam) {
        case VK_SPACE: s->player.playState() == 1 ? s->player.Pause() : s->player.Play(); break;
        case 'S': s->player.Stop(); break;
        case VK_RIGHT: s->player.Forward(10); break;
        case VK_LEFT: s->player.Reverse(10); break;
        case VK_UP:
        case VK_DOWN: {
            // What is queued was rendered at the old speed: it is dropped
            // and the sound goes on from here at the new one.
            double speed = std::clamp(s->speed + (wParam == VK_UP ? kSpeedStep : -kSpeedStep), 0.5, 2.0);
            if (speed != s->speed && s->player.SetSpeed(speed)) {
                s->speed = speed;
                if (s->player.playState() == 1) startSound(*s);
            }
            break;
        }
        case 'Q':
        case VK_ESCAPE: win::DestroyWindow(window); break;
        }
        return 0;
    case win::WM_SIZE:
        if (s && s->player.GetSafeHwnd() && s->player.viewStyle() != 3)
            win::MoveWindow(s->player.GetSafeHwnd(), 0, 0, win::LOWORD(static_cast<uintptr_t>(lParam)),
                            win::HIWORD(static_cast<uintptr_t>(lParam)), 1);
        return 0;
    case win::WM_TIMER:
        if (s && wParam == kSoundTimer) topUpSound(*s);
        return 0;
    case win::WM_DESTROY:
        win::PostQuitMessage(0);
        return 0;
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

// The backend posts mouse messages to the top-level window: hand those over
// a bar to the bar under the pointer, in its own coordinates.
void routeMouse(win::MSG &msg, win::HWND host) {
    if (msg.hwnd != host || msg.message < 0x0200 || msg.message > 0x0209 || msg.message == 0x020A) return;
    int32_t x = win::GET_X_LPARAM(msg.lParam), y = win::GET_Y_LPARAM(msg.lParam);
    win::HWND child = host::ChildAtPoint(host, x, y);
    if (!child || child == host) return;
    std::string kind = win::GetClassName(child);
    if (kind != ctl::TOOLBARCLASSNAME && kind != ctl::TRACKBAR_CLASS) return;
    msg.hwnd = child;
    msg.lParam = win::MAKELPARAM(x, y);
}

int playInWindow(const Options &options) {
    std::string why;
#if ORVO_HAVE_SDL
    // The window's pixels are ours, composed on the CPU: SDL is to copy
    // them to the screen as they are, not through a (possibly software)
    // OpenGL texture, which costs more than decoding the movie.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
#endif
    auto backend = display::makeSdlBackend(&why);
    if (!backend) {
        std::fprintf(stderr, "orvo: no window can be shown: %s\n", why.c_str());
        return 1;
    }
    Session session;
    gSession = &session;
    session.speed = options.speed;
    win::RegisterClass("OrvoPlayWindow", hostProc);
    session.name = options.file.substr(options.file.find_last_of('/') + 1);
    session.host = win::CreateWindowEx(0, "OrvoPlayWindow", session.name.c_str(), win::WS_VISIBLE, 0, 0, 480, 360, nullptr,
                                       0, nullptr);
    session.player.SetCallBack(0, reinterpret_cast<intptr_t>(&onNotify), 0);
    if (!openPlayer(session.player, session.host, options, 3)) {
        int32_t error = session.player.GetError();
        gSession = nullptr;
        return fail(options, "cannot open", error);
    }
    RECT size;
    win::GetWindowRect(session.player.GetSafeHwnd(), &size);
    if (session.player.mediaKind() == 2 || size.right - size.left < kNarrowest) {
        // A sound (the bars alone) or a small movie: wide enough for the
        // track bar and the status text, the movie centred.
        int32_t height = session.player.mediaKind() == 2 ? movie::kControlBarHeight + ctl::StatusBarDefaultHeight()
                                                         : size.bottom - size.top;
        session.player.SetViewStyle(0);
        size = {0, 0, kNarrowest, height};
        win::MoveWindow(session.player.GetSafeHwnd(), 0, 0, size.right, size.bottom, 1);
    }
    win::MoveWindow(session.host, 0, 0, size.right - size.left, size.bottom - size.top, 1);
    win::SetTimer(session.host, kSoundTimer, 500, nullptr);
    session.player.Play();

    // The window's picture is kept from one update to the next: a new frame
    // of the movie recomposes and shows the stage alone, a tick of the
    // position the bars alone.
    int result = 0;
    win::MSG msg;
    host::Picture picture;
    host::ComposedLayout layout;
    std::vector<RECT> changed;
    while (true) {
        win::MSG next;
        if (!win::PeekMessage(&next, nullptr, 0, 0, win::PM_NOREMOVE) && win::IsWindow(session.host) &&
            host::ComposeChanges(session.host, picture, layout, changed) && !changed.empty())
            backend->presentChanged(session.host,
                                    display::Frame{reinterpret_cast<const uint8_t *>(picture.pixels.data()),
                                                   picture.width, picture.height, picture.width * 4},
                                    changed);
        int got = win::GetMessage(&msg, nullptr, 0, 0);
        if (got <= 0) {
            result = got < 0 ? 1 : 0;
            break;
        }
        routeMouse(msg, session.host);
        win::DispatchMessage(&msg);
        // Forward and Reverse play without a notification: the sound stops
        // when the player leaves plain playing, and starts again when it
        // comes back to it.
        int32_t state = session.player.playState();
        if (state != session.lastState) {
            if (state == 1 && !session.soundFromNotify) startSound(session);
            if (state != 1) stopSound(session);
            session.lastState = state;
        }
        session.soundFromNotify = false;
    }
    session.audio.clear();
    gSession = nullptr;
    return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvo_play_main(int argc, char **argv) {
    enum { kCount = 1000, kFrom, kTo, kSpeed, kUnit, kInfo, kToWav, kSoundFont };
    static const option kOptions[] = {
        {"count", required_argument, nullptr, kCount}, {"from", required_argument, nullptr, kFrom},
        {"to", required_argument, nullptr, kTo},       {"speed", required_argument, nullptr, kSpeed},
        {"unit", required_argument, nullptr, kUnit},   {"info", no_argument, nullptr, kInfo},
        {"to-wav", required_argument, nullptr, kToWav}, {"soundfont", required_argument, nullptr, kSoundFont},
        {"help", no_argument, nullptr, 'h'},            {nullptr, 0, nullptr, 0},
    };
    Options options;
    optind = 1;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'h': std::fputs(kHelp, stdout); return 0;
        case kCount:
            if (!parseInt(optarg, options.count)) return usage("--count takes a whole number of plays");
            break;
        case kFrom:
            if (!parseInt(optarg, options.from)) return usage("--from takes a position");
            break;
        case kTo:
            if (!parseInt(optarg, options.to)) return usage("--to takes a position");
            break;
        case kSpeed: {
            char *end = nullptr;
            options.speed = std::strtod(optarg, &end);
            if (end == optarg || *end || !(options.speed >= 0.5 && options.speed <= 2.0))
                return usage("--speed takes a speed from 0.5 to 2.0");
            break;
        }
        case kUnit:
            if (std::strcmp(optarg, "frames") == 0) options.unit = 1;
            else if (std::strcmp(optarg, "ms") == 0) options.unit = 0;
            else return usage("--unit takes 'frames' or 'ms'");
            break;
        case kInfo: options.info = true; break;
        case kToWav: options.toWav = optarg; break;
        case kSoundFont: options.soundFont = optarg; break;
        case ':': return usage((std::string("option '") + argv[optind - 1] + "' needs a value").c_str());
        default: return usage((std::string("unknown option '") + argv[optind - 1] + "'").c_str());
        }
    }
    if (argc - optind != 1) return usage("play takes one FILE");
    options.file = argv[optind];
    if (options.info && !options.toWav.empty()) return usage("--info and --to-wav cannot be used together");
    mci::setSoundFont(options.soundFont);
    if (options.info) return printInfo(options);
    if (!options.toWav.empty()) return renderWave(options);
    return playInWindow(options);
}
