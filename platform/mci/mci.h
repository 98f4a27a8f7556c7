// The media command interface the player is written against: devices are
// opened by type name, driven by numbered commands with flag words and
// parameter records, and answer with integer results; a command given
// MCI_NOTIFY posts MM_MCINOTIFY to its callback window when it completes,
// is cut short (ABORTED) or is replaced by another notifying command
// (SUPERSEDED).
//
// - Device types come from a registry of drivers (driver.h).  A driver
//   only describes and renders one medium; this dispatcher owns every
//   device's media clock, so positions, ends of play and notifications
//   follow one rule for every driver: position = start + elapsed x speed
//   on platform::clock(), capped at the end of the play range.
// - A device belongs to the thread that opened it.  Ends of play are found
//   whenever a command reaches the device and by a window timer of the
//   layer's own hidden window, due exactly when the clock passes the end,
//   so on a virtual clock every sequence is deterministic.
// - Device identifiers are small integers from a table, never reused
//   while the process lives.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/win/win.h"

namespace orvo::mci {

using win::DWORD;
using win::HWND;
using win::RECT;
using win::UINT;
using DWORD_PTR = uintptr_t;
using MCIDEVICEID = uint32_t;
using MCIERROR = uint32_t;

// --- commands -------------------------------------------------------------------
enum : UINT {
    MCI_OPEN = 0x0803,
    MCI_CLOSE = 0x0804,
    MCI_PLAY = 0x0806,
    MCI_SEEK = 0x0807,
    MCI_STOP = 0x0808,
    MCI_PAUSE = 0x0809,
    MCI_GETDEVCAPS = 0x080B,
    MCI_SET = 0x080D,
    MCI_STATUS = 0x0814,
    MCI_CUE = 0x0830,
    MCI_REALIZE = 0x0840,
    MCI_WINDOW = 0x0841,
    MCI_PUT = 0x0842,
    MCI_WHERE = 0x0843,
    MCI_UPDATE = 0x0854,
    MCI_CAPTURE = 0x0870,
};

// --- flags every command takes ----------------------------------------------------
inline constexpr DWORD MCI_NOTIFY = 0x1;
inline constexpr DWORD MCI_WAIT = 0x2;
inline constexpr DWORD MCI_FROM = 0x4;
inline constexpr DWORD MCI_TO = 0x8;
// MCI_PLAY: backwards, from the current position (to MCI_TO, else 0).
inline constexpr DWORD MCI_DGV_PLAY_REVERSE = 0x20000;
// MCI_OPEN
inline constexpr DWORD MCI_OPEN_ELEMENT = 0x200;
inline constexpr DWORD MCI_OPEN_ALIAS = 0x400;
inline constexpr DWORD MCI_OPEN_TYPE = 0x2000;
// MCI_SEEK
inline constexpr DWORD MCI_SEEK_TO_START = 0x100;
inline constexpr DWORD MCI_SEEK_TO_END = 0x200;
// MCI_SET
inline constexpr DWORD MCI_SET_TIME_FORMAT = 0x400;
inline constexpr DWORD MCI_DGV_SET_SPEED = 0x20000;
inline constexpr DWORD MCI_FORMAT_MILLISECONDS = 0;
inline constexpr DWORD MCI_FORMAT_FRAMES = 3;
// MCI_STATUS and MCI_GETDEVCAPS: the item word names what is asked.
inline constexpr DWORD MCI_STATUS_ITEM = 0x100;
inline constexpr DWORD MCI_GETDEVCAPS_ITEM = 0x100;
inline constexpr DWORD MCI_STATUS_LENGTH = 0x1;
inline constexpr DWORD MCI_STATUS_POSITION = 0x2;
inline constexpr DWORD MCI_STATUS_MODE = 0x4;
inline constexpr DWORD MCI_STATUS_TIME_FORMAT = 0x6;
inline constexpr DWORD MCI_STATUS_READY = 0x7;
inline constexpr DWORD MCI_WAVE_STATUS_CHANNELS = 0x4002;
inline constexpr DWORD MCI_WAVE_STATUS_SAMPLESPERSEC = 0x4003;
inline constexpr DWORD MCI_WAVE_STATUS_BITSPERSAMPLE = 0x4006;
inline constexpr DWORD MCI_DGV_STATUS_AUDIO = 0x4014;
inline constexpr DWORD MCI_DGV_STATUS_SPEED = 0x4003 | 0x10000;
inline constexpr DWORD MCI_DGV_STATUS_BITSPERPEL = 0x401B;
// Frames per second x 1000 (a movie's frame rate, for callers that
// convert units themselves).
inline constexpr DWORD MCI_DGV_STATUS_FRAME_RATE = 0x400E;
inline constexpr DWORD MCI_GETDEVCAPS_CAN_PLAY = 0xB;
inline constexpr DWORD MCI_GETDEVCAPS_HAS_VIDEO = 0x3;
inline constexpr DWORD MCI_GETDEVCAPS_HAS_AUDIO = 0x2;
// Modes MCI_STATUS_MODE answers.
inline constexpr DWORD MCI_MODE_NOT_READY = 524;
inline constexpr DWORD MCI_MODE_STOP = 525;
inline constexpr DWORD MCI_MODE_PLAY = 526;
inline constexpr DWORD MCI_MODE_SEEK = 528;
inline constexpr DWORD MCI_MODE_PAUSE = 529;
inline constexpr DWORD MCI_MODE_OPEN = 530;
// MCI_WHERE and MCI_PUT
inline constexpr DWORD MCI_DGV_RECT = 0x10000;
inline constexpr DWORD MCI_DGV_WHERE_SOURCE = 0x20000;
inline constexpr DWORD MCI_DGV_WHERE_DESTINATION = 0x40000;
inline constexpr DWORD MCI_DGV_PUT_SOURCE = 0x20000;
inline constexpr DWORD MCI_DGV_PUT_DESTINATION = 0x40000;
// MCI_WINDOW
inline constexpr DWORD MCI_DGV_WINDOW_HWND = 0x10000;
inline constexpr DWORD MCI_DGV_WINDOW_STATE = 0x40000;
// MCI_UPDATE
inline constexpr DWORD MCI_DGV_UPDATE_HDC = 0x20000;
// MCI_REALIZE
inline constexpr DWORD MCI_DGV_REALIZE_NORM = 0x10000;
inline constexpr DWORD MCI_DGV_REALIZE_BKGD = 0x20000;
// MCI_CAPTURE
inline constexpr DWORD MCI_DGV_CAPTURE_AS = 0x10000;

// --- parameter records -------------------------------------------------------------
struct MCI_GENERIC_PARMS {
    DWORD_PTR dwCallback = 0;  // the window notifications go to
};
struct MCI_OPEN_PARMS {
    DWORD_PTR dwCallback = 0;
    MCIDEVICEID wDeviceID = 0;  // out
    const char *lpstrDeviceType = nullptr;
    const char *lpstrElementName = nullptr;
    const char *lpstrAlias = nullptr;
};
struct MCI_PLAY_PARMS {
    DWORD_PTR dwCallback = 0;
    DWORD dwFrom = 0;
    DWORD dwTo = 0;
};
struct MCI_SEEK_PARMS {
    DWORD_PTR dwCallback = 0;
    DWORD dwTo = 0;
};
struct MCI_STATUS_PARMS {
    DWORD_PTR dwCallback = 0;
    DWORD_PTR dwReturn = 0;  // out
    DWORD dwItem = 0;
    DWORD dwTrack = 0;
};
struct MCI_GETDEVCAPS_PARMS {
    DWORD_PTR dwCallback = 0;
    DWORD dwReturn = 0;  // out
    DWORD dwItem = 0;
};
struct MCI_DGV_SET_PARMS {
    DWORD_PTR dwCallback = 0;
    DWORD dwTimeFormat = 0;
    DWORD dwAudio = 0;
    DWORD dwFileFormat = 0;
    DWORD dwSpeed = 0;  // thousandths: 1000 is normal speed
};
struct MCI_DGV_RECT_PARMS {
    DWORD_PTR dwCallback = 0;
    RECT rc;  // left, top, width, height, as the command set has it
};
struct MCI_DGV_WINDOW_PARMS {
    DWORD_PTR dwCallback = 0;
    HWND hWnd = nullptr;
    UINT nCmdShow = 0;
    const char *lpstrText = nullptr;
};
struct MCI_DGV_UPDATE_PARMS {
    DWORD_PTR dwCallback = 0;
    RECT rc;
    gdi::HDC hDC = nullptr;
};
struct MCI_DGV_CAPTURE_PARMS {
    DWORD_PTR dwCallback = 0;
    const char *lpstrFileName = nullptr;
    RECT rc;
};
struct MCI_DGV_REALIZE_PARMS {
    DWORD_PTR dwCallback = 0;
};

// --- notifications -----------------------------------------------------------------
// Posted to the callback window: wParam one of the codes, lParam the device.
inline constexpr UINT MM_MCINOTIFY = 0x3B9;
inline constexpr DWORD MCI_NOTIFY_SUCCESSFUL = 1;
inline constexpr DWORD MCI_NOTIFY_SUPERSEDED = 2;
inline constexpr DWORD MCI_NOTIFY_ABORTED = 4;
inline constexpr DWORD MCI_NOTIFY_FAILURE = 8;

// --- results -----------------------------------------------------------------------
enum : MCIERROR {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_NODRIVER = 6,
    MMSYSERR_NOMEM = 7,
    MCIERR_INVALID_DEVICE_ID = 257,
    MCIERR_UNRECOGNIZED_COMMAND = 261,
    MCIERR_HARDWARE = 262,
    MCIERR_INVALID_DEVICE_NAME = 263,
    MCIERR_OUT_OF_MEMORY = 264,
    MCIERR_CANNOT_LOAD_DRIVER = 266,
    MCIERR_BAD_INTEGER = 270,
    MCIERR_UNSUPPORTED_FUNCTION = 274,
    MCIERR_FILE_NOT_FOUND = 275,
    MCIERR_OUTOFRANGE = 282,
    MCIERR_FLAGS_NOT_COMPATIBLE = 284,
    MCIERR_DUPLICATE_ALIAS = 289,
    MCIERR_BAD_TIME_FORMAT = 293,
    MCIERR_NULL_PARAMETER_BLOCK = 297,
    MCIERR_INVALID_FILE = 296,
    MCIERR_DEVICE_NOT_INSTALLED = 306,
    MCIERR_MISSING_PARAMETER = 273,
    MCIERR_FILE_WRITE = 302,
};

// Sends a command to a device (MCI_OPEN: device 0; the new device's id is
// written to the record).  `param` points to the command's record (may be
// 0 for commands that need none).  Returns 0 or an MCIERR code.
MCIERROR mciSendCommand(MCIDEVICEID device, UINT command, DWORD_PTR flags, DWORD_PTR param);
// A text for a result; false for an unknown code (the text is then
// "unknown error").
bool mciGetErrorString(MCIERROR error, std::string &text);

// Milliseconds of the clock in use, 32 bits.  On a virtual clock every
// read is at least 1 ms after the previous one, so aliases made from it
// never collide.
DWORD timeGetTime();

// Devices open now (tests check that nothing leaks).
int openDeviceCount();

}  // namespace orvo::mci
