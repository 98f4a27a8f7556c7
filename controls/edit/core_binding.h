// ORVOCORE as the image edit control reaches it: the module "Orvocore.dll"
// opened through the platform's loader when first needed, and every `Cmi`
// function the control calls looked up by name.
//
// Invariants: a binding loads its module at most once (a failed load is
// not retried until the binding is released); a function the module lacks
// stays null, and every caller checks its pointer and fails with 9910
// (`zplErrSystemNotFound`) instead of calling it.  The module is closed
// when the binding is destroyed.
#pragma once

#include "orvo/orvocore.h"

namespace orvo::platform {
struct Module;
}

namespace orvo::edit {

// The functions the control looks up, in the order it asks for them.
#define ORVO_EDIT_CORE_FUNCTIONS(X)                                                                               \
    X(CmiReadAndParse) X(CmiGenerateAndWrite) X(CmiFileFormatConvert) X(CmiInquireFileFormat) X(CmiInquireValues) \
    X(CmiInquireImageNumber) X(CmiImportAndParse) X(CmiGenerateAndExport) X(CmiAddressSpaceFormatConvert)         \
    X(CmiInquireAddressSpaceFormat) X(CmiInquireValuesAddressSpace) X(CmiInquireImageNumberAddressSpace)          \
    X(CmiGenerateAndExportHandle) X(CmiHandleFormatConvert) X(CmiResize) X(CmiRotate) X(CmiRotateArbitrary)       \
    X(CmiFlip) X(CmiSkew) X(CmiSubsample) X(CmiConstant) X(CmiModeRGBColor) X(CmiModeGrayscale) X(CmiModeBitmap)  \
    X(CmiModeIndexedColor256) X(CmiModeIndexedColor16) X(CmiInvert) X(CmiBrightnessAndContrast)                  \
    X(CmiColourBalance) X(CmiHueSaturation) X(CmiGammaCorrection) X(CmiSolarize) X(CmiEqualize) X(CmiConvert)     \
    X(CmiBlend) X(CmiCalculate) X(CmiBlur) X(CmiSharpen) X(CmiMedian) X(CmiFindEdges) X(CmiEdgeEnhance)           \
    X(CmiEdgeDetection) X(CmiPinch) X(CmiSpherize) X(CmiRankOrder) X(CmiEmboss)

class CoreBinding {
public:
    CoreBinding() = default;
    ~CoreBinding();
    CoreBinding(const CoreBinding &) = delete;
    CoreBinding &operator=(const CoreBinding &) = delete;

    // Opens the module and looks the functions up on the first call; false
    // when the module could not be opened (now or at the first call).
    bool ensure();
    // Closes the module and forgets every function.
    void release();

#define ORVO_EDIT_DECLARE(name) decltype(&::name) name = nullptr;
    ORVO_EDIT_CORE_FUNCTIONS(ORVO_EDIT_DECLARE)
#undef ORVO_EDIT_DECLARE

private:
    platform::Module *module_ = nullptr;
    bool tried_ = false;
};

}  // namespace orvo::edit
