// A small control for the host interface's tests, registered as
// "ORVOTEST.Dial.1": a few typed properties, an indexed one, a run-time
// read-only one, methods with by-reference outputs and a global memory
// block, events (one with an answer by reference), a timer, painting in a
// colour of its level, and persistence.
#pragma once

namespace orvo::host::test {

inline constexpr const char *kDialProgId = "ORVOTEST.Dial.1";

// Registers the class once; true when it is registered.
bool RegisterDial();

}  // namespace orvo::host::test
