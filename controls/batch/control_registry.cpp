// The registry of auto acquire controls (see control_registry.h).
#include "controls/batch/control_registry.h"

#include <map>
#include <mutex>

namespace orvo::batch::registry {
namespace {

// The lock guards the map for every call below; the map keeps keys in order, and each key maps to
// exactly one control.
struct Registry {
    std::mutex lock;
    std::map<uint16_t, CZPLBImgAcquireCtrl *> controls;
};

Registry &registry() {
    static Registry *instance = new Registry();  // outlives every static destructor
    return *instance;
}

}  // namespace

uint16_t Add(CZPLBImgAcquireCtrl *control) {
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    // With 65535 controls registered, every key from 1 to 65535 is taken and size + 1 no longer
    // fits in 16 bits, so 0 is returned.
    if (r.controls.size() >= 0xFFFF) return 0;
    // Example: keys {1, 3} registered, size 2: key 3 is taken, key 2 is free and returned.
    for (uint32_t key = static_cast<uint32_t>(r.controls.size()) + 1; key >= 1; --key) {
        if (r.controls.count(static_cast<uint16_t>(key)) == 0) {
            r.controls[static_cast<uint16_t>(key)] = control;
            return static_cast<uint16_t>(key);
        }
    }
    return 0;
}

void Remove(uint16_t key) {
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    r.controls.erase(key);
}

CZPLBImgAcquireCtrl *Find(uint16_t key) {
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.controls.find(key);
    return it == r.controls.end() ? nullptr : it->second;
}

size_t Size() {
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    return r.controls.size();
}

}  // namespace orvo::batch::registry
