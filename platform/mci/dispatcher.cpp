// The command dispatcher: a table of open devices, each with its driver and
// its media clock, and the notification rules every device shares.
//
// The clock of a device is (mode, anchor position, anchor time, speed, end
// of the play range).  While playing, position = anchor position +
// (now − anchor time) × speed, capped at the end; every command first
// brings the clock up to now ("poll"), which is where an end of play is
// found and its MCI_NOTIFY_SUCCESSFUL posted, exactly once.  Each device has
// a hidden window whose timer is due when the clock reaches the end, so an
// end is found even when nobody asks.  Positions are kept in milliseconds
// as doubles; frames convert through the medium's rate (frame f starts at
// f × 1000 / rate ms; a time lies in frame floor(ms × rate / 1000)).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <strings.h>

#include "platform/clock.h"
#include "platform/mci/driver.h"
#include "platform/mci/mci.h"
#include "platform/safe_file.h"

namespace orvo::mci {

namespace {

// One device type, matched case-insensitively by name. registerDeviceType keeps names unique in
// gTypes.
struct Registration {
    std::string name;
    DriverFactory factory;
};

enum class Mode { Stopped, Playing, Paused };

// The clock fields work together: while Playing, anchorPosition held at clock time anchorTime and
// moves by speed/1000 ms per ms toward playEnd. While Stopped or Paused, anchorPosition is the
// position.
struct Device {
    MCIDEVICEID id = 0;
    std::string alias;
    std::unique_ptr<MediaDriver> driver;
    MediaFacts facts;
    DWORD timeFormat = MCI_FORMAT_MILLISECONDS;
    Mode mode = Mode::Stopped;
    double anchorPosition = 0;  // ms
    uint64_t anchorTime = 0;
    double playEnd = 0;  // ms
    int direction = 1;   // -1 while playing backwards
    // Speed is in thousandths of normal, so 1000 plays at normal speed and 500 at half speed.
    DWORD speed = 1000;
    HWND notifyWindow = nullptr;  // the notifying play's callback
    // True while a notifying play waits for its end. It is cleared before anything is posted, so
    // each play notifies at most once.
    bool notifyPending = false;
    HWND clockWindow = nullptr;
    HWND videoWindow = nullptr;
    // Each rectangle holds left, top, width and height, as update and rectangle read them.
    RECT source, destination;
};

// gMutex guards the type list, the device table, the next id, the built-ins flag and every
// Device's fields.
std::mutex gMutex;
std::vector<Registration> gTypes;
std::map<MCIDEVICEID, std::unique_ptr<Device>> gDevices;
// Ids start at 1 and only grow, so a closed device's id is never handed out again.
MCIDEVICEID gNextId = 1;
bool gBuiltInsTried = false;
constexpr const char *kClockClass = "OrvoMciDeviceClock";
constexpr win::UINT_PTR kEndTimer = 1;
constexpr win::UINT_PTR kFrameTimer = 2;  // repaints the video window while a movie plays

// Callers hold gMutex. Null means the id is not open.
Device *findDevice(MCIDEVICEID id) {
    auto it = gDevices.find(id);
    return it == gDevices.end() ? nullptr : it->second.get();
}

double framesPerMs(const MediaFacts &facts) {
    // For example, 30000/1001 fps gives 30000 / 1001000 ≈ 0.02997 frames per ms.
    return static_cast<double>(facts.rateNumerator) / (1000.0 * facts.rateDenominator);
}
bool hasFrames(const MediaFacts &facts) { return facts.hasVideo && facts.frames > 0 && facts.rateNumerator > 0; }

// A position in the device's time format to milliseconds.
double toMs(const Device &device, DWORD value) {
    // Frame numbers at or past the count map to the full length. At 25 fps, frame 50 gives 50 /
    // 0.025 = 2000 ms.
    if (device.timeFormat == MCI_FORMAT_FRAMES) {
        if (value >= device.facts.frames) return device.facts.lengthMs;
        return value / framesPerMs(device.facts);
    }
    return value;
}
DWORD fromMs(const Device &device, double ms) {
    if (device.timeFormat == MCI_FORMAT_FRAMES) {
        if (ms >= device.facts.lengthMs) return device.facts.frames;
        // The 1e-6 keeps a product that floating rounding leaves just under a whole frame, such as
        // 0.9999999, from flooring to the frame before.
        return static_cast<DWORD>(std::floor(ms * framesPerMs(device.facts) + 1e-6));
    }
    return static_cast<DWORD>(std::floor(ms + 1e-6));
}
DWORD lengthInFormat(const Device &device) {
    return device.timeFormat == MCI_FORMAT_FRAMES ? device.facts.frames : device.facts.lengthMs;
}

void post(HWND window, DWORD code, MCIDEVICEID id) {
    // Posts MM_MCINOTIFY with the code in wParam and the device id in lParam. A null window drops
    // the notification.
    if (window) win::PostMessage(window, MM_MCINOTIFY, code, static_cast<win::LPARAM>(id));
}

// Ends a pending play notification with `code` (ABORTED, SUPERSEDED).
void cutNotification(Device &device, DWORD code) {
    if (device.notifyPending) {
        device.notifyPending = false;
        post(device.notifyWindow, code, device.id);
    }
}

// Where a forward play stops: the end of its range, or where the medium
// breaks off before it.
double stopPoint(const Device &device) {
    // A breaksAtMs of 0 means no break. A reverse play ignores breaks. For example, a range of
    // 0–10000 with a break at 6000 stops at 6000.
    double breaks = device.facts.breaksAtMs;
    if (device.direction > 0 && breaks > 0 && breaks >= device.anchorPosition && breaks < device.playEnd)
        return breaks;
    return device.playEnd;
}

double positionNow(const Device &device, uint64_t now) {
    if (device.mode != Mode::Playing) return device.anchorPosition;
    // Taking min(now, anchorTime) keeps the unsigned difference from wrapping if the anchor lies
    // ahead of now. At speed 500, 2000 ms elapsed moves 1000 ms.
    double elapsed = static_cast<double>(now - std::min(now, device.anchorTime));
    double moved = elapsed * device.speed / 1000.0;
    // A reverse play counts down and is held at playEnd. A forward play is held at stopPoint.
    if (device.direction < 0) return std::max(device.playEnd, device.anchorPosition - moved);
    return std::min(stopPoint(device), device.anchorPosition + moved);
}

void armTimer(Device &device) {
    if (!device.clockWindow) return;
    // A device that is not playing needs no timers. The video window is repainted once so its
    // still frame matches the position.
    if (device.mode != Mode::Playing) {
        win::KillTimer(device.clockWindow, kEndTimer);
        win::KillTimer(device.clockWindow, kFrameTimer);
        if (device.videoWindow) win::InvalidateRect(device.videoWindow, nullptr, 0);
        return;
    }
    if (device.videoWindow && hasFrames(device.facts)) {
        // This is the wall time per frame. At 25 fps and speed 1000 it gives 1000/25 = 40 ms, and
        // at speed 2000 it gives 20 ms. It is clamped to 10–1000 ms.
        double frameMs = 1000.0 / (framesPerMs(device.facts) * 1000.0) * 1000.0 / device.speed;
        win::SetTimer(device.clockWindow, kFrameTimer, static_cast<UINT>(std::clamp(frameMs, 10.0, 1000.0)), nullptr);
    }
    // This is the wall time from the anchor to the stop. For example, anchor 2000, stop 5000 and
    // speed 2000 give 1500 ms. The time already elapsed is taken off, and the result is kept at 1
    // ms or more.
    double remaining = std::abs(stopPoint(device) - device.anchorPosition) * 1000.0 / device.speed;
    uint64_t elapsed = platform::clock().nowMs() - device.anchorTime;
    double due = std::max(1.0, std::ceil(remaining - static_cast<double>(elapsed)));
    win::SetTimer(device.clockWindow, kEndTimer, static_cast<UINT>(std::min(due, 1e9)), nullptr);
}

// Brings the clock up to now; finds the end of play.
void poll(Device &device) {
    // poll is the one place that turns a reached stop into Stopped and posts the play's
    // notification.
    if (device.mode != Mode::Playing) return;
    uint64_t now = platform::clock().nowMs();
    double position = positionNow(device, now);
    double stop = stopPoint(device);
    if (device.direction > 0 ? position >= stop : position <= stop) {
        // Stopping before playEnd means the medium broke off, and the play then reports
        // MCI_NOTIFY_FAILURE instead of success.
        bool broken = stop < device.playEnd;
        device.mode = Mode::Stopped;
        device.anchorPosition = stop;
        device.anchorTime = now;
        if (device.clockWindow) win::KillTimer(device.clockWindow, kEndTimer);
        if (device.clockWindow) win::KillTimer(device.clockWindow, kFrameTimer);
        if (device.videoWindow) win::InvalidateRect(device.videoWindow, nullptr, 0);
        if (device.notifyPending) {
            device.notifyPending = false;
            // A medium whose facts say it does not notify still loses its pending notification,
            // but nothing is posted.
            if (device.facts.notifies)
                post(device.notifyWindow, broken ? MCI_NOTIFY_FAILURE : MCI_NOTIFY_SUCCESSFUL, device.id);
        }
    }
}

// Stops the clock where it is now.
void halt(Device &device, Mode mode) {
    // halt re-anchors at the current position, so time already played counts at the old speed and
    // direction. It then re-arms or kills the timers for the new mode.
    uint64_t now = platform::clock().nowMs();
    device.anchorPosition = positionNow(device, now);
    device.anchorTime = now;
    device.mode = mode;
    armTimer(device);
}

win::LRESULT clockProc(HWND window, UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // The window's user data holds the device id. The device may already be closed, so findDevice
    // can miss. armTimer sets a fresh due time when the timer fired before the stop.
    if (message == win::WM_TIMER && wParam == kEndTimer) {
        MCIDEVICEID id = static_cast<MCIDEVICEID>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
        std::lock_guard lock(gMutex);
        if (Device *device = findDevice(id)) {
            poll(*device);
            armTimer(*device);
        }
        return 0;
    }
    // gMutex is held only to read the video window. The repaint is requested after the lock is
    // released.
    if (message == win::WM_TIMER && wParam == kFrameTimer) {
        MCIDEVICEID id = static_cast<MCIDEVICEID>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
        HWND video = nullptr;
        {
            std::lock_guard lock(gMutex);
            if (Device *device = findDevice(id)) video = device->videoWindow;
        }
        if (video) win::InvalidateRect(video, nullptr, 0);
        return 0;
    }
    return win::DefWindowProc(window, message, wParam, lParam);
}

// A command's own notification when it completes at once.
void notifyDone(DWORD_PTR flags, DWORD_PTR param, MCIDEVICEID id) {
    // This reads dwCallback through MCI_GENERIC_PARMS, whose first field every MCI parameter block
    // shares.
    if ((flags & MCI_NOTIFY) && param) {
        auto *generic = reinterpret_cast<const MCI_GENERIC_PARMS *>(param);
        post(reinterpret_cast<HWND>(generic->dwCallback), MCI_NOTIFY_SUCCESSFUL, id);
    }
}

bool sameName(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// The device type and element are required, and the alias is optional but must be unused.
MCIERROR openDevice(DWORD_PTR flags, MCI_OPEN_PARMS *open) {
    if (!open) return MCIERR_NULL_PARAMETER_BLOCK;
    if (!(flags & MCI_OPEN_TYPE) || !open->lpstrDeviceType) return MCIERR_INVALID_DEVICE_NAME;
    if (!(flags & MCI_OPEN_ELEMENT) || !open->lpstrElementName) return MCIERR_MISSING_PARAMETER;
    DriverFactory factory;
    {
        std::lock_guard lock(gMutex);
        // Built-ins are tried once, on the first open that finds no types. The lock is dropped
        // around the call so registration that takes gMutex itself, as registerDeviceType does,
        // cannot deadlock.
        if (gTypes.empty() && !gBuiltInsTried) {
            gBuiltInsTried = true;
            gMutex.unlock();
            registerBuiltInDrivers();
            gMutex.lock();
        }
        for (const auto &type : gTypes)
            if (sameName(type.name, open->lpstrDeviceType)) factory = type.factory;
        if (!factory) return MCIERR_INVALID_DEVICE_NAME;
        if ((flags & MCI_OPEN_ALIAS) && open->lpstrAlias)
            for (const auto &[id, device] : gDevices)
                if (sameName(device->alias, open->lpstrAlias)) return MCIERR_DUPLICATE_ALIAS;
    }
    std::unique_ptr<MediaDriver> driver;
    // The factory runs without gMutex. A nonzero result is passed to the caller, and success
    // without a driver counts as a load failure.
    MCIERROR result = factory(open->lpstrElementName, driver);
    if (result != 0) return result;
    if (!driver) return MCIERR_CANNOT_LOAD_DRIVER;

    auto device = std::make_unique<Device>();
    device->driver = std::move(driver);
    device->facts = device->driver->facts();
    if ((flags & MCI_OPEN_ALIAS) && open->lpstrAlias) device->alias = open->lpstrAlias;
    // Both rectangles start as the whole frame, width by height.
    device->source = {0, 0, device->facts.width, device->facts.height};
    device->destination = device->source;
    device->anchorTime = platform::clock().nowMs();
    // The class is registered once per process. The `|| true` makes the static true whatever
    // RegisterClass returns.
    static bool registered = win::RegisterClass(kClockClass, clockProc) || true;
    (void)registered;
    std::lock_guard lock(gMutex);
    device->id = gNextId++;
    // Without a clock window the device has no timers, and an end of play is found only when a
    // command polls it.
    device->clockWindow = win::CreateWindowEx(0, kClockClass, "", 0, 0, 0, 0, 0, nullptr, 0, nullptr);
    if (device->clockWindow)
        win::SetWindowLongPtr(device->clockWindow, win::GWLP_USERDATA, static_cast<intptr_t>(device->id));
    open->wDeviceID = device->id;
    gDevices[device->id] = std::move(device);
    return 0;
}

MCIERROR status(Device &device, MCI_STATUS_PARMS *parms, DWORD_PTR flags) {
    if (!parms) return MCIERR_NULL_PARAMETER_BLOCK;
    if (!(flags & MCI_STATUS_ITEM)) return MCIERR_MISSING_PARAMETER;
    const MediaFacts &facts = device.facts;
    // Wave items apply only to media with neither video nor a sequencer.
    bool wave = !facts.hasVideo && !facts.sequencer;
    switch (parms->dwItem) {
    case MCI_STATUS_LENGTH: parms->dwReturn = lengthInFormat(device); return 0;
    case MCI_STATUS_POSITION:
        parms->dwReturn = fromMs(device, positionNow(device, platform::clock().nowMs()));
        return 0;
    case MCI_STATUS_MODE:
        parms->dwReturn = device.mode == Mode::Playing ? MCI_MODE_PLAY
                          : device.mode == Mode::Paused ? MCI_MODE_PAUSE
                                                        : MCI_MODE_STOP;
        return 0;
    case MCI_STATUS_TIME_FORMAT: parms->dwReturn = device.timeFormat; return 0;
    case MCI_STATUS_READY: parms->dwReturn = 1; return 0;
    case MCI_WAVE_STATUS_CHANNELS:
        if (!wave) return MCIERR_UNSUPPORTED_FUNCTION;
        parms->dwReturn = static_cast<DWORD>(facts.channels);
        return 0;
    case MCI_WAVE_STATUS_SAMPLESPERSEC:
        if (!wave) return MCIERR_UNSUPPORTED_FUNCTION;
        parms->dwReturn = static_cast<DWORD>(facts.samplesPerSecond);
        return 0;
    case MCI_WAVE_STATUS_BITSPERSAMPLE:
        if (!wave) return MCIERR_UNSUPPORTED_FUNCTION;
        parms->dwReturn = static_cast<DWORD>(facts.bitsPerSample);
        return 0;
    case MCI_DGV_STATUS_AUDIO:
        if (!facts.hasVideo) return MCIERR_UNSUPPORTED_FUNCTION;
        parms->dwReturn = facts.hasAudio ? 1 : 0;
        return 0;
    case MCI_DGV_STATUS_BITSPERPEL:
        if (!facts.hasVideo) return MCIERR_UNSUPPORTED_FUNCTION;
        parms->dwReturn = static_cast<DWORD>(facts.bitsPerPel);
        return 0;
    case MCI_DGV_STATUS_SPEED:
        if (!facts.hasVideo) return MCIERR_UNSUPPORTED_FUNCTION;
        parms->dwReturn = device.speed;
        return 0;
    case MCI_DGV_STATUS_FRAME_RATE:
        if (!hasFrames(facts)) return MCIERR_UNSUPPORTED_FUNCTION;
        // The frame rate is reported in thousandths of a frame per second, rounded. 25/1 gives
        // 25000, and 30000/1001 gives 29970.
        parms->dwReturn = static_cast<DWORD>(1000.0 * facts.rateNumerator / facts.rateDenominator + 0.5);
        return 0;
    }
    return MCIERR_UNSUPPORTED_FUNCTION;
}

MCIERROR play(Device &device, DWORD_PTR flags, MCI_PLAY_PARMS *parms) {
    if ((flags & (MCI_FROM | MCI_TO | MCI_NOTIFY)) && !parms) return MCIERR_NULL_PARAMETER_BLOCK;
    uint64_t now = platform::clock().nowMs();
    double length = device.facts.lengthMs;
    // With no MCI_FROM the play starts at the current position, and with no MCI_TO it plays
    // forward to the length.
    double from = positionNow(device, now);
    double to = length;
    if (flags & MCI_FROM) {
        if (parms->dwFrom > lengthInFormat(device)) return MCIERR_OUTOFRANGE;
        from = toMs(device, parms->dwFrom);
    }
    if (flags & MCI_TO) {
        if (parms->dwTo > lengthInFormat(device)) return MCIERR_OUTOFRANGE;
        to = toMs(device, parms->dwTo);
    }
    bool reverse = flags & MCI_DGV_PLAY_REVERSE;
    if (reverse) {
        // A reverse play runs down to MCI_TO or to 0, and its end may not lie above its start.
        to = (flags & MCI_TO) ? to : 0;
        if (to > from) return MCIERR_OUTOFRANGE;
    } else if (to < from) {
        return MCIERR_OUTOFRANGE;
    }
    // Every check comes before this step, so a rejected play leaves an earlier play's notification
    // pending. A new notifying play supersedes the old one, and any other play aborts it.
    cutNotification(device, (flags & MCI_NOTIFY) ? MCI_NOTIFY_SUPERSEDED : MCI_NOTIFY_ABORTED);
    device.mode = Mode::Playing;
    device.anchorPosition = from;
    device.anchorTime = now;
    device.playEnd = to;
    device.direction = reverse ? -1 : 1;
    // Without MCI_NOTIFY, notifyPending stays false after the cut above, and no end is posted.
    if (flags & MCI_NOTIFY) {
        device.notifyPending = true;
        device.notifyWindow = reinterpret_cast<HWND>(parms->dwCallback);
    }
    // If from equals to, this poll stops the play at once and posts its notification right away.
    poll(device);  // an empty range ends at once
    armTimer(device);
    return 0;
}

// The current position as whole milliseconds, for the driver's frame lookup.
uint32_t fromMsClamp(const Device &device) {
    // Negative positions become 0. With a length of 10000 ms, a position of 10000 or more becomes
    // 9999.
    double ms = positionNow(device, platform::clock().nowMs());
    if (ms < 0) ms = 0;
    // The frame shown at the end is the last one.
    if (device.facts.lengthMs > 0 && ms >= device.facts.lengthMs) ms = device.facts.lengthMs - 1;
    return static_cast<uint32_t>(ms);
}

MCIERROR rectangle(Device &device, UINT command, DWORD_PTR flags, MCI_DGV_RECT_PARMS *parms) {
    if (!device.facts.hasVideo) return MCIERR_UNSUPPORTED_FUNCTION;
    if (!parms) return MCIERR_NULL_PARAMETER_BLOCK;
    bool source = flags & MCI_DGV_WHERE_SOURCE;
    bool destination = flags & MCI_DGV_WHERE_DESTINATION;
    // Exactly one of the source and destination flags must be given.
    if (source == destination) return MCIERR_FLAGS_NOT_COMPATIBLE;
    RECT &kept = source ? device.source : device.destination;
    if (command == MCI_WHERE) {
        parms->rc = kept;
        return 0;
    }
    if (!(flags & MCI_DGV_RECT)) return MCIERR_MISSING_PARAMETER;
    // MCI_PUT needs MCI_DGV_RECT with a positive width and height, which are held in right and
    // bottom.
    if (parms->rc.right <= 0 || parms->rc.bottom <= 0) return MCIERR_OUTOFRANGE;
    kept = parms->rc;
    if (device.videoWindow) win::InvalidateRect(device.videoWindow, nullptr, 0);
    return 0;
}

// Draws the current frame: source rectangle of the frame into the
// destination rectangle of the DC (left, top, width, height).
MCIERROR update(Device &device, DWORD_PTR flags, MCI_DGV_UPDATE_PARMS *parms) {
    if (!device.facts.hasVideo) return MCIERR_UNSUPPORTED_FUNCTION;
    if (!parms || !(flags & MCI_DGV_UPDATE_HDC)) return MCIERR_MISSING_PARAMETER;
    // The driver's DIB is a BITMAPINFO whose pixel bits start biSize bytes in.
    const uint8_t *dib = device.driver->drawableFrameAt(fromMsClamp(device));
    if (!dib) return MCIERR_HARDWARE;
    const auto *info = reinterpret_cast<const gdi::BITMAPINFO *>(dib);
    const uint8_t *bits = dib + info->bmiHeader.biSize;
    const RECT &s = device.source, &d = device.destination;
    // DIB rows count from the bottom. A 240-row frame with a source top of 20 and height 100
    // starts 240 − 120 = 120 rows up.
    int32_t sourceBottom = info->bmiHeader.biHeight - (s.top + s.bottom);
    gdi::StretchDIBits(parms->hDC, d.left, d.top, d.right, d.bottom, s.left, sourceBottom, s.right, s.bottom, bits,
                       info, gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
    return 0;
}

MCIERROR capture(Device &device, DWORD_PTR flags, MCI_DGV_CAPTURE_PARMS *parms) {
    if (!device.facts.hasVideo) return MCIERR_UNSUPPORTED_FUNCTION;
    if (!parms || !(flags & MCI_DGV_CAPTURE_AS) || !parms->lpstrFileName) return MCIERR_MISSING_PARAMETER;
    std::vector<uint8_t> dib;
    if (!device.driver->frameAt(fromMsClamp(device), dib)) return MCIERR_HARDWARE;
    const auto *header = reinterpret_cast<const gdi::BITMAPINFOHEADER *>(dib.data());
    // BITMAPFILEHEADER: "BM", file size, two reserved words, data offset.
    uint8_t fileHeader[14] = {'B', 'M'};
    uint32_t fileSize = static_cast<uint32_t>(14 + dib.size());
    // The pixels follow the header and its colour table of biClrUsed four-byte entries. A 40-byte
    // header with no table gives 54.
    uint32_t offset = 14 + header->biSize + header->biClrUsed * 4;
    // The file size and offset are stored little-endian, at bytes 2–5 and 10–13.
    for (int i = 0; i < 4; ++i) {
        fileHeader[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
        fileHeader[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
    }
    // The file header and the DIB are written as one new file. Failure gives MCIERR_FILE_WRITE.
    if (!platform::replaceWholeFile(parms->lpstrFileName, {std::span<const uint8_t>(fileHeader, 14),
                                                             std::span<const uint8_t>(dib.data(), dib.size())}))
        return MCIERR_FILE_WRITE;
    return 0;
}
}  // namespace


// from and to are in the device's time format, and a `to` of 0 renders to the end. Speed is passed
// as a factor, so 1000 becomes 1.0.
MCIERROR renderDeviceAudio(MCIDEVICEID id, DWORD from, DWORD to, AudioSink &sink) {
    std::lock_guard lock(gMutex);
    Device *device = findDevice(id);
    if (!device) return MCIERR_INVALID_DEVICE_ID;
    if (!device->facts.hasAudio) return MCIERR_UNSUPPORTED_FUNCTION;
    if (from > lengthInFormat(*device) || to > lengthInFormat(*device) || (to && to < from)) return MCIERR_OUTOFRANGE;
    uint32_t fromMs = static_cast<uint32_t>(toMs(*device, from));
    uint32_t toMsValue = to ? static_cast<uint32_t>(toMs(*device, to)) : 0;
    if (!device->driver->renderAudio(fromMs, toMsValue, device->speed / 1000.0, sink)) return MCIERR_HARDWARE;
    return 0;
}

// This works like renderDeviceAudio, but in milliseconds whatever the time format.
MCIERROR renderDeviceAudioMs(MCIDEVICEID id, uint32_t fromMs, uint32_t toMs, AudioSink &sink) {
    std::lock_guard lock(gMutex);
    Device *device = findDevice(id);
    if (!device) return MCIERR_INVALID_DEVICE_ID;
    if (!device->facts.hasAudio) return MCIERR_UNSUPPORTED_FUNCTION;
    if (fromMs > device->facts.lengthMs || toMs > device->facts.lengthMs || (toMs && toMs < fromMs))
        return MCIERR_OUTOFRANGE;
    if (!device->driver->renderAudio(fromMs, toMs, device->speed / 1000.0, sink)) return MCIERR_HARDWARE;
    return 0;
}

MCIERROR deviceTimesMs(MCIDEVICEID id, uint32_t &positionMs, uint32_t &lengthMs) {
    std::lock_guard lock(gMutex);
    Device *device = findDevice(id);
    if (!device) return MCIERR_INVALID_DEVICE_ID;
    // It polls first, so a play that has ended reports its stop position and has posted its
    // notification.
    poll(*device);
    positionMs = static_cast<uint32_t>(positionNow(*device, platform::clock().nowMs()));
    lengthMs = device->facts.lengthMs;
    return 0;
}

// Registering a known name, case-insensitively, replaces its factory, so names stay unique.
void registerDeviceType(const char *typeName, DriverFactory factory) {
    std::lock_guard lock(gMutex);
    for (auto &type : gTypes)
        if (sameName(type.name, typeName)) {
            type.factory = std::move(factory);
            return;
        }
    gTypes.push_back({typeName, std::move(factory)});
}

void clearDeviceTypes() {
    std::lock_guard lock(gMutex);
    // gBuiltInsTried is left set, so built-ins are not registered again after a clear.
    gTypes.clear();
}

int openDeviceCount() {
    std::lock_guard lock(gMutex);
    return static_cast<int>(gDevices.size());
}

DWORD timeGetTime() {
    static std::atomic<uint64_t> last{0};
    uint64_t now = platform::clock().nowMs();
    // Under a virtual clock each call returns at least one more than the last. The
    // compare-exchange loop keeps this across threads, so readings strictly increase even when the
    // clock stands still.
    if (platform::clock().isVirtual()) {
        uint64_t previous = last.load();
        uint64_t next;
        do {
            next = std::max(now, previous + 1);
        } while (!last.compare_exchange_weak(previous, next));
        now = next;
    }
    return static_cast<DWORD>(now);
}

MCIERROR mciSendCommand(MCIDEVICEID id, UINT command, DWORD_PTR flags, DWORD_PTR param) {
    // MCI_OPEN has no device yet, and openDevice takes the lock itself.
    if (command == MCI_OPEN) return openDevice(flags, reinterpret_cast<MCI_OPEN_PARMS *>(param));

    std::unique_lock lock(gMutex);
    Device *device = findDevice(id);
    if (!device) return MCIERR_INVALID_DEVICE_ID;
    // Every command starts from a clock brought up to now, so an end that has passed is stopped
    // and notified before the command acts.
    poll(*device);
    MCIERROR result = 0;
    switch (command) {
    case MCI_CLOSE: {
        cutNotification(*device, MCI_NOTIFY_ABORTED);
        HWND clockWindow = device->clockWindow;
        // The device leaves the table under the lock. Its window and driver are destroyed after
        // unlocking, and the close then notifies with the id it had.
        std::unique_ptr<Device> closing = std::move(gDevices[id]);
        gDevices.erase(id);
        lock.unlock();
        if (clockWindow) win::DestroyWindow(clockWindow);
        closing.reset();
        notifyDone(flags, param, id);
        return 0;
    }
    case MCI_PLAY: return play(*device, flags, reinterpret_cast<MCI_PLAY_PARMS *>(param));
    case MCI_STOP:
    case MCI_PAUSE:
        cutNotification(*device, MCI_NOTIFY_ABORTED);
        // Stop and pause both end a pending notification with ABORTED before the clock is halted.
        if (command == MCI_PAUSE && device->mode != Mode::Playing) {
            // Pausing a stopped device leaves it stopped.
        } else {
            halt(*device, command == MCI_PAUSE ? Mode::Paused : Mode::Stopped);
        }
        break;
    case MCI_SEEK: {
        auto *parms = reinterpret_cast<MCI_SEEK_PARMS *>(param);
        double target;
        // A seek ends any pending notification and leaves the device stopped at the target, which
        // is clamped only by the length check.
        if (flags & MCI_SEEK_TO_START) target = 0;
        else if (flags & MCI_SEEK_TO_END) target = device->facts.lengthMs;
        else if ((flags & MCI_TO) && parms) {
            if (parms->dwTo > lengthInFormat(*device)) return MCIERR_OUTOFRANGE;
            target = toMs(*device, parms->dwTo);
        } else {
            return MCIERR_MISSING_PARAMETER;
        }
        cutNotification(*device, MCI_NOTIFY_ABORTED);
        halt(*device, Mode::Stopped);
        device->anchorPosition = target;
        break;
    }
    // Cue does nothing but still gives its own notification.
    case MCI_CUE: break;
    case MCI_SET: {
        auto *parms = reinterpret_cast<MCI_DGV_SET_PARMS *>(param);
        if (!parms) return MCIERR_NULL_PARAMETER_BLOCK;
        if (flags & MCI_SET_TIME_FORMAT) {
            // Frames are allowed only for media with video frames and a rate, and only frames and
            // milliseconds are accepted.
            if (parms->dwTimeFormat == MCI_FORMAT_FRAMES && !hasFrames(device->facts)) return MCIERR_BAD_TIME_FORMAT;
            if (parms->dwTimeFormat != MCI_FORMAT_FRAMES && parms->dwTimeFormat != MCI_FORMAT_MILLISECONDS)
                return MCIERR_BAD_TIME_FORMAT;
            device->timeFormat = parms->dwTimeFormat;
        }
        if (flags & MCI_DGV_SET_SPEED) {
            if (!device->facts.hasVideo) return MCIERR_UNSUPPORTED_FUNCTION;
            // Speed must lie in 1–100000. halt keeps the current mode, and armTimer then sets the
            // end and frame timers for the new speed.
            if (parms->dwSpeed == 0 || parms->dwSpeed > 100000) return MCIERR_OUTOFRANGE;
            Mode mode = device->mode;
            halt(*device, mode);  // re-anchor at the old speed
            device->speed = parms->dwSpeed;
            armTimer(*device);
        }
        break;
    }
    case MCI_STATUS: result = status(*device, reinterpret_cast<MCI_STATUS_PARMS *>(param), flags); break;
    case MCI_GETDEVCAPS: {
        auto *parms = reinterpret_cast<MCI_GETDEVCAPS_PARMS *>(param);
        if (!parms) return MCIERR_NULL_PARAMETER_BLOCK;
        switch (parms->dwItem) {
        case MCI_GETDEVCAPS_CAN_PLAY: parms->dwReturn = device->facts.canPlay ? 1 : 0; break;
        case MCI_GETDEVCAPS_HAS_VIDEO: parms->dwReturn = device->facts.hasVideo ? 1 : 0; break;
        case MCI_GETDEVCAPS_HAS_AUDIO: parms->dwReturn = device->facts.hasAudio ? 1 : 0; break;
        default: return MCIERR_UNSUPPORTED_FUNCTION;
        }
        break;
    }
    case MCI_WHERE:
    case MCI_PUT: result = rectangle(*device, command, flags, reinterpret_cast<MCI_DGV_RECT_PARMS *>(param)); break;
    case MCI_WINDOW: {
        if (!device->facts.hasVideo) return MCIERR_UNSUPPORTED_FUNCTION;
        auto *parms = reinterpret_cast<MCI_DGV_WINDOW_PARMS *>(param);
        if (!parms) return MCIERR_NULL_PARAMETER_BLOCK;
        if (flags & MCI_DGV_WINDOW_HWND) device->videoWindow = parms->hWnd;
        break;
    }
    case MCI_UPDATE: result = update(*device, flags, reinterpret_cast<MCI_DGV_UPDATE_PARMS *>(param)); break;
    case MCI_REALIZE:
        if (!device->facts.hasVideo) return MCIERR_UNSUPPORTED_FUNCTION;
        break;
    case MCI_CAPTURE: result = capture(*device, flags, reinterpret_cast<MCI_DGV_CAPTURE_PARMS *>(param)); break;
    default: return MCIERR_UNRECOGNIZED_COMMAND;
    }
    // A play notifies when it ends, through poll, so it gets no notification here. A failed
    // command gets none either.
    if (result == 0 && command != MCI_PLAY) notifyDone(flags, param, id);
    return result;
}

bool mciGetErrorString(MCIERROR error, std::string &text) {
    static const std::pair<MCIERROR, const char *> kTexts[] = {
        {MMSYSERR_NOERROR, "The command completed."},
        {MMSYSERR_NODRIVER, "No driver is installed for the device."},
        {MMSYSERR_NOMEM, "Not enough memory."},
        {MCIERR_INVALID_DEVICE_ID, "The device is not open."},
        {MCIERR_UNRECOGNIZED_COMMAND, "The device does not know the command."},
        {MCIERR_HARDWARE, "The device failed."},
        {MCIERR_INVALID_DEVICE_NAME, "No device of that type is known."},
        {MCIERR_OUT_OF_MEMORY, "Not enough memory for the device."},
        {MCIERR_CANNOT_LOAD_DRIVER, "The device's driver cannot be loaded."},
        {MCIERR_UNSUPPORTED_FUNCTION, "The device cannot do that."},
        {MCIERR_FILE_NOT_FOUND, "The file is not found."},
        {MCIERR_OUTOFRANGE, "The value is out of range."},
        {MCIERR_FLAGS_NOT_COMPATIBLE, "The flags cannot be used together."},
        {MCIERR_DUPLICATE_ALIAS, "The alias is in use."},
        {MCIERR_BAD_TIME_FORMAT, "The device does not know that time format."},
        {MCIERR_NULL_PARAMETER_BLOCK, "The command's parameters are missing."},
        {MCIERR_INVALID_FILE, "The file cannot be played by the device."},
        {MCIERR_DEVICE_NOT_INSTALLED, "The device is not installed."},
        {MCIERR_MISSING_PARAMETER, "A parameter is missing."},
        {MCIERR_FILE_WRITE, "The file cannot be written."},
    };
    // Codes not in the table get generic text and false.
    for (const auto &[code, message] : kTexts)
        if (code == error) {
            text = message;
            return true;
        }
    text = "unknown error";
    return false;
}

}  // namespace orvo::mci
