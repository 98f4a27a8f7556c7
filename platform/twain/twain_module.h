// What the manager module "TWAIN_32.DLL" (libtwain_32.so) exports besides
// DSM_Entry, for its hosts on Linux.
//
// The window layer is a static library of each program, so the module has
// no window system of its own: the application hands it its own through
// `DSM_AttachWindowing` right after loading, and the source's dialog is then
// a window of the application's thread, whose messages reach the source
// through MSG_PROCESSEVENT as the standard has them.  Without it a source
// cannot show a dialog (MSG_ENABLEDS with ShowUI fails with
// TWCC_OPERATIONERROR), and MSG_USERSELECT answers with the preselected
// source (or the default one) without asking.
//
// Which sources the manager offers:
//   - `ORVO_TWAIN_SOURCES` in the environment, read at the first call, or
//     `DSM_SetSources` (tests), a list separated by ';' of
//       "sane"                 every device SANE lists (when built with SANE)
//       "scripted:k=v,k=v..."  a scripted source (platform/twain/scripted_source.h)
//       "select=NAME|cancel"   what the user picks in MSG_USERSELECT's list,
//                              which is then not shown (tests)
//   - unset: "sane".
//   The list is read again when the manager is opened.
//
// `DSM_GetApplication` gives the identity of the application that opened
// the manager (0 while it is closed), for tests.
//
// `DSM_SetTrace` reports every triplet the manager receives, with its
// return code, as a line "DG_CONTROL/DAT_PARENT/MSG_OPENDSM -> TWRC_SUCCESS";
// PROCESSEVENT calls that are not source events are left out, so traces do
// not depend on the traffic of the application's own windows.
#pragma once

#include <cstdint>

#include "platform/twain/twain.h"
#include "platform/win/win.h"

extern "C" {

// The application's window functions (its copy of the window layer).
struct TwainWindowing {
    uint32_t size;  // sizeof(TwainWindowing)
    orvo::win::BOOL (*registerClass)(const char *className, orvo::win::WNDPROC proc);
    orvo::win::HWND (*createWindow)(const char *className, const char *text, orvo::win::DWORD style, int32_t x,
                                    int32_t y, int32_t width, int32_t height, orvo::win::HWND parent, int32_t id);
    orvo::win::BOOL (*destroyWindow)(orvo::win::HWND window);
    orvo::win::BOOL (*isWindow)(orvo::win::HWND window);
    orvo::win::BOOL (*postMessage)(orvo::win::HWND window, orvo::win::UINT message, orvo::win::WPARAM wParam,
                                   orvo::win::LPARAM lParam);
    orvo::win::LRESULT (*defWindowProc)(orvo::win::HWND window, orvo::win::UINT message, orvo::win::WPARAM wParam,
                                        orvo::win::LPARAM lParam);
    orvo::win::BOOL (*setWindowText)(orvo::win::HWND window, const char *text);
    // Runs the application's modal loop for a window of `owner` until
    // `done(context)` is non-zero: 0 then, 1 when the queue was closed, -1
    // when nothing can arrive.
    int (*modalLoop)(orvo::win::HWND owner, int (*done)(void *context), void *context);
    // Answers WM_PAINT for one of the manager's windows: `kind` 0 a line of
    // text, 1 a button (its text framed), 2 a dialog's face.
    void (*paintItem)(orvo::win::HWND window, int kind);
    // Marks a window for repainting (all of it).
    void (*invalidate)(orvo::win::HWND window);
};

using DSM_AttachWindowingProc = void (*)(const TwainWindowing *windowing);
using DSM_SetSourcesProc = void (*)(const char *description);
using DSM_TraceProc = void (*)(void *context, const char *line);
using DSM_SetTraceProc = void (*)(DSM_TraceProc trace, void *context);
using DSM_GetApplicationProc = int (*)(TW_IDENTITY *identity);

}  // extern "C"
