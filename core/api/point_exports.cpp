// The point operation exports: invert, brightness and contrast, colour
// balance, hue and saturation, gamma correction, solarize, equalize, and the
// plain block copy.  Each names its arguments and hands the call to the
// driver of its descriptor, which checks them (status -100 before any work).
#include <cstring>

#include "core/api/exported.h"
#include "core/api/process_drivers.h"

using namespace orvo;

extern "C" {

// Invert passes no second image and an empty argument set, so only the mode and the attribute list
// reach the driver's checks.
HGLOBAL CmiInvert(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::invert, image, nullptr, mode, {}, attrs, count, status);
}

HGLOBAL CmiBrightnessAndContrast(HGLOBAL image, int32_t mode, int32_t brightness, int32_t contrast,
                                 const CmiAttribute *attrs, int32_t count, int32_t *status) {
    // Only brightness and contrast are named; every other field of the argument set keeps its
    // default value.
    return runExport(OperationId::brightnessAndContrast, image, nullptr, mode,
                     {.brightness = brightness, .contrast = contrast}, attrs, count, status);
}

HGLOBAL CmiColourBalance(HGLOBAL image, int32_t mode, int32_t red, int32_t green, int32_t blue,
                         const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::colourBalance, image, nullptr, mode, {.red = red, .green = green, .blue = blue},
                     attrs, count, status);
}

HGLOBAL CmiHueSaturation(HGLOBAL image, int32_t mode, int32_t hue, int32_t saturation, int32_t lightness,
                         const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::hueSaturation, image, nullptr, mode,
                     {.hue = hue, .saturation = saturation, .lightness = lightness}, attrs, count, status);
}

HGLOBAL CmiGammaCorrection(HGLOBAL image, int32_t mode, double gamma, const CmiAttribute *attrs, int32_t count,
                           int32_t *status) {
    // Gamma travels as a double in the argument set, unlike the integer arguments of the other
    // exports.
    return runExport(OperationId::gammaCorrection, image, nullptr, mode, {.gamma = gamma}, attrs, count, status);
}

HGLOBAL CmiSolarize(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::solarize, image, nullptr, mode, {}, attrs, count, status);
}

HGLOBAL CmiEqualize(HGLOBAL image, int32_t mode, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return runExport(OperationId::equalize, image, nullptr, mode, {}, attrs, count, status);
}

// The two unnamed int arguments are ignored: the result is a byte-for-byte copy of the caller's
// block, whatever it holds, with no bitmap parsing.
HGLOBAL CmiConvert(HGLOBAL image, int32_t, int32_t, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> HGLOBAL {
        // A block of size 0 is treated like a failed lock, so it ends with kSystemError rather
        // than an empty copy.
        const SIZE_T size = GlobalSize(image);
        const void *source = size != 0 ? GlobalLock(image) : nullptr;
        if (source == nullptr) {
            *st = kSystemError;
            return nullptr;
        }
        // The copy has exactly the source's size; zero-initialising it changes nothing, since
        // memcpy overwrites all size bytes below.
        HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
        void *target = copy != nullptr ? GlobalLock(copy) : nullptr;
        if (target == nullptr) {
            // Each failure undoes what is held so far: the new block is freed if it could not be
            // locked, and the source is unlocked, so no lock is left behind.
            if (copy != nullptr) GlobalFree(copy);
            GlobalUnlock(image);
            *st = kSystemError;
            return nullptr;
        }
        std::memcpy(target, source, size);
        // Both blocks are unlocked before returning; the caller receives the copy as an unlocked
        // movable handle and owns it.
        GlobalUnlock(copy);
        GlobalUnlock(image);
        return copy;
    });
}

}  // extern "C"
