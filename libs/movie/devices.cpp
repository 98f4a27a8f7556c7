// The device objects (see devices.h).
#include "libs/movie/devices.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/file.h"
#include "platform/mci/avifile.h"
#include "platform/mci/profile.h"
#include "platform/safe_file.h"
#include "platform/settings.h"

namespace orvo::movie {

using namespace orvo::mci;

// Maps the platform settings to an OS kind: NT with major version 3 or 4, or non-NT with major 4
// or 3; any other combination is kOsOther.
int OSCheck() {
    platform::Settings settings = platform::settings();
    if (settings.platformNT) {
        if (settings.majorVersion == 3) return kOsNT3;
        if (settings.majorVersion == 4) return kOsNT4;
        return kOsOther;
    }
    if (settings.majorVersion == 4) return kOsWin95;
    if (settings.majorVersion == 3) return kOsWin32s;
    return kOsOther;
}

// Folds MCI and multimedia results into this module's numeric codes; 0 stays 0 and any result not
// listed becomes 8000.
int32_t mapMciError(MCIERROR result) {
    switch (result) {
    case 0: return 0;
    case MMSYSERR_NODRIVER:
    case MCIERR_INVALID_DEVICE_NAME:
    case MCIERR_CANNOT_LOAD_DRIVER: return 8001;
    case MMSYSERR_NOMEM:
    case MCIERR_OUT_OF_MEMORY: return 9000;
    case MCIERR_FILE_NOT_FOUND:
    case MCIERR_INVALID_FILE: return 2110;
    case MCIERR_DEVICE_NOT_INSTALLED: return 8002;
    default: return 8000;
    }
}

// Closes the device if it is still open.
CZPLMMciCtrl::~CZPLMMciCtrl() { Close(); }

// Shared by the command methods below: with no open device it returns the result of fail(1100)
// without calling MCI, and otherwise the mapped MCI result goes through fail.
int32_t CZPLMMciCtrl::command(UINT message, DWORD_PTR flags, void *parms) {
    if (!device_) return fail(1100);
    return fail(mapMciError(mciSendCommand(device_, message, flags, reinterpret_cast<DWORD_PTR>(parms))));
}

// value is taken from dwReturn even when the command fails, so the returned error decides whether
// it means anything.
int32_t CZPLMMciCtrl::statusItem(DWORD item, DWORD_PTR &value) {
    MCI_STATUS_PARMS parms;
    parms.dwItem = item;
    int32_t error = command(MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, &parms);
    value = parms.dwReturn;
    return error;
}

int32_t CZPLMMciCtrl::deviceType(std::string &type) {
    // Looks up this device's key in the "mci extensions" profile section, falling back on
    // defaultType, or an empty string when that is null; an empty answer returns the result of
    // fail(8001).
    type = GetProfileString("mci extensions", profileKey(), defaultType() ? defaultType() : "");
    return type.empty() ? fail(8001) : 0;
}

// Matches the "mpg" entry case-insensitively: a "reelmagic" driver turns on overlay_, which Open
// and the rectangle methods then use, "mpegvideo" is accepted without it, and anything else fails.
int32_t CZPLMMPEG::deviceType(std::string &type) {
    type = GetProfileString("mci extensions", "mpg", "");
    std::string lower = type;
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower.find("reelmagic") != std::string::npos) {
        overlay_ = true;
        return 0;
    }
    if (lower.find("mpegvideo") != std::string::npos) return 0;
    return fail(8001);
}

