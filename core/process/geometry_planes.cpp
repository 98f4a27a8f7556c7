// The shared pieces of the geometric operators (see geometry_planes.h).
#include "core/process/geometry_planes.h"

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/samples.h"

namespace orvo::geometric {

// Both objects are checked before their data types are read, so a fault in either one is reported
// first.
int checkPair(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    const int32_t type = source->get32(Attr::dataType);
    if (type != destination->get32(Attr::dataType)) return fail(env, kMismatchDataType);
    // A boolean pair passes at any storage precision; every other pair must be nonnegative
    // integers stored in 8 bits on both sides.
    if (type == code::kBoolean) return kOk;
    if (type != code::kNonnegativeInteger || storagePrecision(env, source) != 8 ||
        storagePrecision(env, destination) != 8) {
        return fail(env, kMismatchDataType);
    }
    return kOk;
}

void matchOffset(const Environment *env, const DataObject *source, const DataObject *destination, int64_t *dx,
                 int64_t *dy) {
    *dx = *dy = 0;
    // With the match-point state at 0 the offset stays (0, 0); otherwise, for example, source x
    // match 3 and destination x match 10 give dx 7.
    if (envAttr(env, EnvAttr::matchPointState) == 0) return;
    *dx = destination->get(Attr::xMatchPoint) - source->get(Attr::xMatchPoint);
    *dy = destination->get(Attr::yMatchPoint) - source->get(Attr::yMatchPoint);
}

int openPair(Environment *env, DataObject *source, DataObject *destination, Planes &in, Planes &out) {
    // A failed source returns its code before the destination is opened.
    if (int code = in.open(env, source, false)) return code;
    return out.open(env, destination, true);
}

int closePair(Planes &in, Planes &out, int code) {
    int closedOut = code == kOk ? out.close() : kOk;  // a failed operator stores nothing
    // The source is closed whatever the code, so it is released even after a failure.
    int closedIn = in.close();
    if (code != kOk) return code;
    // On success, the destination's closing code takes precedence over the source's.
    return closedOut != kOk ? closedOut : closedIn;
}

}  // namespace orvo::geometric
