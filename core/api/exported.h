// The frame shared by the exported Cmi functions.
#pragma once

#include <cerrno>

#include "core/data/options.h"
#include "core/data/status.h"
#include "orvo/orvocore.h"
#include "platform/safe_file.h"

namespace orvo {

// Runs `body(status)` as an exported call: a null status pointer is
// tolerated, the status is cleared first, and no exception leaves the
// library (one thrown by the standard library becomes status -1).  A call
// that fails because a file call of the system failed returns with errno
// set to that call's cause, and with errno 0 when no system call failed,
// so a host can name the cause next to the status.
template <class Body>
auto exportedCall(int32_t *status, Body &&body) -> decltype(body(status)) {
    int32_t ignored = 0;
    if (status == nullptr) status = &ignored;
    *status = kOk;
    platform::clearFailure();
    try {
        auto result = body(status);
        if (*status != kOk) errno = platform::lastFailure();
        return result;
    } catch (...) {
        *status = kSystemError;
        errno = ENOMEM;
        return {};
    }
}

}  // namespace orvo
