// The shared pieces of the neighbourhood filters (see neighbourhood.h).
#include <algorithm>
#include <cstdint>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/samples.h"
#include "core/process/neighbourhood.h"

namespace orvo::neighbourhood {

// Runs the generic object check first and passes on its code unchanged; only then requires
// nonnegative-integer data stored at 8-bit precision, so any other type or precision fails with
// kMismatchDataType.
int checkImage(Environment *env, DataObject *image) {
    if (int code = checkObject(env, image)) return code;
    if (image->get32(Attr::dataType) != code::kNonnegativeInteger || storagePrecision(env, image) != 8) {
        return fail(env, kMismatchDataType);
    }
    return kOk;
}

// Checks the environment and both images before opening any planes, so a bad argument is reported
// before either image is touched; the source is opened with false and the destination with true.
int openPair(Environment *env, DataObject *source, DataObject *destination, Planes *in, Planes *out) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkImage(env, source)) return code;
    if (int code = checkImage(env, destination)) return code;
    if (int code = in->open(env, source, false)) return code;
    return out->open(env, destination, true);
}

// Closes the output before the input and always closes both; when both fail, the output's error
// code is the one returned.
int closePair(Planes *in, Planes *out) {
    const int written = out->close();
    const int read = in->close();
    return written != kOk ? written : read;
}

// Any boundary value other than zero or mirror, including an unset one, falls back to clip.
int32_t boundaryOf(const Environment *env) {
    const int32_t b = envAttr(env, EnvAttr::boundaryCondition);
    return b == kBoundaryZero || b == kBoundaryMirror ? b : kBoundaryClip;
}

// Treats the two planes as half-open byte ranges and copies the source plane when they overlap.
// For example, with a=1000, bytes=100 and b=1050, 1000<1050+outBytes and 1050<1100, so the copy is
// used. The returned pointer stays valid only while copy is not reassigned.
const uint8_t *separateBand(const Planes &in, const Planes &out, int64_t band, std::vector<uint8_t> *copy) {
    const uint8_t *src = in.plane(band);
    const auto a = reinterpret_cast<uintptr_t>(src);
    const auto b = reinterpret_cast<uintptr_t>(out.plane(band));
    const auto bytes = static_cast<uintptr_t>(in.planeBytes());
    const auto outBytes = static_cast<uintptr_t>(out.planeBytes());
    if (a < b + outBytes && b < a + bytes) {
        copy->assign(src, src + in.planeBytes());
        return copy->data();
    }
    return src;
}

}  // namespace orvo::neighbourhood
