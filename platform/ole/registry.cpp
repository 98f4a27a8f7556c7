// The in-memory class registry: one list under one mutex.  Factories run
// outside the lock, so a factory may itself look classes up.
#include "platform/ole/registry.h"

#include <mutex>

namespace orvo::ole {
namespace {

// Function-local statics are built on first use, so registration from static initializers in other
// files finds the mutex and the list ready.
std::mutex &registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<ControlClass> &classes() {
    static std::vector<ControlClass> list;
    return list;
}

// "Name.Version" with a decimal version: the version; -1 otherwise.
long versionOf(std::string_view progId, std::string_view base) {
    // Example: base "ORVOVIEW.ImgViewCtrl" with ProgID "orvoview.imgviewctrl.12" gives 12; the
    // bare base, "ORVOVIEW.ImgViewCtrl.1a" or an unrelated ProgID give -1.
    if (progId.size() <= base.size() + 1 || LowerAscii(progId.substr(0, base.size())) != LowerAscii(base) ||
        progId[base.size()] != '.')
        return -1;
    long version = 0;
    for (char c : progId.substr(base.size() + 1)) {
        // Stopping once the value passes 100000 keeps version * 10 from overflowing a long on a
        // very long run of digits.
        if (c < '0' || c > '9' || version > 100000) return -1;
        version = version * 10 + (c - '0');
    }
    return version;
}

const ControlClass *findLocked(std::string_view key) {
    std::string lower = LowerAscii(key);
    const ControlClass *best = nullptr;
    long bestVersion = -1;
    for (const ControlClass &c : classes()) {
        // An exact ProgID or CLSID match wins at once; otherwise the loop keeps the highest
        // version, and because of the strict ">" the class registered first wins a tie such as
        // ".1" against ".01".
        if (LowerAscii(c.progId) == lower || (!c.clsid.empty() && LowerAscii(c.clsid) == lower)) return &c;
        long version = versionOf(c.progId, key);
        if (version > bestVersion) best = &c, bestVersion = version;
    }
    return best;
}

}  // namespace

bool RegisterControlClass(ControlClass info) {
    if (info.progId.empty() || !info.factory) return false;
    std::lock_guard lock(registryMutex());
    for (const ControlClass &c : classes()) {
        // ProgIDs compare in any ASCII case; a new class with no CLSID skips the CLSID check.
        if (LowerAscii(c.progId) == LowerAscii(info.progId)) return false;
        if (!info.clsid.empty() && LowerAscii(c.clsid) == LowerAscii(info.clsid)) return false;
    }
    classes().push_back(std::move(info));
    return true;
}

bool UnregisterControlClass(std::string_view progId) {
    std::lock_guard lock(registryMutex());
    std::string lower = LowerAscii(progId);
    // Only the ProgID is matched, so passing a CLSID here removes nothing.
    return std::erase_if(classes(), [&](const ControlClass &c) { return LowerAscii(c.progId) == lower; }) > 0;
}

bool FindControlClass(std::string_view progIdOrClsid, ControlClass *info) {
    std::lock_guard lock(registryMutex());
    const ControlClass *found = findLocked(progIdOrClsid);
    if (found && info) *info = *found;
    return found != nullptr;
}

std::unique_ptr<ControlBase> CreateControl(std::string_view progIdOrClsid, HRESULT *hr) {
    ControlClass info;
    // FindControlClass copies the class and releases the lock before the factory runs, so the
    // factory can call back into the registry without deadlocking.
    if (!FindControlClass(progIdOrClsid, &info)) {
        if (hr) *hr = REGDB_E_CLASSNOTREG;
        return nullptr;
    }
    std::unique_ptr<ControlBase> control = info.factory();
    if (control) control->SetErrorSource(info.module);
    // A factory that returns null gives E_FAIL, which differs from REGDB_E_CLASSNOTREG for an
    // unknown class.
    if (hr) *hr = control ? S_OK : E_FAIL;
    return control;
}

}  // namespace orvo::ole
