// ORVODISC's selection window path: the eight-argument AcquireImage, in a
// file of its own so that programs which never open the window (the
// command) do not link the painting layer.
#include <memory>

#include "controls/common/error_codes.h"
#include "libs/disc/pcd_acq_wnd.h"
#include "libs/disc/pcd_ctrl.h"
#include "libs/disc/pcd_library.h"
#include "platform/settings.h"

namespace orvo::disc {
namespace {

using namespace orvo::controls;

// Used when the caller passes format 0, as the header's default for acquiring is 12.
constexpr int16_t kDefaultFormat = 12;

}  // namespace

// Works only on the overview file, whose thumbnails come in image order. It stops at the first
// failing library call and returns that error, or zplSuccess once every thumbnail has been handed
// to the window.
int32_t CZPLIPcdCtrl::loadThumbnails(PcdAcquireWindow &window, const std::string &root, int images, int16_t format) {
    // A failure here returns at once, before the overview is closed or the window is told that
    // loading has ended.
    if (int32_t error = library_->overviewOpen((root + "PHOTO_CD\\OVERVIEW.PCD").c_str())) return error;
    // Thumbnails in the requested format; RGB becomes the palette format
    // on a screen of 4 or 8 bits, with the palette of the screen's depth.
    const int depth = platform::settings().screenBitsPerPixel;
    // For example, format 9 gives grey thumbnails, and format 0 or 12 gives RGB.
    int32_t thumbnailFormat = PcdLibrary::formatOf(format == 0 ? kDefaultFormat : format);
    // A colour code that formatOf does not know falls back to RGB rather than failing.
    if (thumbnailFormat == 0) thumbnailFormat = PCD_FORMAT_RGB;
    // Example: format 12 on an 8-bit screen becomes the palette format with the 256-colour
    // palette.
    if (thumbnailFormat == PCD_FORMAT_RGB && (depth == 4 || depth == 8)) thumbnailFormat = PCD_FORMAT_PALETTE;
    int32_t error = zplSuccess;
    // Palette thumbnails need a palette set on the overview. On a screen of another depth the
    // palette format stays, but no palette is set.
    if (thumbnailFormat == PCD_FORMAT_PALETTE) {
        error = library_->createPalettes();
        if (error == zplSuccess && depth == 4) error = library_->overviewSetPalette(library_->palette16());
        if (error == zplSuccess && depth == 8) error = library_->overviewSetPalette(library_->palette256());
    }
    // Thumbnail numbers are 1-based, so 1 to `images`.
    for (int i = 1; i <= images && error == zplSuccess; ++i) {
        HGLOBAL dib = nullptr;
        error = library_->overviewSetSelect(i);
        if (error == zplSuccess) error = library_->overviewSetFormat(thumbnailFormat);
        // The format and resolution are set again for each selected thumbnail before it is loaded.
        if (error == zplSuccess) error = library_->overviewSetResolution(0);
        if (error == zplSuccess) error = library_->overviewLoadImage(&dib);
        if (error != zplSuccess) break;
        window.addThumbnail(dib);  // the list keeps the thumbnail itself
    }
    // Runs after a loop error too, so the overview handle is always released once it was opened.
    library_->overviewClose();
    window.endLoading();
    return error;
}

// Each failure path leaves `result` at 0, and only a complete delivery sets it to 1.
int CZPLIPcdCtrl::AcquireImage(const std::string &root, win::HWND parent, win::HWND owner, int disableWindows,
                               int count, int16_t resolution, int16_t format, const win::RECT *area) {
    lastError_ = 0;
    if (!hasLibrary()) return 0;
    // Only one selection window may exist at a time, so a second call fails with 8010.
    if (PcdAcquireWindow::current() != nullptr) return fail(zplErrDeviceBusy);
    std::string checked = root;
    if (!CheckPathName(checked)) return 0;
    const uint32_t images = GetImageCount(checked);
    // GetImageCount has kept the library's error; an empty disc has none.
    if (images == 0) return lastError_ != 0 ? 0 : fail(zplErrFileNotFound);
    // A count above the disc's total means no limit. For example, 40 on a 30-image disc becomes 0.
    if (count < 0 || static_cast<uint32_t>(count) > images) count = 0;
    std::unique_ptr<PcdAcquireWindow> window(PcdAcquireWindow::create(parent, static_cast<int>(images), count));
    if (window == nullptr) return fail(zplErrOutofMemory);
    if (disableWindows) {
        if (owner != nullptr) win::EnableWindow(owner, 0);
        if (parent != nullptr) win::EnableWindow(parent, 0);
    }
    int result = 0;
    // The window is filled before it is shown. A thumbnail error skips the window entirely.
    const int32_t error = loadThumbnails(*window, checked, static_cast<int>(images), format);
    if (error != zplSuccess) {
        fail(error);
    } else if (!window->runModal() || window->list()->selection().empty()) {
        fail(zplErrUserAbort);
    } else {
        // Clears any earlier cancel request, so only a CancelAcquire made during this batch stops
        // it.
        cancel_ = false;
        int delivered = 0;
        bool stopped = false;
        for (int index : window->list()->selection()) {
            std::string path;
            // Selection indices are 0-based and image numbers are 1-based, so index 0 becomes
            // img0001.pcd.
            GetFilePath(index + 1, checked, path);
            // When deliver stops the batch, `result` stays 0 and the completeness check is
            // skipped.
            if (!deliver(path, resolution, format, area, &delivered)) {
                stopped = true;
                break;
            }
        }
        if (!stopped) {
            // For example, with count 3 and two images delivered the result is 1111. With count 0,
            // a single delivered image is enough.
            const bool complete = count != 0 ? delivered == count : delivered > 0;
            result = complete ? 1 : fail(zplErrAcquireNotComplete);
        }
    }
    // Runs on every path once the window exists. freePalettes skips palettes that were never
    // created.
    library_->freePalettes();
    if (disableWindows) {
        if (owner != nullptr) win::EnableWindow(owner, 1);
        if (parent != nullptr) win::EnableWindow(parent, 1);
    }
    // The window is destroyed only after owner and parent have been enabled again.
    window.reset();
    return result;
}

}  // namespace orvo::disc
