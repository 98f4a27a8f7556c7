// ORVODISC's class (see pcd_ctrl.h).
//
// The open image: PcdOpen keeps one image pack open and its capability
// lists (resolution codes from the library's level mask, format codes from
// which PCDsetFormat probes succeed) until another path is opened,
// PcdClose, or the end of a decode.  Batches clear the cancel flag, then
// for each image decode, notify, free, and stop on a failure notification
// or a cancel set during the notification; a request the image cannot
// meet (1001) stops a batch without a notification.
#include "libs/disc/pcd_ctrl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "controls/common/error_codes.h"
#include "libs/disc/disc_roots.h"
#include "libs/disc/pcd_library.h"

namespace orvo::disc {
namespace {

using namespace orvo::controls;

// These are used when a caller passes 0 for the resolution or the format. Resolution 4 is the 768
// x 512 level, by levelWidth and levelHeight.
constexpr int16_t kDefaultResolution = 4;
constexpr int16_t kDefaultFormat = 12;

// Resolution code (1..7) to the size of its level.
int levelWidth(int resolution) { return 96 << (resolution - 1); }
// Each code doubles both sides of the one below it: 1 gives 96 x 64, 5 gives 1536 x 1024.
int levelHeight(int resolution) { return 64 << (resolution - 1); }

bool endsInSeparator(const std::string &path) { return !path.empty() && (path.back() == '\\' || path.back() == '/'); }

}  // namespace

CZPLIPcdCtrl::CZPLIPcdCtrl() : CZPLIPcdCtrl("PCDLIB32.DLL") {}

CZPLIPcdCtrl::CZPLIPcdCtrl(const char *moduleName) {
    // With nothrow, a failed allocation leaves library_ null. Every call that goes through
    // hasLibrary then fails with zplErrOutofMemory instead of throwing.
    library_.reset(new (std::nothrow) PcdLibrary(moduleName));
    notifyMessage_ = win::RegisterWindowMessage("WM_ZPLI_ACQNOTIFY");
}

CZPLIPcdCtrl::~CZPLIPcdCtrl() = default;

// The return of 0 lets callers write return fail(code). The code is kept as 16 bits in lastError_.
int CZPLIPcdCtrl::fail(int32_t error) {
    lastError_ = static_cast<int16_t>(error);
    return 0;
}

bool CZPLIPcdCtrl::hasLibrary() {
    if (library_ != nullptr) return true;
    fail(zplErrOutofMemory);
    return false;
}

int CZPLIPcdCtrl::GetFirstCDDrive(std::string &out) {
    const std::vector<std::string> roots = opticalDiscRoots();
    if (roots.empty()) return fail(zplErrCDDriveNotFound);
    out = roots.front();
    return 1;
}

int CZPLIPcdCtrl::CheckPathName(std::string &path) {
    // An empty path becomes the first mounted disc root. Any path that ends in neither a backslash
    // nor a slash gets a backslash, so names can be appended straight after it.
    if (path.empty() && !GetFirstCDDrive(path)) return 0;
    if (!endsInSeparator(path)) path += '\\';
    return 1;
}

int CZPLIPcdCtrl::GetFilePath(int n, const std::string &root, std::string &out) {
    std::string checked = root;
    if (!CheckPathName(checked)) return 0;
    char name[32];
    // The number is padded to four digits, so image 7 becomes PHOTO_CD\IMAGES\img0007.pcd under
    // the checked root.
    std::snprintf(name, sizeof name, "img%.4d.pcd", n);
    out = checked + "PHOTO_CD\\IMAGES\\" + name;
    return 1;
}

int CZPLIPcdCtrl::GetSerialNumber(const std::string &root, std::string &out) {
    lastError_ = 0;
    if (!hasLibrary()) return 0;
    std::string checked = root;
    if (!CheckPathName(checked)) return 0;
    uint8_t record[PCD_INFO_RECORD_BYTES] = {};
    if (int32_t error = library_->readInfoFile((checked + "PHOTO_CD\\info.pcd").c_str(), record)) return fail(error);
    const char *serial = reinterpret_cast<const char *>(record + PCD_INFO_SERIAL_OFFSET);
    size_t length = 0;
    while (PCD_INFO_SERIAL_OFFSET + length < PCD_INFO_COUNT_OFFSET && serial[length] != '\0') ++length;
    out.assign(serial, length);
    return 1;
}

uint32_t CZPLIPcdCtrl::GetImageCount(const std::string &root) {
    lastError_ = 0;
    if (!hasLibrary()) return 0;
    std::string checked = root;
    if (!CheckPathName(checked)) return 0;
    uint8_t record[PCD_INFO_RECORD_BYTES] = {};
    if (int32_t error = library_->readInfoFile((checked + "PHOTO_CD\\info.pcd").c_str(), record)) {
        fail(error);
        return 0;
    }
    uint32_t count = 0;
    static_assert(PCD_INFO_COUNT_OFFSET + sizeof count <= PCD_INFO_RECORD_BYTES);
    // memcpy reads the count from a byte offset whatever its alignment, in the machine's byte
    // order.
    std::memcpy(&count, record + PCD_INFO_COUNT_OFFSET, sizeof count);
    return count;
}

int CZPLIPcdCtrl::PcdOpen(const std::string &path) {
    if (!hasLibrary()) return 0;
    // The image is reopened only for a new path or after a close. The capability lists below are
    // rebuilt on every call, even when the open image is reused.
    if (path != openPath_ || library_->image() == nullptr) {
        if (library_->image() != nullptr) library_->close();
        openPath_.clear();
        resolutions_.clear();
        formats_.clear();
        if (int32_t error = library_->open(path.c_str())) return fail(error);
        openPath_ = path;
    }
    uint32_t levels = 0, other = 0;
    resolutions_.clear();
    formats_.clear();
    if (int32_t error = library_->getCount(&levels, &other)) return fail(error);
    for (unsigned level = 0; level < 7; ++level)
        if (levels & (1u << level)) resolutions_.push_back(level + 1);
    // A successful palette probe stands for both palette codes, 4 and 8. Grey gives 9 and RGB
    // gives 12.
    if (library_->setFormat(PCD_FORMAT_PALETTE) == zplSuccess) {
        formats_.push_back(4);
        formats_.push_back(8);
    }
    if (library_->setFormat(PCD_FORMAT_GREY) == zplSuccess) formats_.push_back(9);
    if (library_->setFormat(PCD_FORMAT_RGB) == zplSuccess) formats_.push_back(12);
    return 1;
}

int CZPLIPcdCtrl::PcdOpen(const std::string &root, int n) {
    std::string path;
    if (!GetFilePath(n, root, path)) return 0;
    return PcdOpen(path);
}

void CZPLIPcdCtrl::PcdClose() {
    // The capability lists are left as they are. The next PcdOpen rebuilds them.
    if (library_ != nullptr && library_->image() != nullptr) library_->close();
    openPath_.clear();
}

int CZPLIPcdCtrl::capabilityCount(const std::vector<unsigned> &list) { return static_cast<int>(list.size()); }

int CZPLIPcdCtrl::capability(const std::vector<unsigned> &list, int16_t index) {
    // An index outside the list gives -1, the same value the getters return when the open fails.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return -1;
    return static_cast<int>(list[static_cast<size_t>(index)]);
}

int CZPLIPcdCtrl::GetResolutionNum(const std::string &root, int n) {
    lastError_ = 0;
    return PcdOpen(root, n) ? capabilityCount(resolutions_) : 0;
}
int CZPLIPcdCtrl::GetFormatNum(const std::string &root, int n) {
    lastError_ = 0;
    return PcdOpen(root, n) ? capabilityCount(formats_) : 0;
}
int CZPLIPcdCtrl::GetResolution(const std::string &root, int n, int16_t index) {
    lastError_ = 0;
    return PcdOpen(root, n) ? capability(resolutions_, index) : -1;
}
int CZPLIPcdCtrl::GetFormat(const std::string &root, int n, int16_t index) {
    lastError_ = 0;
    return PcdOpen(root, n) ? capability(formats_, index) : -1;
}
int CZPLIPcdCtrl::GetResolutionNum(const std::string &path) {
    lastError_ = 0;
    return PcdOpen(path) ? capabilityCount(resolutions_) : 0;
}
int CZPLIPcdCtrl::GetFormatNum(const std::string &path) {
    lastError_ = 0;
    return PcdOpen(path) ? capabilityCount(formats_) : 0;
}
int CZPLIPcdCtrl::GetResolution(const std::string &path, int16_t index) {
    lastError_ = 0;
    return PcdOpen(path) ? capability(resolutions_, index) : -1;
}
int CZPLIPcdCtrl::GetFormat(const std::string &path, int16_t index) {
    lastError_ = 0;
    return PcdOpen(path) ? capability(formats_, index) : -1;
}

HGLOBAL CZPLIPcdCtrl::AcquireImageEx(const std::string &path, int16_t resolution, int16_t format,
                                     const win::RECT *area, win::HWND) {
    if (!PcdOpen(path)) return nullptr;
    if (resolution == 0) resolution = kDefaultResolution;
    if (format == 0) format = kDefaultFormat;
    HGLOBAL dib = nullptr;
    const auto decode = [&]() -> int32_t {
        bool available = false;
        // The resolution must be one the image's level mask listed. A code the library's formatOf
        // maps to 0 is refused as well, with zplErrInvalidParam, before the library is touched.
        for (unsigned code : resolutions_) available |= code == static_cast<unsigned>(resolution);
        const int32_t pcdFormat = PcdLibrary::formatOf(format);
        if (!available || pcdFormat == 0) return zplErrInvalidParam;
        if (int32_t error = library_->setFormat(pcdFormat)) return error;
        // The library counts levels from 0, so resolution code r is level r - 1, matching the bit
        // positions read in PcdOpen.
        if (int32_t error = library_->setResolution(resolution - 1)) return error;
        // A palette is set only when the library offers one of the matching size. Otherwise
        // decoding goes on with whatever palette the library holds.
        if (format == 4 && library_->palette16() != nullptr) {
            if (int32_t error = library_->setPalette(library_->palette16())) return error;
        } else if (format == 8 && library_->palette256() != nullptr) {
            if (int32_t error = library_->setPalette(library_->palette256())) return error;
        }
        if (area == nullptr) return library_->loadImage(nullptr, &dib);
        // The table's rectangle, cut to the area.
        const int width = levelWidth(resolution);
        const int height = levelHeight(resolution);
        PCDrect rect{0, 0, height, width};
        // Left and top are held inside the level, at its last column and row. Right and bottom can
        // only shrink to the area's edges, never grow. At code 4 (768 x 512), an area whose left
        // is 1000 gets a left of 767.
        rect.left = std::min(area->left, width - 1);
        rect.top = std::min(area->top, height - 1);
        if (area->right < rect.right) rect.right = area->right;
        if (area->bottom < rect.bottom) rect.bottom = area->bottom;
        return library_->loadImage(&rect, &dib);
    };
    const int32_t error = decode();
    // The image is closed whatever the outcome, so every acquisition opens its file again.
    PcdClose();
    if (error != zplSuccess) {
        fail(error);
        return nullptr;
    }
    return dib;
}

bool CZPLIPcdCtrl::deliver(const std::string &path, int16_t resolution, int16_t format, const win::RECT *area,
                           int *delivered) {
    // The error is cleared for each image, so the 1001 test below sees only this image's failure.
    lastError_ = 0;
    AcquireNotifyRecord record;
    record.image = AcquireImageEx(path, resolution, format, area, nullptr);
    // A request the image cannot meet (a resolution or format it lacks)
    // ends the batch with 1001 before anything is notified.
    if (record.image == nullptr && lastError_ == zplErrInvalidParam) return false;
    if (record.image != nullptr) {
        record.kind = 1;
        // Format 4 is reported as 8, and 0 is reported as the default 12. Any other code is
        // reported as given.
        record.colorCode = static_cast<int16_t>(format == 4 ? 8 : format == 0 ? kDefaultFormat : format);
        ++*delivered;
    } else {
        // Kind 2 is a failure with an error code; it ends the batch after it has been notified.
        // Kind 3 is a null image with no error.
        record.kind = lastError_ != 0 ? 2 : 3;
    }
    // A callback procedure takes precedence. A window is sent the registered message, with
    // userData_ as its wParam.
    if (notifyProc_ != nullptr)
        notifyProc_(userData_, &record);
    else if (notifyWindow_ != nullptr)
        win::SendMessage(notifyWindow_, notifyMessage_, userData_, reinterpret_cast<win::LPARAM>(&record));
    // The image is freed as soon as the notification returns, so a receiver must copy it during
    // the call if it wants to keep it.
    if (record.image != nullptr) GlobalFree(record.image);
    if (record.kind == 2) return false;
    // The flag is read after the notification, so a cancel set inside the callback stops the batch
    // before the next image.
    if (cancel_) {
        fail(zplErrUserAbort);
        return false;
    }
    return true;
}

int CZPLIPcdCtrl::runBatch(const std::vector<std::string> &paths, int16_t resolution, int16_t format,
                           const win::RECT *area) {
    cancel_ = false;
    int delivered = 0;
    for (const std::string &path : paths)
        if (!deliver(path, resolution, format, area, &delivered)) return 0;
    // A batch in which every image came back as kind 3 delivered nothing, and fails with
    // zplErrAcquireNotComplete.
    return delivered > 0 ? 1 : fail(zplErrAcquireNotComplete);
}

int CZPLIPcdCtrl::AcquireImage(int first, int last, const std::string &root, int16_t resolution, int16_t format,
                               const win::RECT *area) {
    lastError_ = 0;
    if (!hasLibrary()) return 0;
    std::string checked = root;
    if (!CheckPathName(checked)) return 0;
    const uint32_t count = GetImageCount(checked);
    // GetImageCount has kept the library's error; an empty disc has none.
    if (count == 0) return lastError_ != 0 ? 0 : fail(zplErrFileNotFound);
    if (first == 0) first = 1;
    // Zeros stand for the whole disc: with 12 images, 0 and 0 become 1 to 12. last is not checked
    // against the count.
    if (last == 0) last = static_cast<int>(count);
    if (first < 1 || static_cast<uint32_t>(first) > count || last < first) return fail(zplErrInvalidIndex);
    cancel_ = false;
    int delivered = 0;
    for (int n = first; n <= last; ++n) {
        // When last goes past the count, the images up to the count are delivered and notified
        // first, and only then does the batch fail here.
        if (static_cast<uint32_t>(n) == count + 1) return fail(zplErrAcquireNotComplete);
        std::string path;
        GetFilePath(n, checked, path);
        if (!deliver(path, resolution, format, area, &delivered)) return 0;
    }
    return 1;
}

int CZPLIPcdCtrl::AcquireImage(const std::vector<uint32_t> &numbers, const std::string &root, int16_t resolution,
                               int16_t format, const win::RECT *area) {
    lastError_ = 0;
    if (!hasLibrary()) return 0;
    if (numbers.empty()) return fail(zplErrInvalidParam);
    std::vector<std::string> paths;
    for (uint32_t n : numbers) {
        std::string path;
        // A path fails only when the root cannot be resolved, and then the whole batch stops
        // before any image is decoded.
        if (!GetFilePath(static_cast<int>(n), root, path)) return 0;
        paths.push_back(path);
    }
    return runBatch(paths, resolution, format, area);
}

int CZPLIPcdCtrl::AcquireImage(const std::vector<std::string> &paths, int16_t resolution, int16_t format,
                               const win::RECT *area) {
    lastError_ = 0;
    if (!hasLibrary()) return 0;
    if (paths.empty()) return fail(zplErrInvalidParam);
    return runBatch(paths, resolution, format, area);
}

int CZPLIPcdCtrl::SetCallback(uint32_t userData, int16_t kind, intptr_t value) {
    // Kind 1 takes a window and kind 2 takes a procedure; each one clears the other. Any other
    // kind leaves both targets as they were but still replaces userData_.
    if (kind == 1) {
        notifyWindow_ = reinterpret_cast<win::HWND>(value);
        notifyProc_ = nullptr;
    } else if (kind == 2) {
        notifyProc_ = reinterpret_cast<AcquireNotifyProc>(value);
        notifyWindow_ = nullptr;
    }
    userData_ = userData;
    return 1;
}

int CZPLIPcdCtrl::CancelAcquire() {
    // Batches clear the flag when they start, so a cancel has effect only while a batch is
    // running, through a notification.
    cancel_ = true;
    lastError_ = 0;
    return 1;
}

int CZPLIPcdCtrl::ThumbnailSetSelect(int first, int second) {
    selectFirst_ = first;
    selectSecond_ = second;
    return 1;
}

void InitOrvoDisc() {
    // This platform layer has no module chain: the library's code is linked
    // into its callers, so there is nothing to join.
}

}  // namespace orvo::disc