int32_t CZPLMMciCtrl::Open(const std::string &path, HWND callback) {
    lastError_ = 0;
    // Any open device is closed first; when opening fails device_ stays 0, so later commands fail
    // with 1100.
    if (device_) Close();
    // Short path names are the names themselves here; the 127-character
    // limit of the 95/98 device drivers stays.
    if (osKind_ == kOsWin95 && path.size() > 127) return fail(2120);
    std::string type;
    if (int32_t error = deviceType(type)) return error;
    // The alias is the tick count at the moment of opening.
    std::string alias = std::to_string(timeGetTime());
    MCI_OPEN_PARMS parms;
    parms.dwCallback = reinterpret_cast<DWORD_PTR>(callback);
    parms.lpstrDeviceType = type.c_str();
    parms.lpstrElementName = path.c_str();
    parms.lpstrAlias = alias.c_str();
    MCIERROR result = mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_ALIAS | MCI_WAIT,
                                     reinterpret_cast<DWORD_PTR>(&parms));
    if (result) return fail(mapMciError(result));
    // Device state is stored only after a successful open.
    device_ = parms.wDeviceID;
    callback_ = callback;
    path_ = path;
    DWORD_PTR rate = 0;
    MCI_STATUS_PARMS status;
    status.dwItem = MCI_DGV_STATUS_FRAME_RATE;
    // Sent directly rather than through command, so a failed rate query leaves reportedStep_ at 0
    // without going through fail.
    if (isMovie() && mciSendCommand(device_, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)) == 0)
        rate = status.dwReturn;
    reportedStep_ = static_cast<uint32_t>(rate);
    // Overlay devices cache their source rectangle here, because GetSourceRect answers them from
    // the cache.
    if (overlay_) {
        MCI_DGV_RECT_PARMS where;
        if (mciSendCommand(device_, MCI_WHERE, MCI_DGV_WHERE_SOURCE, reinterpret_cast<DWORD_PTR>(&where)) == 0)
            movieRect_ = where.rc;
    }
    return 0;
}

int32_t CZPLMMciCtrl::Close() {
    if (!device_) return lastError_ = 0;
    // device_ is reset whether or not MCI_CLOSE succeeds, so a failed close is not retried.
    MCIERROR result = mciSendCommand(device_, MCI_CLOSE, MCI_WAIT, 0);
    device_ = 0;
    return fail(mapMciError(result));
}

int32_t CZPLMMciCtrl::CanPlay(const std::string &path) {
    // Opening here closes whatever this object had open, and the device is closed again before
    // returning.
    if (int32_t error = Open(path, nullptr)) return error;
    MCI_GETDEVCAPS_PARMS parms;
    parms.dwItem = MCI_GETDEVCAPS_CAN_PLAY;
    int32_t error = command(MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM | MCI_WAIT, &parms);
    // A device that answers but cannot play gives 8000.
    if (!error && !parms.dwReturn) error = 8000;
    Close();
    return fail(error);
}

int32_t CZPLMMciCtrl::Play(bool range, uint32_t from, uint32_t to, bool reverse) {
    MCI_PLAY_PARMS parms;
    parms.dwCallback = reinterpret_cast<DWORD_PTR>(callback_);
    parms.dwFrom = from;
    parms.dwTo = to;
    // MCI_NOTIFY without MCI_WAIT returns at once and sends the end-of-play notice to the callback
    // window passed to Open; from and to are used only when range is true.
    DWORD_PTR flags = MCI_NOTIFY | (range ? MCI_FROM | MCI_TO : 0) | (reverse ? MCI_DGV_PLAY_REVERSE : 0);
    return command(MCI_PLAY, flags, &parms);
}

int32_t CZPLMMciCtrl::Stop() {
    MCI_GENERIC_PARMS parms;
    return command(MCI_STOP, MCI_WAIT, &parms);
}

int32_t CZPLMMciCtrl::Pause() {
    MCI_GENERIC_PARMS parms;
    return command(MCI_PAUSE, MCI_WAIT, &parms);
}

int32_t CZPLMMciCtrl::Seek(uint32_t position) {
    MCI_SEEK_PARMS parms;
    parms.dwTo = position;
    return command(MCI_SEEK, MCI_TO | MCI_WAIT, &parms);
}

int32_t CZPLMMciCtrl::Cue() {
    MCI_GENERIC_PARMS parms;
    return command(MCI_CUE, MCI_WAIT, &parms);
}

int32_t CZPLMMciCtrl::SetTimeFormat(int unit) {
    MCI_DGV_SET_PARMS parms;
    // 1 selects frames; any other value selects milliseconds.
    parms.dwTimeFormat = unit == 1 ? MCI_FORMAT_FRAMES : MCI_FORMAT_MILLISECONDS;
    return command(MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, &parms);
}

