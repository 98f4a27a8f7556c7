// ORVOCORE bound by name (see core_binding.h).
//
// The loader resolves "Orvocore.dll" to the shared core: first in the
// library folder the build names, then by soname through the library search
// path -- the place of "the control's own folder, then the search path".
#include "controls/edit/core_binding.h"

#include "platform/loader.h"

namespace orvo::edit {

CoreBinding::~CoreBinding() { release(); }

bool CoreBinding::ensure() {
    if (tried_) return module_ != nullptr;
    tried_ = true;
    module_ = platform::loadModule("Orvocore.dll");
    if (module_ == nullptr) return false;
#define ORVO_EDIT_LOOKUP(name) name = reinterpret_cast<decltype(&::name)>(platform::findFunction(module_, #name));
    ORVO_EDIT_CORE_FUNCTIONS(ORVO_EDIT_LOOKUP)
#undef ORVO_EDIT_LOOKUP
    return true;
}

void CoreBinding::release() {
#define ORVO_EDIT_FORGET(name) name = nullptr;
    ORVO_EDIT_CORE_FUNCTIONS(ORVO_EDIT_FORGET)
#undef ORVO_EDIT_FORGET
    platform::freeModule(module_);
    module_ = nullptr;
    tried_ = false;
}

}  // namespace orvo::edit
