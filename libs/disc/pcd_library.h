// The Photo CD access library as ORVODISC sees it: "PCDLIB32.DLL" loaded by
// name at run time, its functions looked up by name, each call's status
// mapped to the class libraries' error codes (0; 2110 for 3000, 3007,
// 3008, 3010; 1001 for 3001, 3002; 9900 for any other status; 9912 when
// the module or the function is missing).  It holds the image handle, the
// overview handle and the two palettes (16 and 256 colours).
#pragma once

#include <cstdint>

#include "platform/loader.h"
#include "platform/pcd/pcdlib.h"

namespace orvo::disc {

class PcdLibrary {
public:
    // Loads `moduleName`; a missing module makes every call give 9912.
    explicit PcdLibrary(const char *moduleName = "PCDLIB32.DLL");
    ~PcdLibrary();
    PcdLibrary(const PcdLibrary &) = delete;
    PcdLibrary &operator=(const PcdLibrary &) = delete;

    bool loaded() const { return module_ != nullptr; }

    int32_t open(const char *path);  // into image()
    int32_t close();                 // image(), which becomes null
    int32_t readInfoFile(const char *path, uint8_t record[PCD_INFO_RECORD_BYTES]);
    int32_t getCount(uint32_t *levels, uint32_t *other);
    int32_t createPalettes();  // the 16- and 256-colour palettes, once
    int32_t freePalettes();
    int32_t setPalette(PCDpaletteHdl palette);
    int32_t setFormat(int32_t format);
    int32_t setResolution(int32_t level);
    int32_t loadImage(const PCDrect *rect, HGLOBAL *dib);
    int32_t overviewOpen(const char *path);
    int32_t overviewClose();
    int32_t overviewSetResolution(int32_t level);
    int32_t overviewSetFormat(int32_t format);
    int32_t overviewSetPalette(PCDpaletteHdl palette);
    int32_t overviewSetSelect(int32_t image);
    int32_t overviewLoadImage(HGLOBAL *dib);

    PCDphotoHdl image() const { return image_; }
    PCDpaletteHdl palette16() const { return palette16_; }
    PCDpaletteHdl palette256() const { return palette256_; }

    // The error code of a library status.
    static int32_t mapStatus(int status);
    // The library's format for a colour code (4 and 8 palette, 9 grey, 12
    // RGB); 0 for other codes.
    static int32_t formatOf(int16_t colorCode);

private:
    template <class Function>
    Function find(const char *name);

    platform::Module *module_ = nullptr;
    PCDphotoHdl image_ = nullptr;
    PCDoviewHdl overview_ = nullptr;
    PCDpaletteHdl palette16_ = nullptr;
    PCDpaletteHdl palette256_ = nullptr;

    decltype(&PCDopen) open_ = nullptr;
    decltype(&PCDclose) close_ = nullptr;
    decltype(&PCDreadInfoFile) readInfoFile_ = nullptr;
    decltype(&PCDgetCount) getCount_ = nullptr;
    decltype(&PCDcreatePalette) createPalette_ = nullptr;
    decltype(&PCDfreePalette) freePalette_ = nullptr;
    decltype(&PCDsetPalette) setPalette_ = nullptr;
    decltype(&PCDsetFormat) setFormat_ = nullptr;
    decltype(&PCDsetResolution) setResolution_ = nullptr;
    decltype(&PCDloadImage) loadImage_ = nullptr;
    decltype(&PCDOopen) overviewOpen_ = nullptr;
    decltype(&PCDOclose) overviewClose_ = nullptr;
    decltype(&PCDOsetResolution) overviewSetResolution_ = nullptr;
    decltype(&PCDOsetFormat) overviewSetFormat_ = nullptr;
    decltype(&PCDOsetPalette) overviewSetPalette_ = nullptr;
    decltype(&PCDOsetSelect) overviewSetSelect_ = nullptr;
    decltype(&PCDOloadImage) overviewLoadImage_ = nullptr;
    // Looked up but not called.
    decltype(&PCDgetRotation) getRotation_ = nullptr;
    decltype(&PCDsetTransform) setTransform_ = nullptr;
    decltype(&PCDsetProgress) setProgress_ = nullptr;
    decltype(&PCDOgetCount) overviewGetCount_ = nullptr;
    decltype(&PCDOgetSize) overviewGetSize_ = nullptr;
    decltype(&PCDOgetFriend) overviewGetFriend_ = nullptr;
};

}  // namespace orvo::disc
