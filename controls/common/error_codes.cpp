// The error table (see error_codes.h).
#include "controls/common/error_codes.h"

#include <array>

namespace orvo::controls {

namespace {

// Serves two roles: it is the description of the rows for 1003, 1110 and 1111, and the fallback in
// raisedError for codes missing from the table. Both paths therefore give the same text.
constexpr const char *kUnknown = "Unknown エラーが発生しました。";

// Each row holds the code, the enumeration member's name, its help string, the SCODE it is raised
// with and the UTF-8 description, in the enumeration's order. The array size must equal the number
// of rows. Each code appears once, so a lookup has at most one hit.
constexpr std::array<ErrorEntry, 29> kErrors{{
    {zplSuccess, "zplSuccess", "Success", 0, ""},
    {zplErrInvalidParam, "zplErrInvalidParam", "Invalid Param", kScodeInvalidPropertyValue, "パラメタが不当です。"},
    {zplErrInvalidRectValue, "zplErrInvalidRectValue", "Invalid Rect Value", kScodeInvalidPropertyValue,
     "矩形値が不当です。"},
    {zplErrInvalidIndex, "zplErrInvalidIndex", "Invalid Index", kScodeControlDefined, kUnknown},
    {zplErrInvalidCompression, "zplErrInvalidCompression", "Invalid Compression", kScodeInvalidPropertyValue,
     "圧縮指定が不当です。"},
    {zplErrInvalidColorDepth, "zplErrInvalidColorDepth", "Invalid ColorDepth", kScodeInvalidPropertyValue,
     "色数指定が不当です。"},
    {zplErrInvalidSaveFormat, "zplErrInvalidSaveFormat", "Invalid Save Format", kScodeInvalidPropertyValue,
     "保存形式またはオプションの指定が不当です。"},
    {zplErrSequenceError, "zplErrSequenceError", "Sequence Error", kScodeControlDefined,
     "データを正常に読むことが出来ません。"},
    {zplErrUnsetMediaData, "zplErrUnsetMediaData", "Unset MediaData", kScodeControlDefined,
     "メディアデータが設定されていません。"},
    {zplErrUserAbort, "zplErrUserAbort", "User Abort", kScodeControlDefined, kUnknown},
    {zplErrAcquireNotComplete, "zplErrAcquireNotComplete", "Acquire Not Complete", kScodeControlDefined, kUnknown},
    {zplErrNotSupportFileFormat, "zplErrNotSupportFileFormat", "NotSupport FileFormat", kScodeInvalidFileFormat,
     "未サポートのファイル形式です。"},
    {zplErrInvalidFileFormat, "zplErrInvalidFileFormat", "Invalid FileFormat", kScodeInvalidFileFormat,
     "ファイル形式が不当です。"},
    {zplErrFileNotFound, "zplErrFileNotFound", "File NotFound", kScodeFileNotFound, "ファイルが存在しません。"},
    {zplErrFileAlreadyExists, "zplErrFileAlreadyExists", "File AlreadyExists", kScodeFileAlreadyExists,
     "ファイルが存在します。"},
    {zplErrPathNotFound, "zplErrPathNotFound", "Path NotFound", kScodePathNotFound, "パスが存在しません。"},
    {zplErrFileLoadIncomplete, "zplErrFileLoadIncomplete", "File Load Incomplete", kScodeControlDefined,
     "ファイルの読み込みが完了していません。"},
    {zplErrFileIOError, "zplErrFileIOError", "FileIOError", kScodePathFileAccess, "ファイルI/Oエラーです。"},
    {zplErrDiskFull, "zplErrDiskFull", "Disk Full", kScodeDiskFull, "ディスク容量が不足しています。"},
    {zplErrDeviceError, "zplErrDeviceError", "Device Error", kScodeDeviceIO, "デバイスエラーです。"},
    {zplErrDeviceNotFound, "zplErrDeviceNotFound", "Device Not Found", kScodeDeviceUnavailable,
     "デバイスが見つかりません。"},
    {zplErrDeviceNotInstall, "zplErrDeviceNotInstall", "Device Not Install", kScodeDeviceUnavailable,
     "デバイスドライバがインストールされていません。"},
    {zplErrCDDriveNotFound, "zplErrCDDriveNotFound", "CD-ROM Drive Not Found", kScodeDeviceUnavailable,
     "CD-ROMドライブが見つかりません。"},
    {zplErrDeviceBusy, "zplErrDeviceBusy", "Device Busy", kScodeDeviceUnavailable, "デバイスが使用されています。"},
    {zplErrOutofMemory, "zplErrOutofMemory", "Out of Memory", kScodeOutOfMemory,
     "メモリまたはリソースが不足しています。"},
    {zplErrSystemError, "zplErrSystemError", "System Error", kScodeControlDefined, "システムエラーが発生しました。"},
    {zplErrSystemNotFound, "zplErrSystemNotFound", "System NotFound", kScodeControlDefined,
     "実行に必要なモジュールが見つかりません。"},
    {zplErrTwainDllNotFound, "zplErrTwainDllNotFound", "TwainDll NotFound", kScodeControlDefined,
     "TWAIN(DLL)が見つかりません。"},
    {zplErrPcdLibNotFound, "zplErrPcdLibNotFound", "PcdLib NotFound", kScodeControlDefined,
     "PCDLIB32.DLLが見つかりません。"},
}};

}  // namespace

// The span views the static array, so it stays valid for the whole program and lists all 29 rows.
std::span<const ErrorEntry> errorTable() { return kErrors; }

const ErrorEntry *findError(int32_t code) {
    // A linear search over 29 rows. Because codes are unique, the row order never changes the
    // result.
    for (const ErrorEntry &entry : kErrors) {
        // The returned pointer points into static storage, so a caller may keep it. For example,
        // findError(2130) gives the zplErrDiskFull row with kScodeDiskFull.
        if (entry.code == code) return &entry;
    }
    // Any code between the listed values, such as 1004 or a negative number, ends up here.
    return nullptr;
}

RaisedError raisedError(int32_t code) {
    // Success is answered before the lookup. It gives the same values as the table's first row:
    // scode 0 and an empty description.
    if (code == zplSuccess) return {0, ""};
    const ErrorEntry *entry = findError(code);
    // A code the table lacks becomes the control-defined error. For example, raisedError(42) gives
    // {0x800A03E8, kUnknown}.
    if (entry == nullptr) return {kScodeControlDefined, kUnknown};
    // Both fields come from the static row, so the description never dangles.
    return {entry->scode, entry->description};
}

}  // namespace orvo::controls
