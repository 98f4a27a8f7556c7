// The folder browser (see folder_browser.h).  Its state lives in the
// window's user data for as long as the modal loop runs; the listing of a
// folder is read with opendir and keeps the entries that are folders
// (symbolic links to folders included), sorted by name, "." and ".." left
// out.
//
// It paints the prompt, the open folder, a list of rows (".." first below
// the root, then the folders inside) and OK / Cancel buttons.  A click
// chooses a row, a double click or Right opens it, Backspace or Left goes
// up, Up / Down / Home / End / the wheel move through the list, Enter is
// OK and Escape is Cancel, as in the folder dialogs people know.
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

// Virtual-key codes of the keys the browser answers.
enum : win::WPARAM {
    // Only these keys are handled in WM_KEYDOWN; every other key returns 0 without a repaint.
    kKeyBack = 0x08, kKeyReturn = 0x0D, kKeyEscape = 0x1B, kKeyEnd = 0x23, kKeyHome = 0x24,
    kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28,
};

// The browser state lives on BrowseForFolder's stack and is reached from the window through
// GWLP_USERDATA. Rows are numbered so that, when the open folder is not the root, row 0 is ".."
// and row i is entries[i - 1].
struct Browser {
    std::string prompt;
    std::string folder;
    std::vector<std::string> entries;
    // done ends the modal loop; accepted tells OK apart from Cancel or a close.
    bool done = false;
    bool accepted = false;
    size_t chosen = 0;  // the row chosen: ".." (below the root) counts as row 0
    // choose keeps chosen within [top, top + kVisibleRows), while the wheel moves top on its own.
    size_t top = 0;     // the first row shown
};

// The layout of the 320 x 240 window.
constexpr int32_t kRowHeight = 16;
constexpr gdi::RECT kPromptRect{8, 4, 312, 22};
constexpr gdi::RECT kFolderRect{8, 22, 312, 40};
constexpr gdi::RECT kListRect{8, 44, 312, 200};
constexpr gdi::RECT kOkRect{152, 208, 228, 232};
constexpr gdi::RECT kCancelRect{236, 208, 312, 232};
// (156 - 4) / 16 gives 9 rows. The 4 pixels are left for the sunken frame, two at the top and two
// at the bottom; rowAt skips the same 2 at the top.
constexpr size_t kVisibleRows = (kListRect.bottom - kListRect.top - 4) / kRowHeight;

