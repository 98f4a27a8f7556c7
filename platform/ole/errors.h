// The framework's standard control errors: numbers, their SCODEs and the
// English texts the framework uses when a control raises one without a
// description of its own.
//
// A control error's SCODE is 0x800A0000 | number (severity error, facility
// control), so 380 is 0x800A017C.  The table is ours; it covers the errors
// the dispatch layer raises itself and those the controls map their own
// error codes onto.
//
//   number  constant                        text
//      7    CTL_E_OUTOFMEMORY               Out of memory
//     53    CTL_E_FILENOTFOUND              File not found
//     57    CTL_E_DEVICEIOERROR             Device I/O error
//     58    CTL_E_FILEALREADYEXISTS         File already exists
//     61    CTL_E_DISKFULL                  Disk full
//     68    CTL_E_DEVICEUNAVAILABLE         Device unavailable
//     75    CTL_E_PATHFILEACCESSERROR       Path/File access error
//     76    CTL_E_PATHNOTFOUND              Path not found
//    321    CTL_E_INVALIDFILEFORMAT         Invalid file format
//    380    CTL_E_INVALIDPROPERTYVALUE      Invalid property value
//    381    CTL_E_INVALIDPROPERTYARRAYINDEX Invalid property array index
//    382    CTL_E_SETNOTSUPPORTEDATRUNTIME  Set not supported at run time
//    383    CTL_E_SETNOTSUPPORTED           Set not supported (read-only property)
//    385    CTL_E_NEEDPROPERTYARRAYINDEX    Need property array index
//    387    CTL_E_SETNOTPERMITTED           Set not permitted
//    393    CTL_E_GETNOTSUPPORTEDATRUNTIME  Get not supported at run time
//    394    CTL_E_GETNOTSUPPORTED           Get not supported
//    422    CTL_E_PROPERTYNOTFOUND          Property not found
//   1000    CTL_E_CUSTOM_FIRST              Unexpected error (first custom number)
//
// The dispatch layer raises 383 for a put to a read-only property or to a
// run-time-only property at design time, 394 for a get of a write-only
// property or of a run-time-only property at design time, and 382 for a put
// of a design-time-only property at run time: the same errors a control
// raises through GetNotSupported / SetNotSupported.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ole/variant.h"

namespace orvo::ole {

inline constexpr SCODE CustomCtlScode(uint16_t number) { return 0x800A0000u | number; }

inline constexpr SCODE CTL_E_OUTOFMEMORY = CustomCtlScode(7);
inline constexpr SCODE CTL_E_FILENOTFOUND = CustomCtlScode(53);
inline constexpr SCODE CTL_E_DEVICEIOERROR = CustomCtlScode(57);
inline constexpr SCODE CTL_E_FILEALREADYEXISTS = CustomCtlScode(58);
inline constexpr SCODE CTL_E_DISKFULL = CustomCtlScode(61);
inline constexpr SCODE CTL_E_DEVICEUNAVAILABLE = CustomCtlScode(68);
inline constexpr SCODE CTL_E_PATHFILEACCESSERROR = CustomCtlScode(75);
inline constexpr SCODE CTL_E_PATHNOTFOUND = CustomCtlScode(76);
inline constexpr SCODE CTL_E_INVALIDFILEFORMAT = CustomCtlScode(321);
inline constexpr SCODE CTL_E_INVALIDPROPERTYVALUE = CustomCtlScode(380);
inline constexpr SCODE CTL_E_INVALIDPROPERTYARRAYINDEX = CustomCtlScode(381);
inline constexpr SCODE CTL_E_SETNOTSUPPORTEDATRUNTIME = CustomCtlScode(382);
inline constexpr SCODE CTL_E_SETNOTSUPPORTED = CustomCtlScode(383);
inline constexpr SCODE CTL_E_NEEDPROPERTYARRAYINDEX = CustomCtlScode(385);
inline constexpr SCODE CTL_E_SETNOTPERMITTED = CustomCtlScode(387);
inline constexpr SCODE CTL_E_GETNOTSUPPORTEDATRUNTIME = CustomCtlScode(393);
inline constexpr SCODE CTL_E_GETNOTSUPPORTED = CustomCtlScode(394);
inline constexpr SCODE CTL_E_PROPERTYNOTFOUND = CustomCtlScode(422);
inline constexpr SCODE CTL_E_CUSTOM_FIRST = CustomCtlScode(1000);

// The standard text of a control error SCODE (facility control, one of the
// numbers above); empty for any other SCODE.
std::string_view StandardErrorText(SCODE scode);

}  // namespace orvo::ole