int32_t CZPLMMciCtrl::SetSpeed(double speed) {
    MCI_DGV_SET_PARMS parms;
    // MCI speed is in thousandths of normal, so 1.5 becomes 1500.
    parms.dwSpeed = static_cast<DWORD>(speed * 1000.0);
    return command(MCI_SET, MCI_DGV_SET_SPEED | MCI_WAIT, &parms);
}

int32_t CZPLMMciCtrl::GetLength(uint32_t &length) { return statusItemAs(MCI_STATUS_LENGTH, length); }

int32_t CZPLMMciCtrl::GetPosition(uint32_t &position) { return statusItemAs(MCI_STATUS_POSITION, position); }

int32_t CZPLMMciCtrl::GetBitsPerPel(int32_t &value) { return statusItemAs(MCI_DGV_STATUS_BITSPERPEL, value); }

int32_t CZPLMMciCtrl::GetSourceRect(RECT &rect) {
    // Overlay devices answer from movieRect_, which Open and PutDestination keep.
    if (overlay_) {
        rect = movieRect_;
        return lastError_ = 0;
    }
    MCI_DGV_RECT_PARMS parms;
    int32_t error = command(MCI_WHERE, MCI_DGV_WHERE_SOURCE | MCI_WAIT, &parms);
    rect = parms.rc;
    return error;
}

int32_t CZPLMMciCtrl::PutSource(const RECT &rect) {
    MCI_DGV_RECT_PARMS parms;
    parms.rc = rect;
    return command(MCI_PUT, MCI_DGV_RECT | MCI_DGV_PUT_SOURCE | MCI_WAIT, &parms);
}

int32_t CZPLMMciCtrl::PutDestination(const RECT &rect) {
    // For overlay devices the destination is remembered as the rectangle GetSourceRect will
    // report.
    if (overlay_) movieRect_ = rect;
    MCI_DGV_RECT_PARMS parms;
    parms.rc = rect;
    return command(MCI_PUT, MCI_DGV_RECT | MCI_DGV_PUT_DESTINATION | MCI_WAIT, &parms);
}

int32_t CZPLMMciCtrl::SetVideoWindow(HWND window) {
    // Stored before the command, even when the command fails.
    videoWindow_ = window;
    MCI_DGV_WINDOW_PARMS parms;
    parms.hWnd = window;
    return command(MCI_WINDOW, MCI_DGV_WINDOW_HWND | MCI_WAIT, &parms);
}

int32_t CZPLMMciCtrl::Update(gdi::HDC dc) {
    MCI_DGV_UPDATE_PARMS parms;
    parms.hDC = dc;
    return command(MCI_UPDATE, MCI_DGV_UPDATE_HDC | MCI_WAIT, &parms);
}

int32_t CZPLMMciCtrl::Realize(bool background) {
    MCI_DGV_REALIZE_PARMS parms;
    return command(MCI_REALIZE, (background ? MCI_DGV_REALIZE_BKGD : MCI_DGV_REALIZE_NORM) | MCI_WAIT, &parms);
}

// --- AVI -----------------------------------------------------------------------

bool CZPLMAVI::zoomedByTwo() const { return GetProfileString("mciavi", "Zoomby2", "0") == "1"; }

int32_t CZPLMAVI::GetSourceRect(RECT &rect) {
    int32_t error = CZPLMMciCtrl::GetSourceRect(rect);
    // When the AVI driver's Zoomby2 setting is "1", a source of {0, 0, 160, 120} is reported as
    // {0, 0, 320, 240}.
    if (!error && zoomedByTwo()) rect = {rect.left * 2, rect.top * 2, rect.right * 2, rect.bottom * 2};
    return error;
}

int32_t CZPLMAVI::PutSource(const RECT &rect) {
    if (!zoomedByTwo()) return CZPLMMciCtrl::PutSource(rect);
    // The reverse of GetSourceRect: {0, 0, 320, 240} is sent as {0, 0, 160, 120}, with right and
    // bottom kept at least 1.
    return CZPLMMciCtrl::PutSource(RECT{rect.left / 2, rect.top / 2, std::max(1, rect.right / 2), std::max(1, rect.bottom / 2)});
}

