// The control classes a program knows, by ProgID: what the system registry
// holds for a control (ProgID -> CLSID -> module and factory), kept in
// memory.  Hosts create controls by ProgID or CLSID.
//
// ProgIDs and CLSIDs match without regard to ASCII case.  A version-
// independent ProgID ("ORVOVIEW.ImgViewCtrl") finds the highest version
// registered ("ORVOVIEW.ImgViewCtrl.1").  The registry is process-wide and
// safe to use from any thread; the controls it creates belong to the
// calling thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ole/control.h"

namespace orvo::ole {

struct ControlClass {
    std::string progId;       // "ORVOVIEW.ImgViewCtrl.1"
    std::string clsid;        // "{...}", the class's fixed GUID as text
    std::string module;       // "ORVOVIEW": the error source of its controls
    std::string className;    // "ImageView"
    std::string description;  // shown by containers
    std::vector<std::string> propertyPages;  // ProgIDs of its pages
    std::function<std::unique_ptr<ControlBase>()> factory;
};

// Adds a class; false when its ProgID or CLSID is taken, or it has no
// ProgID or factory.
bool RegisterControlClass(ControlClass info);
// Removes the class of that ProgID; false when none.
bool UnregisterControlClass(std::string_view progId);
// A copy of the class registered under `progIdOrClsid`; false when none.
bool FindControlClass(std::string_view progIdOrClsid, ControlClass *info);
// A new control of that class, with its error source set to the class's
// module; null when the class is not registered or the factory fails.
// `hr` (may be null) receives S_OK or REGDB_E_CLASSNOTREG.
std::unique_ptr<ControlBase> CreateControl(std::string_view progIdOrClsid, HRESULT *hr = nullptr);

}  // namespace orvo::ole
