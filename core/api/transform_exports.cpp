// The lossless JPEG transforms of the exported interface: the request
// checked and translated, the file read from its mapping (or the caller's
// bytes), the transform made in memory, and the result written through
// the platform's replacing file (so a failure leaves the target as it was)
// or handed over in a heap buffer.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/api/exported.h"
#include "core/codecs/jpeg_lossless.h"
#include "core/data/status.h"
#include "orvo/orvocore.h"
#include "platform/file.h"
#include "platform/safe_file.h"

namespace orvo {
namespace {

bool requestOf(const CMI_JPEG_TRANSFORM *t, jpeg::LosslessRequest *r) {
    if (t == nullptr || t->operation < CMI_JT_NONE || t->operation > CMI_JT_TRANSVERSE) return false;
    r->arrangement = static_cast<jpeg::Arrangement>(t->operation);
    r->trim = t->trim != 0;
    r->exact = t->exact != 0;
    r->applyOrientation = t->applyOrientation != 0;
    if (t->cropWidth > 0) {
        r->cropX = t->cropX;
        r->cropY = t->cropY;
        r->cropWidth = t->cropWidth;
        r->cropHeight = t->cropHeight;
    }
    return true;
}

}  // namespace
}  // namespace orvo

extern "C" {

int CmiTransformJpegFile(const char *inPath, const char *outPath, const CMI_JPEG_TRANSFORM *t) {
    using namespace orvo;
    int32_t status = kOk;
    exportedCall(&status, [&](int32_t *s) -> int {
        jpeg::LosslessRequest request;
        if (inPath == nullptr || outPath == nullptr || *outPath == '\0' || !requestOf(t, &request)) {
            return *s = kRefusedArgument;
        }
        platform::MappedFile file;
        if (!file.open(inPath)) {
            platform::noteFailure(errno);
            return *s = kFileOpenFailure;
        }
        std::vector<uint8_t> result;
        if (int code = jpeg::transformLossless({file.data(), static_cast<size_t>(file.size())}, request, result)) {
            return *s = code;
        }
        if (!platform::replaceWholeFile(outPath, {std::span<const uint8_t>(result)})) return *s = kFileOpenFailure;
        return *s;
    });
    return status;
}

int CmiTransformJpeg(const void *in, size_t inLength, const CMI_JPEG_TRANSFORM *t, void **out, size_t *outLength) {
    using namespace orvo;
    if (out != nullptr) *out = nullptr;
    if (outLength != nullptr) *outLength = 0;
    int32_t status = kOk;
    exportedCall(&status, [&](int32_t *s) -> int {
        jpeg::LosslessRequest request;
        if ((in == nullptr && inLength > 0) || out == nullptr || outLength == nullptr || !requestOf(t, &request)) {
            return *s = kRefusedArgument;
        }
        std::vector<uint8_t> result;
        if (int code = jpeg::transformLossless({static_cast<const uint8_t *>(in), inLength}, request, result)) {
            return *s = code;
        }
        void *buffer = std::malloc(result.size());
        if (buffer == nullptr) return *s = kSystemError;
        std::memcpy(buffer, result.data(), result.size());
        *out = buffer;
        *outLength = result.size();
        return *s;
    });
    return status;
}

}  // extern "C"
