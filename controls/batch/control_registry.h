// The process-wide registry of auto acquire controls: a map from a 16-bit
// key to the control, under a lock.  A control takes a key when created
// and gives it back when destroyed; the acquisition libraries carry the key
// as their user data, and the notification function finds the control by
// it, so notifications need no window.
//
// A new key is the first free one counting down from the registry's size
// + 1 (with n controls registered one of 1 .. n + 1 is always free).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::batch {

class CZPLBImgAcquireCtrl;

namespace registry {

// Registers `control`; returns its key (0 when the 16-bit keys run out).
uint16_t Add(CZPLBImgAcquireCtrl *control);
// Gives back `key`; unknown keys are ignored.
void Remove(uint16_t key);
// The control of `key`, null when none.
CZPLBImgAcquireCtrl *Find(uint16_t key);
size_t Size();

}  // namespace registry
}  // namespace orvo::batch