// Folders come only from realpath, which never leaves a trailing '/', so only the root itself
// equals "/".
bool hasParent(const Browser &b) { return b.folder != "/"; }
size_t rowCount(const Browser &b) { return b.entries.size() + (hasParent(b) ? 1 : 0); }
std::string rowText(const Browser &b, size_t row) {
    if (hasParent(b)) return row == 0 ? ".." : b.entries[row - 1];
    return b.entries[row];
}
bool inside(const gdi::RECT &r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// stat follows symbolic links, so a link to a folder counts as a folder and a dangling link does
// not.
bool isFolder(const std::string &path) {
    struct stat facts;
    return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

// Resolves ".", ".." and links into an absolute path with no trailing '/'. An empty result means
// the path could not be resolved.
std::string absolute(const std::string &path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return {};
    return resolved;
}

// Avoids "//name" when joining a name onto the root.
std::string child(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A path that fails to resolve or is not a folder leaves the browser exactly as it was, so a bad
// kBrowseSetFolder is ignored. On success the selection and scroll return to the first row. A
// folder that opendir refuses still opens, but with an empty list.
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
    // Sorting is by byte order of the names, so "B" comes before "a".
    std::sort(b.entries.begin(), b.entries.end());
    b.chosen = 0;
    b.top = 0;
}

// Clamps the row to the last one and scrolls only as far as needed to show it. With top 0 and 9
// visible rows, choosing row 12 gives top = 12 + 1 - 9 = 4.
void choose(Browser &b, size_t row) {
    const size_t count = rowCount(b);
    if (count == 0) return;
    b.chosen = std::min(row, count - 1);
    if (b.chosen < b.top) b.top = b.chosen;
    if (b.chosen >= b.top + kVisibleRows) b.top = b.chosen + 1 - kVisibleRows;
}

void goUp(Browser &b) {
    // Cuts at the last '/', keeping at least the leading one: "/a/b" gives "/a" and "/a" gives
    // "/". At the root it reopens the root, which rereads the listing and resets the selection.
    open(b, b.folder == "/" ? "/" : b.folder.substr(0, std::max<size_t>(1, b.folder.find_last_of('/'))));
}

// Opens the chosen row: its folder, or the parent for "..".
void enterChosen(Browser &b) {
    if (rowCount(b) == 0) return;
    if (hasParent(b) && b.chosen == 0) {
        goUp(b);
        return;
    }
    // Turns the row back into an index into entries by dropping the ".." row.
    const size_t index = b.chosen - (hasParent(b) ? 1 : 0);
    if (index < b.entries.size()) open(b, child(b.folder, b.entries[index]));
}

// Only draws a raised button with a centred label; clicks on it are found by WM_LBUTTONUP testing
// its rectangle.
void button(gdi::HDC dc, gdi::RECT r, const char *text) {
    gdi::DrawEdge(dc, &r, gdi::EDGE_RAISED, gdi::BF_RECT | gdi::BF_MIDDLE);
    gdi::SetTextColor(dc, gdi::GetSysColor(gdi::COLOR_BTNTEXT));
    gdi::DrawText(dc, text, &r, gdi::DT_CENTER | gdi::DT_VCENTER | gdi::DT_SINGLELINE);
}

void paint(win::HWND window, const Browser &b) {
    gdi::PAINTSTRUCT ps;
    gdi::HDC dc = gdi::BeginPaint(window, &ps);
    if (dc == nullptr) return;
    gdi::HBRUSH face = gdi::CreateSolidBrush(gdi::GetSysColor(gdi::COLOR_BTNFACE));
    gdi::FillRect(dc, &ps.rcPaint, face);
    gdi::DeleteObject(face);
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
    gdi::RECT r = kPromptRect;
    gdi::SetTextColor(dc, gdi::GetSysColor(gdi::COLOR_BTNTEXT));
    gdi::DrawText(dc, b.prompt, &r, gdi::DT_LEFT | gdi::DT_VCENTER | gdi::DT_SINGLELINE);
    r = kFolderRect;
    gdi::SetTextColor(dc, gdi::GetSysColor(gdi::COLOR_GRAYTEXT));
    gdi::DrawText(dc, b.folder, &r, gdi::DT_LEFT | gdi::DT_VCENTER | gdi::DT_SINGLELINE);

    gdi::RECT list = kListRect;
    // BF_ADJUST shrinks list to the area inside the frame, so rows are laid out from the frame's
    // inner edge, which is where rowAt expects them.
    gdi::DrawEdge(dc, &list, gdi::EDGE_SUNKEN, gdi::BF_RECT | gdi::BF_ADJUST);
    gdi::HBRUSH paper = gdi::CreateSolidBrush(gdi::GetSysColor(gdi::COLOR_WINDOW));
    gdi::FillRect(dc, &list, paper);
    gdi::DeleteObject(paper);
    const size_t count = rowCount(b);
    // Draws at most kVisibleRows rows, starting at top. row - top gives the slot, so row top + 2
    // sits 32 pixels below the inner top edge.
    for (size_t row = b.top; row < count && row < b.top + kVisibleRows; ++row) {
        gdi::RECT line{list.left, list.top + static_cast<int32_t>(row - b.top) * kRowHeight, list.right,
                       list.top + static_cast<int32_t>(row - b.top + 1) * kRowHeight};
        if (row == b.chosen) {
            gdi::HBRUSH mark = gdi::CreateSolidBrush(gdi::GetSysColor(gdi::COLOR_HIGHLIGHT));
            gdi::FillRect(dc, &line, mark);
            gdi::DeleteObject(mark);
            // The chosen row draws its text in the window colour over the highlight, reversing the
            // normal colours.
            gdi::SetTextColor(dc, gdi::GetSysColor(gdi::COLOR_WINDOW));
        } else {
            gdi::SetTextColor(dc, gdi::GetSysColor(gdi::COLOR_WINDOWTEXT));
        }
        // Insets the text 4 pixels from the list's left edge.
        line.left += 4;
        gdi::DrawText(dc, rowText(b, row), &line, gdi::DT_LEFT | gdi::DT_VCENTER | gdi::DT_SINGLELINE);
    }
    button(dc, kOkRect, "OK");
    button(dc, kCancelRect, "Cancel");
    gdi::EndPaint(window, &ps);
}

// The list row under a point of the window, or none.
bool rowAt(const Browser &b, int32_t x, int32_t y, size_t *row) {
    if (!inside(kListRect, x, y)) return false;
    // The 2 frame pixels are taken off before dividing. Example: top 3 and y 80 give (80 - 46) /
    // 16 = 2, which is row 5. For y 44 or 45 the offset is negative and truncates to 0, so the y <
    // top + 2 test that follows is still needed.
    const size_t at = b.top + static_cast<size_t>((y - kListRect.top - 2) / kRowHeight);
    if (y < kListRect.top + 2 || at >= rowCount(b)) return false;
    *row = at;
    return true;
}

Browser *browserOf(win::HWND window) {
    return reinterpret_cast<Browser *>(win::GetWindowLongPtr(window, win::GWLP_USERDATA));
}

win::LRESULT procedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_CREATE) {
        const auto *create = reinterpret_cast<const win::CREATESTRUCT *>(lParam);
        // The Browser pointer is passed to CreateWindowEx as the creation parameter. Messages that
        // arrive before WM_CREATE find no state and go to DefWindowProc.
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, reinterpret_cast<intptr_t>(create->lpCreateParams));
        return 0;
    }
    Browser *b = browserOf(window);
    if (b == nullptr) return win::DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case win::WM_COMMAND:
        // Ids 1 and 2 are IDOK and IDCANCEL; any other command id is ignored and the loop goes on.
        if (win::LOWORD(wParam) == 1 || win::LOWORD(wParam) == 2) {
            b->accepted = win::LOWORD(wParam) == 1;
            b->done = true;
        }
        return 0;
    // Closing only ends the loop, with accepted still false, so it acts as a Cancel;
    // BrowseForFolder destroys the window afterwards.
    case win::WM_CLOSE:
        b->done = true;
        return 0;
    case kBrowseEnter:
        // wParam indexes entries, not rows, so 0 is the first folder even when ".." is shown. An
        // out-of-range index only repaints.
        if (wParam < b->entries.size()) open(*b, child(b->folder, b->entries[wParam]));
        win::InvalidateRect(window, nullptr, 1);
        return 0;
    case kBrowseUp:
        goUp(*b);
        win::InvalidateRect(window, nullptr, 1);
        return 0;
    case kBrowseSetFolder:
        // The path is read during the call, which is why the message must be sent rather than
        // posted.
        if (lParam != 0) open(*b, reinterpret_cast<const char *>(lParam));
        win::InvalidateRect(window, nullptr, 1);
        return 0;
    case win::WM_PAINT:
        paint(window, *b);
        return 0;
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONDBLCLK: {
        size_t row = 0;
        if (rowAt(*b, win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam), &row)) {
            choose(*b, row);
            // A double click chooses the row under the pointer and then opens it.
            if (message == win::WM_LBUTTONDBLCLK) enterChosen(*b);
            win::InvalidateRect(window, nullptr, 1);
        }
        return 0;
    }
    case win::WM_LBUTTONUP: {
        const int32_t x = win::GET_X_LPARAM(lParam), y = win::GET_Y_LPARAM(lParam);
        // The buttons act on release, when the release falls inside them. The press itself is not
        // tracked.
        if (inside(kOkRect, x, y)) win::SendMessage(window, win::WM_COMMAND, 1, 0);
        if (inside(kCancelRect, x, y)) win::SendMessage(window, win::WM_COMMAND, 2, 0);
        return 0;
    }
    case win::WM_MOUSEWHEEL: {
        // The high word holds the signed wheel delta, 120 per notch. Each notch away from the user
        // moves top up 3 rows, so top 5 and one notch give 2. Partial notches round to 0.
        const int32_t notches = static_cast<int16_t>(win::HIWORD(static_cast<uintptr_t>(wParam))) / 120;
        const size_t count = rowCount(*b);
        const size_t last = count > kVisibleRows ? count - kVisibleRows : 0;
        const int64_t top = static_cast<int64_t>(b->top) - 3 * notches;
        // Clamps top to [0, count - 9], so with 20 rows the last top is 11. The chosen row is not
        // moved and may scroll out of view.
        b->top = static_cast<size_t>(std::clamp<int64_t>(top, 0, static_cast<int64_t>(last)));
        win::InvalidateRect(window, nullptr, 1);
        return 0;
    }
    case win::WM_KEYDOWN: {
        switch (wParam) {
        // Up at row 0 stays at 0; Down past the end is clamped by choose.
        case kKeyUp: choose(*b, b->chosen > 0 ? b->chosen - 1 : 0); break;
        case kKeyDown: choose(*b, b->chosen + 1); break;
        case kKeyHome: choose(*b, 0); break;
        case kKeyEnd: choose(*b, rowCount(*b) > 0 ? rowCount(*b) - 1 : 0); break;
        case kKeyRight: enterChosen(*b); break;
        case kKeyLeft:
        case kKeyBack: goUp(*b); break;
        // Enter and Escape go through WM_COMMAND exactly as the buttons do, and skip the repaint.
        case kKeyReturn: win::SendMessage(window, win::WM_COMMAND, 1, 0); return 0;
        case kKeyEscape: win::SendMessage(window, win::WM_COMMAND, 2, 0); return 0;
        default: return 0;
        }
        win::InvalidateRect(window, nullptr, 1);
        return 0;
    }
    default: return win::DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

