// The checks and the closing every format reader shares.
#include "core/formats/reader_skeleton.h"

namespace orvo {

int checkReaderCall(Environment *env, DataObject *file, DataObject *destination, int32_t mode, bool accepted,
                    ReaderDestination takes) {
    // The checks run in order with both objects first, so a dead object is reported before a wrong
    // format or mode.
    if (int code = checkObject(env, file)) return code;
    if (int code = checkObject(env, destination)) return code;
    if (!accepted) return fail(env, kOutOfRange);
    if (mode != code::kParseAll && mode != code::kParseHeaderOnly && mode != code::kParseSamplesOnly) {
        return fail(env, kOutOfRange);
    }
    // AnyClass lets every destination class through here.
    if (takes == ReaderDestination::GenericOrMonochrome && destination->cls != ObjectClass::GenericImage &&
        destination->cls != ObjectClass::MonochromeImage) {
        return fail(env, kMismatchObjectClass);
    }
    return kOk;
}

int finishRead(Environment *env, DataObject *file, DataAccess *in, int code) {
    // The file is marked inited even when the body or the close failed; the body's code outranks
    // the close's.
    const int closed = closeAccess(env, in);
    markInited(file, true);
    return code != kOk ? code : closed;
}

}  // namespace orvo
