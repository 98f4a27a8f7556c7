// The error vocabulary of the controls and class libraries: the codes that
// every control's GetErrorCode returns (the ErrorConstants enumeration of
// the type libraries), with the help string each member carries and the
// SCODE and description a control raises for the code.
#pragma once

#include <cstdint>
#include <span>

namespace orvo::controls {

// ErrorConstants (the members every control's type library declares).
enum ErrorCode : int32_t {
    zplSuccess = 0,
    zplErrInvalidParam = 1001,
    zplErrInvalidRectValue = 1002,
    zplErrInvalidIndex = 1003,
    zplErrInvalidCompression = 1010,
    zplErrInvalidColorDepth = 1011,
    zplErrInvalidSaveFormat = 1012,
    zplErrSequenceError = 1100,
    zplErrUnsetMediaData = 1101,
    zplErrUserAbort = 1110,
    zplErrAcquireNotComplete = 1111,
    zplErrNotSupportFileFormat = 2000,
    zplErrInvalidFileFormat = 2001,
    zplErrFileNotFound = 2110,
    zplErrFileAlreadyExists = 2111,
    zplErrPathNotFound = 2112,
    zplErrFileLoadIncomplete = 2113,
    zplErrFileIOError = 2120,
    zplErrDiskFull = 2130,
    zplErrDeviceError = 8000,
    zplErrDeviceNotFound = 8001,
    zplErrDeviceNotInstall = 8002,
    zplErrCDDriveNotFound = 8003,
    zplErrDeviceBusy = 8010,
    zplErrOutofMemory = 9000,
    zplErrSystemError = 9900,
    zplErrSystemNotFound = 9910,
    zplErrTwainDllNotFound = 9911,
    zplErrPcdLibNotFound = 9912,
};

// SCODEs of the OLE control errors the codes are raised with.
inline constexpr uint32_t kScodeInvalidPropertyValue = 0x800A017C;  // 380
inline constexpr uint32_t kScodeInvalidFileFormat = 0x800A0141;     // 321
inline constexpr uint32_t kScodeFileNotFound = 0x800A0035;          // 53
inline constexpr uint32_t kScodeFileAlreadyExists = 0x800A003A;     // 58
inline constexpr uint32_t kScodePathNotFound = 0x800A004C;          // 76
inline constexpr uint32_t kScodePathFileAccess = 0x800A004B;        // 75
inline constexpr uint32_t kScodeDiskFull = 0x800A003D;              // 61
inline constexpr uint32_t kScodeDeviceIO = 0x800A0039;              // 57
inline constexpr uint32_t kScodeDeviceUnavailable = 0x800A0044;     // 68
inline constexpr uint32_t kScodeOutOfMemory = 0x800A0007;           // 7
inline constexpr uint32_t kScodeDivisionByZero = 0x800A000B;        // 11
inline constexpr uint32_t kScodeControlDefined = 0x800A03E8;        // 1000

struct ErrorEntry {
    int32_t code;
    const char *constant;     // the enumeration member, "zplErrDiskFull"
    const char *helpString;   // the member's help string, "Disk Full"
    uint32_t scode;           // 0 for code 0
    const char *description;  // UTF-8; empty for code 0
};

// The 29 members, in the order of the enumeration.
std::span<const ErrorEntry> errorTable();

// The entry of `code`, or null for a code the table lacks.
const ErrorEntry *findError(int32_t code);

// What a control raises for `code`: the table's SCODE and description, and
// for any code the table lacks (1003, 1110, 1111 among them, whose rows say
// so too) the control-defined error with "Unknown エラーが発生しました。".
// Code 0 raises nothing: scode 0 and an empty description.
struct RaisedError {
    uint32_t scode;
    const char *description;
};
RaisedError raisedError(int32_t code);

}  // namespace orvo::controls