bool BrowseForFolder(win::HWND owner, const std::string &prompt, std::string &folder) {
    // Registration is repeated on every call; a false result from a repeat is ignored.
    win::RegisterClass(kFolderBrowserClass, procedure);  // false when already registered
    Browser browser;
    browser.prompt = prompt;
    open(browser, folder);
    // Falls back to the current folder, or to the root when that cannot be read, so the window
    // always opens on some folder.
    if (browser.folder.empty()) {
        char here[PATH_MAX];
        open(browser, ::getcwd(here, sizeof here) != nullptr ? here : "/");
    }
    win::HWND window = win::CreateWindowEx(0, kFolderBrowserClass, prompt.c_str(), win::WS_VISIBLE, 0, 0, 320, 240,
                                           owner, 0, &browser);
    if (window == nullptr) return false;
    // The owner is disabled only if it was enabled, and re-enabled only in that case, so an owner
    // that was already disabled stays disabled.
    const bool ownerEnabled = owner != nullptr && win::IsWindowEnabled(owner);
    if (ownerEnabled) win::EnableWindow(owner, 0);
    // Runs messages until OK, Cancel or a close sets done, or until the window is destroyed some
    // other way.
    win::RunModalLoop(owner, [&] { return browser.done || !win::IsWindow(window); });
    if (ownerEnabled) win::EnableWindow(owner, 1);
    if (win::IsWindow(window)) {
        // Clearing the user data first sends every message during and after the destruction to
        // DefWindowProc, so nothing touches browser once this function returns.
        win::SetWindowLongPtr(window, win::GWLP_USERDATA, 0);
        win::DestroyWindow(window);
    }
    // A window destroyed from outside leaves accepted false, so the call returns false and folder
    // is unchanged.
    if (!browser.accepted || browser.folder.empty()) return false;
    folder = browser.folder;
    return true;
}

std::string BrowserFolder(win::HWND browser) {
    // The readers return copies. A window with no Browser attached, such as one already closed,
    // gives empty values.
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
