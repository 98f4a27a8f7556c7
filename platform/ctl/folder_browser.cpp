// The folder browser (see folder_browser.h).  Its state lives in the
// window's user data for as long as the modal loop runs; the listing of a
// folder is read with opendir and keeps the entries that are folders
// (symbolic links to folders included), sorted by name, "." and ".." left
// out.
#include "platform/ctl/folder_browser.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/gdi/gdi.h"

namespace orvo::ctl {
namespace {

struct Browser {
    std::string prompt;
    std::string folder;
    std::vector<std::string> entries;
    bool done = false;
    bool accepted = false;
};

bool isFolder(const std::string &path) {
    struct stat facts;
    return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::string absolute(const std::string &path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return {};
    return resolved;
}

std::string child(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

void open(Browser &b, const std::string &folder) {
    const std::string resolved = absolute(folder);
    if (resolved.empty() || !isFolder(resolved)) return;
    b.folder = resolved;
    b.entries.clear();
    if (DIR *dir = ::opendir(resolved.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (isFolder(child(resolved, name))) b.entries.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(b.entries.begin(), b.entries.end());
}

Browser *browserOf(win::HWND window) {
    return reinterpret_cast<Browser *>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
}

win::LRESULT procedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_CREATE) {
        const auto *create = reinterpret_cast<const win::CREATESTRUCT *>(lParam);
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, reinterpret_cast<intptr_t>(create->lpCreateParams));
        return 0;
    }
    Browser *b = browserOf(window);
    if (b == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case win::WM_COMMAND:
        if (win::LOWORD(wParam) == 1 || win::LOWORD(wParam) == 2) {
            b->accepted = win::LOWORD(wParam) == 1;
            b->done = true;
        }
        return 0;
    case win::WM_CLOSE:
        b->done = true;
        return 0;
    case kBrowseEnter:
        if (wParam < b->entries.size()) open(*b, child(b->folder, b->entries[wParam]));
        win::InvalidateRect(window, nullptr, 1);
        return 0;
    case kBrowseUp:
        open(*b, b->folder == "/" ? "/" : b->folder.substr(0, std::max<size_t>(1, b->folder.find_last_of('/'))));
        win::InvalidateRect(window, nullptr, 1);
        return 0;
    case kBrowseSetFolder:
        if (lParam != 0) open(*b, reinterpret_cast<const char *>(lParam));
        win::InvalidateRect(window, nullptr, 1);
        return 0;
    case win::WM_PAINT: {
        gdi::PAINTSTRUCT paint;
        if (gdi::HDC dc = gdi::BeginPaint(window, &paint)) {
            gdi::HBRUSH face = gdi::CreateSolidBrush(gdi::GetSysColor(gdi::COLOR_BTNFACE));
            gdi::FillRect(dc, &paint.rcPaint, face);
            gdi::DeleteObject(face);
            gdi::EndPaint(window, &paint);
        }
        return 0;
    }
    default: return win::DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

bool BrowseForFolder(win::HWND owner, const std::string &prompt, std::string &folder) {
    win::RegisterClass(kFolderBrowserClass, procedure);  // false when already registered
    Browser browser;
    browser.prompt = prompt;
    open(browser, folder);
    if (browser.folder.empty()) {
        char here[PATH_MAX];
        open(browser, ::getcwd(here, sizeof here) != nullptr ? here : "/");
    }
    win::HWND window = win::CreateWindowEx(0, kFolderBrowserClass, prompt.c_str(), win::WS_VISIBLE, 0, 0, 320, 240,
                                           owner, 0, &browser);
    if (window == nullptr) return false;
    const bool ownerEnabled = owner != nullptr && win::IsWindowEnabled(owner);
    if (ownerEnabled) win::EnableWindow(owner, 0);
    win::RunModalLoop(owner, [&] { return browser.done || !win::IsWindow(window); });
    if (ownerEnabled) win::EnableWindow(owner, 1);
    if (win::IsWindow(window)) {
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, 0);
        win::DestroyWindow(window);
    }
    if (!browser.accepted || browser.folder.empty()) return false;
    folder = browser.folder;
    return true;
}

std::string BrowserFolder(win::HWND browser) {
    const Browser *b = browserOf(browser);
    return b != nullptr ? b->folder : std::string();
}

std::vector<std::string> BrowserEntries(win::HWND browser) {
    const Browser *b = browserOf(browser);
    return b != nullptr ? b->entries : std::vector<std::string>();
}

std::string BrowserPrompt(win::HWND browser) {
    const Browser *b = browserOf(browser);
    return b != nullptr ? b->prompt : std::string();
}

}  // namespace orvo::ctl