// field: 0 channels, 1 samples per second, 2 bits per sample.
int32_t CZPLMAVI::audioFormatField(int field, int32_t &value) {
    value = 0;
    DWORD_PTR hasAudio = 0;
    if (int32_t error = statusItem(MCI_DGV_STATUS_AUDIO, hasAudio)) return error;
    // A movie without audio gives value 0 and no error.
    if (!hasAudio) return lastError_ = 0;
    // AVIFileInit and AVIFileExit bracket the file use on both the success and failure paths.
    AVIFileInit();
    PAVIFILE file = nullptr;
    int32_t error = 0;
    // Opens path_, stored by Open, for reading while denying writes to others.
    if (AVIFileOpen(&file, path_.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) {
        error = 2120;
    } else {
        // Tries streams 0 to 24 in order and reads the first audio stream's format; a missing
        // stream ends the search.
        for (long index = 0; index < 25; ++index) {
            PAVISTREAM stream = nullptr;
            if (AVIFileGetStream(file, &stream, 0, index) != AVIERR_OK) break;
            bool audio = std::memcmp(stream->type, "auds", 4) == 0;
            if (audio) {
                // The format is read into a zeroed 1 KB buffer and the WaveFormat copied from its
                // start.
                uint8_t buffer[1024] = {};
                long size = sizeof buffer;
                AVIStreamReadFormat(stream, 0, buffer, &size);
                WaveFormat format;
                std::memcpy(&format, buffer, sizeof format);
                value = field == 0 ? format.channels
                        : field == 1 ? static_cast<int32_t>(format.samplesPerSecond)
                                     : format.bitsPerSample;
            }
            // Each stream obtained is released, audio or not.
            AVIStreamRelease(stream);
            if (audio) break;
        }
        AVIFileRelease(file);
    }
    AVIFileExit();
    // 2120 when the file cannot be opened, otherwise success, passed through fail.
    return fail(error);
}

int32_t CZPLMAVI::GetChannels(int32_t &value) { return audioFormatField(0, value); }
int32_t CZPLMAVI::GetSamplesPerSecond(int32_t &value) { return audioFormatField(1, value); }
int32_t CZPLMAVI::GetBitsPerSample(int32_t &value) { return audioFormatField(2, value); }

// --- sound -----------------------------------------------------------------------

int32_t CZPLMSnd::waveItem(DWORD item, int32_t &value) {
    // A sound device made with format 202 reports -1 for each wave field without querying MCI.
    if (format_ == 202) {
        value = -1;
        return lastError_ = 0;
    }
    return statusItemAs(item, value);
}

int32_t CZPLMSnd::GetChannels(int32_t &value) { return waveItem(MCI_WAVE_STATUS_CHANNELS, value); }
int32_t CZPLMSnd::GetSamplesPerSecond(int32_t &value) { return waveItem(MCI_WAVE_STATUS_SAMPLESPERSEC, value); }
int32_t CZPLMSnd::GetBitsPerSample(int32_t &value) { return waveItem(MCI_WAVE_STATUS_BITSPERSAMPLE, value); }

// --- MPEG capture ---------------------------------------------------------------------

namespace {
// Little-endian read: bytes 36 04 00 00 give 1078.
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Reads a BMP file with a 40-byte information header into a packed DIB
// block; null on any failure.
HGLOBAL readCapturedBitmap(const char *path) {
    platform::File file;
    if (!file.open(path, platform::FileMode::Read)) return nullptr;
    uint8_t fileHeader[14];
    gdi::BITMAPINFOHEADER info;
    if (file.readAt(0, fileHeader, 14) != 14 || fileHeader[0] != 'B' || fileHeader[1] != 'M') return nullptr;
    if (file.readAt(14, &info, sizeof info) != static_cast<int64_t>(sizeof info) || info.biSize != 40) return nullptr;
    // Width must be 1 to 32768 and height up to 32768 either way up, so top-down files are
    // accepted.
    if (info.biWidth <= 0 || info.biHeight == 0 || info.biWidth > 32768 || std::abs(info.biHeight) > 32768) return nullptr;
    uint32_t colours = info.biClrUsed;
    // biClrUsed 0 means a full table for 1, 4 or 8 bits; deeper bitmaps get none.
    if (colours == 0) colours = info.biBitCount == 1 ? 2 : info.biBitCount == 4 ? 16 : info.biBitCount == 8 ? 256 : 0;
    if (colours > 256) return nullptr;
    info.biClrUsed = colours;
    // Rows are padded to 4 bytes: 101 pixels at 24 bits is 2424 bits, (2424 + 31) / 32 = 76
    // dwords, 304 bytes.
    uint64_t rowBytes = ((static_cast<uint64_t>(info.biBitCount) * static_cast<uint64_t>(info.biWidth) + 31) / 32) * 4;
    uint64_t imageSize = info.biSizeImage ? info.biSizeImage : rowBytes * static_cast<uint64_t>(std::abs(info.biHeight));
    int64_t fileBytes = file.size();
    uint32_t dataOffset = le32(fileHeader + 10);
    // The pixel data must lie wholly inside the file.
    if (imageSize == 0 || fileBytes < 0 || dataOffset + imageSize > static_cast<uint64_t>(fileBytes)) return nullptr;
    // The block is laid out as a packed DIB: header, colour table, then the pixels straight after.
    size_t headerBytes = 40 + colours * 4;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, headerBytes);
    if (!block) return nullptr;
    auto *bytes = static_cast<uint8_t *>(GlobalLock(block));
    // The colour table is read from offset 54, just past the 14-byte file header and the 40-byte
    // information header.
    bool ok = bytes && file.readAt(54, bytes + 40, colours * 4) == static_cast<int64_t>(colours * 4);
    if (bytes) std::memcpy(bytes, &info, 40);
    GlobalUnlock(block);
    // Grown once the header is in place; the reallocation keeps those bytes.
    HGLOBAL grown = ok ? GlobalReAlloc(block, headerBytes + imageSize, GMEM_MOVEABLE | GMEM_ZEROINIT) : nullptr;
    if (!grown) {
        GlobalFree(block);
        return nullptr;
    }
    block = grown;
    bytes = static_cast<uint8_t *>(GlobalLock(block));
    // Pixels are copied in pieces of at most 32 KB starting at dataOffset; a short read stops the
    // loop and the block is freed.
    for (uint64_t done = 0; ok && bytes && done < imageSize;) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(32768, imageSize - done));
        ok = file.readAt(dataOffset + done, bytes + headerBytes + done, piece) == static_cast<int64_t>(piece);
        done += piece;
    }
    GlobalUnlock(block);
    if (!ok || !bytes) {
        GlobalFree(block);
        return nullptr;
    }
    return block;
}
}  // namespace

