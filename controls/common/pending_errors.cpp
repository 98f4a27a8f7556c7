// Pending errors (see pending_errors.h).
#include "controls/common/pending_errors.h"

#include <utility>

#include "controls/common/error_codes.h"

namespace orvo::controls {

// Recording code 0 also clears the last error code, and report then leaves both slots alone.
void PendingErrors::record(int32_t code) {
    lastError_ = code;
    report(code);
}

void PendingErrors::report(int32_t code) {
    if (code == zplSuccess) return;
    const RaisedError raised = raisedError(code);
    reportRaw(raised.scode, raised.description);
}

// The slot is picked by the mode at report time, so changing the mode between a report and raise()
// moves nothing already reported.
void PendingErrors::reportRaw(uint32_t scode, const std::string &description) {
    Slot *slot = mode_ == kThrow ? &throw_ : mode_ == kFire ? &fire_ : nullptr;
    if (slot == nullptr) return;
    slot->scode = scode;
    slot->description = description;
}

void PendingErrors::raise() {
    if (owner_ == nullptr) return;
    // Both slots are emptied before the owner is called, so a report made from inside throwError
    // or fireError lands in a fresh slot and is not raised again by this call.
    const Slot thrown = std::exchange(throw_, Slot{});
    const Slot fired = std::exchange(fire_, Slot{});
    if (thrown.scode != 0) {
        owner_->throwError(thrown.scode, thrown.description);
        return;
    }
    if (fired.scode != 0) owner_->fireError(fired.scode, fired.description);
}

}  // namespace orvo::controls
