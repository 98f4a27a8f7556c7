// The pending errors of a display engine: a code recorded during an
// operation becomes, when the control raises at the operation's end, an
// exception to the host (throw slot) or the stock Error event (fire slot).
//
// Reports go to the slot of the current mode (1 throw, 2 fire, any other
// mode nowhere); a later report in a slot replaces the earlier one.
// Raising empties both slots; a thrown error ends the operation, so a fire
// slot taken in the same raise is dropped.
#pragma once

#include <cstdint>
#include <string>

namespace orvo::controls {

// What raising needs of the control.
class ErrorRaiser {
public:
    virtual ~ErrorRaiser() = default;
    // Ends the operation with an exception to the host.
    virtual void throwError(uint32_t scode, const std::string &description) = 0;
    // Fires the stock Error event.
    virtual void fireError(uint32_t scode, const std::string &description) = 0;
};

class PendingErrors {
public:
    enum Mode : int16_t { kThrow = 1, kFire = 2 };

    struct Slot {
        uint32_t scode = 0;
        std::string description;
    };

    // The control that raises; null (the owner is not a control) keeps the
    // slots as they are when raising.
    void setOwner(ErrorRaiser *owner) { owner_ = owner; }
    void setMode(int16_t mode) { mode_ = mode; }
    int16_t mode() const { return mode_; }

    // Makes `code` the last error code, then reports it.
    void record(int32_t code);
    // Puts the code's SCODE and description into the current slot (code 0:
    // nothing); the last error code stays.
    void report(int32_t code);
    // Puts an SCODE and description into the current slot as they are.
    void reportRaw(uint32_t scode, const std::string &description);
    int32_t lastErrorCode() const { return lastError_; }
    void clearLastErrorCode() { lastError_ = 0; }

    // Raises what the slots hold (see the top of this file).
    void raise();

    const Slot &throwSlot() const { return throw_; }
    const Slot &fireSlot() const { return fire_; }

private:
    int32_t lastError_ = 0;
    int16_t mode_ = kThrow;
    Slot throw_, fire_;
    ErrorRaiser *owner_ = nullptr;
};

}  // namespace orvo::controls
