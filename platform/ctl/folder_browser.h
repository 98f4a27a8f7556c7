// The folder browser: a modal window owned by the caller's window in which
// the user walks the file system's folders (only folders, never files) and
// picks one, as the shell's folder browsing dialog does.  It opens on the
// folder given (the current folder when that is none), lists the folders
// inside the open one, and ends with OK (the open folder is the answer) or
// Cancel / closing the window.
//
// What the user does arrives as messages, so that a test (or an input
// layer) plays it: WM_COMMAND with IDOK (1) or IDCANCEL (2); kBrowseEnter
// with wParam = the index of a listed folder; kBrowseUp to the parent
// folder; kBrowseSetFolder with lParam = a const char * path, sent (not
// posted), typed into the window.  BrowserFolder and BrowserEntries read
// its state.  One thread, the owner's.
#pragma once

#include <string>
#include <vector>

#include "platform/win/win.h"

namespace orvo::ctl {

inline constexpr const char *kFolderBrowserClass = "OrvoFolderBrowser";
enum : win::UINT {
    kBrowseEnter = win::WM_USER + 40,
    kBrowseUp = win::WM_USER + 41,
    kBrowseSetFolder = win::WM_USER + 42,
};

// Runs the browser with `prompt` as its text; true with the chosen folder in
// `folder` (an absolute path, no trailing '/' except for the root), false
// when cancelled (`folder` unchanged).
bool BrowseForFolder(win::HWND owner, const std::string &prompt, std::string &folder);

// The open folder and the folders listed in it (sorted), of a running browser.
std::string BrowserFolder(win::HWND browser);
std::vector<std::string> BrowserEntries(win::HWND browser);
// The prompt a running browser shows.
std::string BrowserPrompt(win::HWND browser);

}  // namespace orvo::ctl