// Captures the current frame to a uniquely named temporary BMP, reads it into a packed DIB block
// for the caller, and removes the file whether or not the capture and read succeed.
HGLOBAL CZPLMMPEG::Capture(int32_t) {
    lastError_ = 0;
    if (!device_) {
        fail(1100);
        return nullptr;
    }
    std::string path;
    platform::File created;
    if (!platform::createUniqueFile(platform::settingsTemporaryFolder().c_str(), "bmp", path, created)) {
        fail(2120);
        return nullptr;
    }
    // Closed so the driver can write the file by name.
    created.close();
    MCI_DGV_CAPTURE_PARMS parms;
    parms.lpstrFileName = path.c_str();
    HGLOBAL block = nullptr;
    if (command(MCI_CAPTURE, MCI_DGV_CAPTURE_AS | MCI_WAIT, &parms) == 0) block = readCapturedBitmap(path.c_str());
    platform::removeNamedFile(path.c_str());
    return block;
}

// Maps a format number to a device class, 201 and 202 both to the sound device, which keeps the
// format; any other value gives null.
std::unique_ptr<CZPLMMciCtrl> createDevice(int32_t format, int osKind) {
    switch (format) {
    case 201:
    case 202: return std::make_unique<CZPLMSnd>(format, osKind);
    case 301: return std::make_unique<CZPLMAVI>(osKind);
    case 302: return std::make_unique<CZPLMMPEG>(osKind);
    case 303: return std::make_unique<CZPLMQTW>(osKind);
    }
    return nullptr;
}

}  // namespace orvo::movie
