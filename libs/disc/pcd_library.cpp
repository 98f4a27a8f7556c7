// The access library wrapper (see pcd_library.h).
#include "libs/disc/pcd_library.h"

#include "controls/common/error_codes.h"

namespace orvo::disc {
namespace {

using namespace orvo::controls;

// The 16 PhotoYCC colours (Y, C1, C2) of the 16-colour palette.
constexpr uint8_t kSixteenColours[16][3] = {
    {0, 156, 137},   {27, 139, 184}, {55, 122, 95},  {83, 105, 145}, {10, 207, 129}, {39, 190, 178},
    {66, 173, 88},   {141, 156, 137}, {91, 156, 137}, {56, 121, 235}, {110, 88, 55},  {166, 54, 153},
    {22, 255, 121},  {78, 223, 219}, {132, 190, 38}, {188, 156, 137},
};

}  // namespace

// Casts the address looked up in module_ to the member's pointer type. Each wrapper treats a null
// pointer as a missing function and returns 9912.
template <class Function>
Function PcdLibrary::find(const char *name) {
    return reinterpret_cast<Function>(platform::findFunction(module_, name));
}

PcdLibrary::PcdLibrary(const char *moduleName) {
    module_ = platform::loadModule(moduleName);
    // Without the module every pointer stays null, so every wrapper returns 9912 instead of
    // calling into it.
    if (module_ == nullptr) return;
    // Each name is looked up on its own, so a missing entry disables only its own wrapper.
    open_ = find<decltype(open_)>("PCDopen");
    close_ = find<decltype(close_)>("PCDclose");
    readInfoFile_ = find<decltype(readInfoFile_)>("PCDreadInfoFile");
    getCount_ = find<decltype(getCount_)>("PCDgetCount");
    createPalette_ = find<decltype(createPalette_)>("PCDcreatePalette");
    freePalette_ = find<decltype(freePalette_)>("PCDfreePalette");
    setPalette_ = find<decltype(setPalette_)>("PCDsetPalette");
    setFormat_ = find<decltype(setFormat_)>("PCDsetFormat");
    setResolution_ = find<decltype(setResolution_)>("PCDsetResolution");
    loadImage_ = find<decltype(loadImage_)>("PCDloadImage");
    overviewOpen_ = find<decltype(overviewOpen_)>("PCDOopen");
    overviewClose_ = find<decltype(overviewClose_)>("PCDOclose");
    overviewSetResolution_ = find<decltype(overviewSetResolution_)>("PCDOsetResolution");
    overviewSetFormat_ = find<decltype(overviewSetFormat_)>("PCDOsetFormat");
    overviewSetPalette_ = find<decltype(overviewSetPalette_)>("PCDOsetPalette");
    overviewSetSelect_ = find<decltype(overviewSetSelect_)>("PCDOsetSelect");
    overviewLoadImage_ = find<decltype(overviewLoadImage_)>("PCDOloadImage");
    getRotation_ = find<decltype(getRotation_)>("PCDgetRotation");
    setTransform_ = find<decltype(setTransform_)>("PCDsetTransform");
    setProgress_ = find<decltype(setProgress_)>("PCDsetProgress");
    overviewGetCount_ = find<decltype(overviewGetCount_)>("PCDOgetCount");
    overviewGetSize_ = find<decltype(overviewGetSize_)>("PCDOgetSize");
    overviewGetFriend_ = find<decltype(overviewGetFriend_)>("PCDOgetFriend");
}

// Open handles and palettes are released through the module's own functions, so this must happen
// before the module is freed.
PcdLibrary::~PcdLibrary() {
    if (image_ != nullptr) close();
    if (overview_ != nullptr) overviewClose();
    freePalettes();
    platform::freeModule(module_);
}

int32_t PcdLibrary::mapStatus(int status) {
    switch (status) {
    case PCD_OK: return zplSuccess;
    case PCD_ERR_OPEN:
    case PCD_ERR_NOT_PCD:
    case PCD_ERR_DAMAGED:
    case PCD_ERR_NO_IMAGE: return zplErrFileNotFound;
    case PCD_ERR_RESOLUTION:
    case PCD_ERR_FORMAT: return zplErrInvalidParam;
    default: return zplErrSystemError;
    }
}

// Codes 4 and 8 share one format. Which palette is used is chosen by the caller, by screen depth
// in loadThumbnails.
int32_t PcdLibrary::formatOf(int16_t colorCode) {
    switch (colorCode) {
    case 4:
    case 8: return PCD_FORMAT_PALETTE;
    case 9: return PCD_FORMAT_GREY;
    case 12: return PCD_FORMAT_RGB;
    default: return 0;
    }
}

int32_t PcdLibrary::open(const char *path) {
    if (open_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(open_(path, &image_));
}

// image_ is cleared even when the library reports a failure, so the destructor never closes the
// same handle twice.
int32_t PcdLibrary::close() {
    if (close_ == nullptr) return zplErrPcdLibNotFound;
    const int status = close_(image_);
    image_ = nullptr;
    return mapStatus(status);
}

int32_t PcdLibrary::readInfoFile(const char *path, uint8_t record[PCD_INFO_RECORD_BYTES]) {
    if (readInfoFile_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(readInfoFile_(path, record));
}

int32_t PcdLibrary::getCount(uint32_t *levels, uint32_t *other) {
    if (getCount_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(getCount_(image_, levels, other));
}

// Each palette is created only while its handle is null, so repeated calls reuse existing
// palettes. If the 256-colour palette fails, the 16-colour one is not attempted.
int32_t PcdLibrary::createPalettes() {
    if (createPalette_ == nullptr) return zplErrPcdLibNotFound;
    if (palette256_ == nullptr) {
        if (int32_t error = mapStatus(createPalette_(nullptr, 0, 0, 256, 0, 3, 3, 2, 1, 1, 1, &palette256_)))
            return error;
    }
    // The 16 PhotoYCC colours above are the input for this palette.
    if (palette16_ == nullptr)
        return mapStatus(createPalette_(&kSixteenColours[0][0], 1, 3, 16, 0, 4, 4, 3, 0, 0, 1, &palette16_));
    return zplSuccess;
}

// Frees both palettes and keeps going after a failure, returning the last failing status. When the
// free function is missing, both handles are left as they are.
int32_t PcdLibrary::freePalettes() {
    if (freePalette_ == nullptr) return zplErrPcdLibNotFound;
    int32_t error = zplSuccess;
    for (PCDpaletteHdl *palette : {&palette16_, &palette256_}) {
        if (*palette == nullptr) continue;
        // Each handle is cleared whether or not freeing succeeded, so a later call, such as the
        // destructor's, does not free it again.
        if (int32_t status = mapStatus(freePalette_(*palette)); status != zplSuccess) error = status;
        *palette = nullptr;
    }
    return error;
}

// Like the other image setters, this acts on image_, so open must have succeeded first.
int32_t PcdLibrary::setPalette(PCDpaletteHdl palette) {
    if (setPalette_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(setPalette_(image_, palette));
}

int32_t PcdLibrary::setFormat(int32_t format) {
    if (setFormat_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(setFormat_(image_, format));
}

int32_t PcdLibrary::setResolution(int32_t level) {
    if (setResolution_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(setResolution_(image_, level));
}

int32_t PcdLibrary::loadImage(const PCDrect *rect, HGLOBAL *dib) {
    if (loadImage_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(loadImage_(image_, rect, dib));
}

// The handle written into overview_ is the one every later overview call uses.
int32_t PcdLibrary::overviewOpen(const char *path) {
    if (overviewOpen_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(overviewOpen_(path, &overview_));
}

// As with close, overview_ is cleared regardless of the status.
int32_t PcdLibrary::overviewClose() {
    if (overviewClose_ == nullptr) return zplErrPcdLibNotFound;
    const int status = overviewClose_(overview_);
    overview_ = nullptr;
    return mapStatus(status);
}

int32_t PcdLibrary::overviewSetResolution(int32_t level) {
    if (overviewSetResolution_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(overviewSetResolution_(overview_, level));
}

int32_t PcdLibrary::overviewSetFormat(int32_t format) {
    if (overviewSetFormat_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(overviewSetFormat_(overview_, format));
}

int32_t PcdLibrary::overviewSetPalette(PCDpaletteHdl palette) {
    if (overviewSetPalette_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(overviewSetPalette_(overview_, palette));
}

// loadThumbnails selects thumbnails 1 to the image count, each just before setting its format and
// resolution.
int32_t PcdLibrary::overviewSetSelect(int32_t image) {
    if (overviewSetSelect_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(overviewSetSelect_(overview_, image));
}

// On success the DIB goes to the caller, such as the selection window's thumbnail list.
int32_t PcdLibrary::overviewLoadImage(HGLOBAL *dib) {
    if (overviewLoadImage_ == nullptr) return zplErrPcdLibNotFound;
    return mapStatus(overviewLoadImage_(overview_, dib));
}

}  // namespace orvo::disc
