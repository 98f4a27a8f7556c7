// ORVODISC: `CZPLIPcdCtrl` reads images from a Photo CD through the access
// library "PCDLIB32.DLL" (pcd_library.h): the disc's serial number and
// image count, the resolutions and formats an image offers, single
// decodes (or rectangles of them) into packed DIBs in global memory, and
// batches over image numbers, number lists or paths whose every image goes
// to the client through a notification function or the registered window
// message "WM_ZPLI_ACQNOTIFY".  The library frees each image once the
// notification returns, so the receiver copies what it keeps.
//
// Disc layout under a root: "PHOTO_CD\info.pcd",
// "PHOTO_CD\IMAGES\img0001.pcd" ..., "PHOTO_CD\OVERVIEW.PCD".  An empty root is the first
// optical disc (disc_roots.h); "\" and "/" both separate, and names are
// found whatever their case.
//
// Codes (controls/common/error_codes.h): 1001 invalid argument, 1003
// invalid image range, 1110 cancelled, 1111 fewer images than asked or a
// number beyond the disc, 2110 file not found or damaged, 8003 no optical
// disc, 9000 no library wrapper, 9900 other library status, 9912 module or
// function missing.  Methods return 1 for success and 0 for failure and
// keep the code for GetLastErr.  One thread (the caller's UI thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvo/globalmem.h"
#include "platform/win/win.h"

namespace orvo::disc {

class PcdLibrary;

// What a notification carries: kind 1 an image (colour code 4 is reported
// as 8), 2 a failure with the error set, 3 no image without error (colour
// code -1 without image).
struct AcquireNotifyRecord {
    HGLOBAL image = nullptr;
    int16_t kind = 0;
    int16_t colorCode = -1;
};

// Called with the user data and the record's address.
using AcquireNotifyProc = void (*)(uint32_t userData, AcquireNotifyRecord *record);

class CZPLIPcdCtrl {
public:
    CZPLIPcdCtrl();
    // For tests: the access library under another module name.
    explicit CZPLIPcdCtrl(const char *moduleName);
    virtual ~CZPLIPcdCtrl();
    CZPLIPcdCtrl(const CZPLIPcdCtrl &) = delete;
    CZPLIPcdCtrl &operator=(const CZPLIPcdCtrl &) = delete;

    // The serial number from the disc's information file.
    int GetSerialNumber(const std::string &root, std::string &out);
    // The image count from the information file; 0 with the error set.
    uint32_t GetImageCount(const std::string &root);

    // Image `n` of the disc at `root`, or the image pack at `path`: how many
    // resolution (1..7) or format (4, 8, 9, 12) codes it offers, 0 on
    // failure; the index-th of them, -1 for an index out of range or a
    // failure.
    int GetResolutionNum(const std::string &root, int n);
    int GetFormatNum(const std::string &root, int n);
    int GetResolution(const std::string &root, int n, int16_t index);
    int GetFormat(const std::string &root, int n, int16_t index);
    int GetResolutionNum(const std::string &path);
    int GetFormatNum(const std::string &path);
    int GetResolution(const std::string &path, int16_t index);
    int GetFormat(const std::string &path, int16_t index);

    // Decodes the image pack at `path` at `resolution` (0: 4) in `format`
    // (0: 12), the `area` of it (pixels of that resolution) or all of it;
    // the caller owns the DIB.  Null on failure.  `window` is not used.
    HGLOBAL AcquireImageEx(const std::string &path, int16_t resolution, int16_t format, const win::RECT *area,
                           win::HWND window);
    // Batches: images `first` to `last` of the disc (0: the first / the
    // last); the images of `numbers`; the packs of `paths`.
    int AcquireImage(int first, int last, const std::string &root, int16_t resolution, int16_t format,
                     const win::RECT *area);
    int AcquireImage(const std::vector<uint32_t> &numbers, const std::string &root, int16_t resolution,
                     int16_t format, const win::RECT *area);
    int AcquireImage(const std::vector<std::string> &paths, int16_t resolution, int16_t format,
                     const win::RECT *area);

    // The selection window (pcd_acq_wnd.h) over the thumbnails of the disc
    // at `root`, owned by `parent`; `owner` and `parent` are disabled while
    // it runs when `disableWindows` is set.  `count` 1 picks one image,
    // another count at most that many (0 or more than the disc holds: any
    // number).  The chosen images are then acquired as a batch is.  1 when
    // exactly `count` images (without limit: at least one) were delivered;
    // 1110 when the window was cancelled or nothing was chosen, 8010 when
    // a selection window is already open.
    int AcquireImage(const std::string &root, win::HWND parent, win::HWND owner, int disableWindows, int count,
                     int16_t resolution, int16_t format, const win::RECT *area);

    // kind 1: `value` is the notification window; kind 2: the notification
    // function (an AcquireNotifyProc); any other kind changes neither.
    int SetCallback(uint32_t userData, int16_t kind, intptr_t value);
    // Stops a running batch after the current image; clears the error.
    int CancelAcquire();
    int16_t GetLastErr() const { return lastError_; }
    int ThumbnailSetSelect(int first, int second);

protected:
    int PcdOpen(const std::string &path);
    int PcdOpen(const std::string &root, int n);
    void PcdClose();
    // `root` checked and completed, followed by "PHOTO_CD\IMAGES\imgNNNN.pcd".
    int GetFilePath(int n, const std::string &root, std::string &out);
    int GetFirstCDDrive(std::string &out);
    // An empty path becomes the first optical disc (8003 without one); a
    // backslash is appended unless the path ends in one or in "/".
    int CheckPathName(std::string &path);

private:
    int fail(int32_t error);
    bool hasLibrary();
    int capabilityCount(const std::vector<unsigned> &list);
    int capability(const std::vector<unsigned> &list, int16_t index);
    // Decodes, notifies and frees one image; false when the batch stops.
    bool deliver(const std::string &path, int16_t resolution, int16_t format, const win::RECT *area,
                 int *delivered);
    // Delivers the images of `paths`; 1 when at least one was delivered.
    // Fills the selection window with the overview's thumbnails.
    int32_t loadThumbnails(class PcdAcquireWindow &window, const std::string &root, int images, int16_t format);
    int runBatch(const std::vector<std::string> &paths, int16_t resolution, int16_t format, const win::RECT *area);

    std::unique_ptr<PcdLibrary> library_;
    std::string openPath_;
    std::vector<unsigned> resolutions_;
    std::vector<unsigned> formats_;
    AcquireNotifyProc notifyProc_ = nullptr;
    win::HWND notifyWindow_ = nullptr;
    uint32_t userData_ = 0;
    win::UINT notifyMessage_ = 0;
    int16_t lastError_ = 0;
    bool cancel_ = false;
    int selectFirst_ = 1;
    int selectSecond_ = 1;
};

// The module's initialisation, called once by the controls that use it.
// This platform layer has no module chain to join, so it does nothing.
void InitOrvoDisc();

}  // namespace orvo::disc
