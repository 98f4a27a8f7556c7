// The data source manager of the module "TWAIN_32.DLL" (libtwain_32.so):
// `DSM_Entry` runs the TWAIN 1.x state machine (TWAIN specification 1.9,
// chapter 2 "The Technical Overview" and chapter 3 "Application
// Implementation") for the manager and one open source at a time:
//
//   1 not loaded, 2 loaded            manager states (the module is loaded)
//   3 manager open                    MSG_OPENDSM .. MSG_CLOSEDSM
//   4 source open                     MSG_OPENDS .. MSG_CLOSEDS
//   5 source enabled                  MSG_ENABLEDS .. MSG_DISABLEDS
//   6 transfer ready                  MSG_XFERREADY, or at once without a dialog
//   7 transferring                    the first strip .. MSG_ENDXFER / MSG_RESET
//
// A triplet in the wrong state fails with TWCC_SEQERROR and changes nothing;
// a triplet for a source that is not the open one fails with TWCC_BADDEST.
// MSG_DISABLEDS is taken in states 5 to 7, dropping pending transfers: an
// application that stops after a cancel disables from state 6.
// Every block the application hands over is checked (null data, container
// sizes, the strip buffer's length) before it is read.
//
// Without a dialog the source is ready to transfer as soon as it is
// enabled, so an application may transfer without an event loop.  With a
// dialog (asked for, or insisted on by the source) the source waits for
// "Scan", which posts a message of the dialog's own; the application
// offers it through MSG_PROCESSEVENT and gets MSG_XFERREADY back; "Cancel"
// or closing the dialog gives MSG_CLOSEDSREQ the same way.  MSG_USERSELECT
// shows the list of sources in a window of the application's, in its modal
// loop, unless the source description scripts the answer.  A flatbed
// gives one page per "Scan"; a feeder gives pages while documents remain
// and CAP_XFERCOUNT allows.
//
// All calls come from the application's user-interface thread, as the
// standard requires.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/twain/source.h"
#include "platform/twain/twain_module.h"

// C linkage and default visibility keep the exported entry points unmangled and visible to a
// loader even when the build hides symbols by default.
#define ORVO_TWAIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace orvo::twain {
namespace {

using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::UINT;
using win::WPARAM;

// The dialog's own messages, posted to the dialog window.
constexpr UINT kDialogScan = win::WM_USER + 0x2A0;
constexpr UINT kDialogClose = win::WM_USER + 0x2A1;
// The selection list reuses these two ids for its "Select" and "Cancel" buttons, so both windows
// map WM_COMMAND the same way.
constexpr int32_t kScanButtonId = 1;    // IDOK
constexpr int32_t kCancelButtonId = 2;  // IDCANCEL
constexpr int32_t kFirstLineId = 100;   // the option lines, from the top

// All state of the manager and of its single open source, held in the one instance from manager();
// every triplet, window procedure and exported setter reads and writes it without locking, relying
// on the single-thread rule stated above.
struct Manager {
    // Starts at 2 because loading the module is state 2; only MSG_OPENDSM (2 to 3) and
    // MSG_CLOSEDSM (3 to 2) change it.
    int state = 2;
    // One counter for the application and every opened source: the application gets 1 at the first
    // MSG_OPENDSM, the first source opened then gets 2, and opening it again gives 3, so an
    // identity from an earlier open no longer matches.
    TW_UINT32 nextId = 1;
    TW_UINT32 applicationId = 0;
    TW_IDENTITY application{};
    std::vector<std::unique_ptr<Source>> sources;
    std::string select;  // the scripted answer of MSG_USERSELECT
    // Cursor of MSG_GETFIRST and MSG_GETNEXT into `sources`; MSG_GETFIRST puts it back to 0.
    size_t enumeration = 0;
    // Set by fail() and cleared when DAT_STATUS reads it or MSG_OPENDSM succeeds.
    uint16_t condition = TWCC_SUCCESS;  // the manager's

    Source *source = nullptr;  // the open one
    int sourceState = 0;       // 4..7 while a source is open
    uint16_t sourceCondition = TWCC_SUCCESS;
    // Reset by MSG_OPENDS, MSG_ENABLEDS, MSG_DISABLEDS, MSG_ENDXFER and MSG_RESET, so each
    // transfer starts its own page.
    bool pageStarted = false;  // IMAGEINFO or the first strip began it
    // Set once a transfer of the page reaches its end, fails or is cancelled; a further image
    // triplet then fails with TWCC_SEQERROR until MSG_ENDXFER.
    bool pageFinished = false;
    bool pageFailed = false;   // the page could not start, for `pageCondition`
    uint16_t pageCondition = TWCC_SUCCESS;
    PageFormat page;
    // Taken from the source's xferCount when the source becomes ready (state 6); MSG_ENDXFER
    // counts a positive value down, and -1 stays -1 until the source has no other page.
    int remaining = -1;  // images of this session still wanted (-1: all)

    bool windowingAttached = false;
    // A copy of the application's table, so the caller's struct need not outlive
    // DSM_AttachWindowing.
    TwainWindowing windowing{};
    HWND dialog = nullptr, scanButton = nullptr, cancelButton = nullptr;
    std::vector<HWND> optionLines;  // the dialog's lines, in order
    HWND managerParent = nullptr;   // from MSG_OPENDSM

    // The source list of MSG_USERSELECT while it is shown.
    struct Selection {
        HWND window = nullptr, selectButton = nullptr, cancelButton = nullptr;
        std::vector<HWND> lines;
        size_t chosen = 0;
        // Any nonzero outcome ends the modal loop of userSelect.
        int outcome = 0;  // 0 open, 1 chosen, 2 cancelled
    } selection;

    // True after DSM_SetSources with a description; the environment is then not read.
    bool sourcesGiven = false;
    std::string description;
    // Called with traceContext and one formatted line for each traced call of DSM_Entry.
    DSM_TraceProc trace = nullptr;
    void *traceContext = nullptr;
};

// A function-local static, built at the first call and shared by every entry point.
Manager &manager() {
    static Manager instance;
    return instance;
}

// --- names for the trace --------------------------------------------------

const char *groupName(TW_UINT32 group) {
    // Only the two groups this manager handles get names; any other traces as "DG_?".
    return group == DG_CONTROL ? "DG_CONTROL" : group == DG_IMAGE ? "DG_IMAGE" : "DG_?";
}

const char *argumentName(TW_UINT16 dat) {
    switch (dat) {
    case DAT_CAPABILITY: return "DAT_CAPABILITY";
    case DAT_EVENT: return "DAT_EVENT";
    case DAT_IDENTITY: return "DAT_IDENTITY";
    case DAT_PARENT: return "DAT_PARENT";
    case DAT_PENDINGXFERS: return "DAT_PENDINGXFERS";
    case DAT_SETUPMEMXFER: return "DAT_SETUPMEMXFER";
    case DAT_STATUS: return "DAT_STATUS";
    case DAT_USERINTERFACE: return "DAT_USERINTERFACE";
    case DAT_IMAGEINFO: return "DAT_IMAGEINFO";
    case DAT_IMAGELAYOUT: return "DAT_IMAGELAYOUT";
    case DAT_IMAGEMEMXFER: return "DAT_IMAGEMEMXFER";
    case DAT_IMAGENATIVEXFER: return "DAT_IMAGENATIVEXFER";
    case DAT_PALETTE8: return "DAT_PALETTE8";
    default: return "DAT_?";
    }
}

const char *messageName(TW_UINT16 msg) {
    switch (msg) {
    case MSG_NULL: return "MSG_NULL";
    case MSG_GET: return "MSG_GET";
    case MSG_GETCURRENT: return "MSG_GETCURRENT";
    case MSG_GETDEFAULT: return "MSG_GETDEFAULT";
    case MSG_GETFIRST: return "MSG_GETFIRST";
    case MSG_GETNEXT: return "MSG_GETNEXT";
    case MSG_SET: return "MSG_SET";
    case MSG_RESET: return "MSG_RESET";
    case MSG_XFERREADY: return "MSG_XFERREADY";
    case MSG_CLOSEDSREQ: return "MSG_CLOSEDSREQ";
    case MSG_OPENDSM: return "MSG_OPENDSM";
    case MSG_CLOSEDSM: return "MSG_CLOSEDSM";
    case MSG_OPENDS: return "MSG_OPENDS";
    case MSG_CLOSEDS: return "MSG_CLOSEDS";
    case MSG_USERSELECT: return "MSG_USERSELECT";
    case MSG_DISABLEDS: return "MSG_DISABLEDS";
    case MSG_ENABLEDS: return "MSG_ENABLEDS";
    case MSG_PROCESSEVENT: return "MSG_PROCESSEVENT";
    case MSG_ENDXFER: return "MSG_ENDXFER";
    default: return "MSG_?";
    }
}

const char *capabilityName(TW_UINT16 cap) {
    switch (cap) {
    case CAP_XFERCOUNT: return "CAP_XFERCOUNT";
    case ICAP_COMPRESSION: return "ICAP_COMPRESSION";
    case ICAP_PIXELTYPE: return "ICAP_PIXELTYPE";
    case ICAP_UNITS: return "ICAP_UNITS";
    case ICAP_XFERMECH: return "ICAP_XFERMECH";
    case CAP_FEEDERENABLED: return "CAP_FEEDERENABLED";
    case CAP_FEEDERLOADED: return "CAP_FEEDERLOADED";
    case CAP_AUTOFEED: return "CAP_AUTOFEED";
    case CAP_INDICATORS: return "CAP_INDICATORS";
    case CAP_UICONTROLLABLE: return "CAP_UICONTROLLABLE";
    case CAP_DEVICEONLINE: return "CAP_DEVICEONLINE";
    case ICAP_PHYSICALWIDTH: return "ICAP_PHYSICALWIDTH";
    case ICAP_PHYSICALHEIGHT: return "ICAP_PHYSICALHEIGHT";
    case ICAP_XRESOLUTION: return "ICAP_XRESOLUTION";
    case ICAP_YRESOLUTION: return "ICAP_YRESOLUTION";
    case ICAP_PIXELFLAVOR: return "ICAP_PIXELFLAVOR";
    case ICAP_BITDEPTH: return "ICAP_BITDEPTH";
    default: return "CAP_?";
    }
}

const char *returnName(TW_UINT16 rc) {
    // Indexed by the return code itself, so the entries keep the order of the TWRC values from 0
    // upward; a code past the end traces as "TWRC_?".
    static const char *const names[] = {"TWRC_SUCCESS",    "TWRC_FAILURE",    "TWRC_CHECKSTATUS",
                                        "TWRC_CANCEL",     "TWRC_DSEVENT",    "TWRC_NOTDSEVENT",
                                        "TWRC_XFERDONE",   "TWRC_ENDOFLIST",  "TWRC_INFONOTSUPPORTED",
                                        "TWRC_DATANOTAVAILABLE"};
    return rc < sizeof names / sizeof names[0] ? names[rc] : "TWRC_?";
}

// --- helpers ---------------------------------------------------------------

TW_UINT16 fail(uint16_t &condition, uint16_t code) {
    // Each failure records its condition code where the next DAT_STATUS for that destination reads
    // it and returns TWRC_FAILURE, so callers write `return fail(cc, code)`.
    condition = code;
    return TWRC_FAILURE;
}

void copyIdentity(const TW_IDENTITY &from, TW_IDENTITY *to) {
    // A null target is ignored here; the callers that then set `Id` have already checked it.
    if (to != nullptr) *to = from;
}

void loadSources(Manager &m) {
    // A description from DSM_SetSources wins; otherwise the environment variable, and "sane" when
    // that is unset. This runs on each MSG_OPENDSM, so a change to either takes effect at the next
    // open.
    if (!m.sourcesGiven) {
        const char *env = std::getenv("ORVO_TWAIN_SOURCES");
        m.description = env != nullptr ? env : "sane";
    }
    // makeSources may fill `select` with a scripted answer of MSG_USERSELECT; clearing it first
    // keeps an answer from an earlier description from surviving.
    m.select.clear();
    m.sources = makeSources(m.description, m.select);
}

Source *findSource(Manager &m, const char *name) {
    if (m.sources.empty()) return nullptr;
    // An empty or missing name means the first source, which MSG_OPENDS uses for a blank
    // ProductName and MSG_USERSELECT as its fallback.
    if (name == nullptr || name[0] == '\0') return m.sources.front().get();
    // strncmp is bounded by the field size, since a ProductName filled to its full length need not
    // be terminated.
    for (auto &each : m.sources)
        if (std::strncmp(each->identity().ProductName, name, sizeof(TW_STR32)) == 0) return each.get();
    return nullptr;
}

// Byte width of one item in a container; types not listed give 0, so their items take no space.
size_t itemSize(uint16_t itemType) {
    switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    default: return 0;
    }
}

// Copies the first itemSize bytes of the 32-bit item; on a little-endian host these are its
// low-order bytes, e.g. a TWTY_UINT16 of 300 stores 0x2C then 0x01.
void putItem(uint8_t *at, uint16_t itemType, uint32_t item) { std::memcpy(at, &item, itemSize(itemType)); }

// Builds the container of `value` in a new global block.
TW_HANDLE buildContainer(const CapabilityValue &value) {
    // The block holds the header up to ItemList plus the packed items: three TWTY_UINT16 items in
    // an array take offsetof(TW_ARRAY, ItemList) + 3 * 2 bytes. An unknown container gives no
    // block, which the caller reports as TWCC_LOWMEMORY.
    const size_t size = itemSize(value.itemType);
    size_t bytes = 0;
    switch (value.container) {
    case TWON_ONEVALUE: bytes = sizeof(TW_ONEVALUE); break;
    case TWON_RANGE: bytes = sizeof(TW_RANGE); break;
    case TWON_ARRAY: bytes = offsetof(TW_ARRAY, ItemList) + size * value.items.size(); break;
    case TWON_ENUMERATION: bytes = offsetof(TW_ENUMERATION, ItemList) + size * value.items.size(); break;
    default: return nullptr;
    }
    TW_HANDLE handle = GlobalAlloc(GHND, bytes);
    if (handle == nullptr) return nullptr;
    auto *block = static_cast<uint8_t *>(GlobalLock(handle));
    if (block == nullptr) {
        GlobalFree(handle);
        return nullptr;
    }
    switch (value.container) {
    case TWON_ONEVALUE: {
        // An empty item list gives a one-value of 0 rather than reading past the vector.
        TW_ONEVALUE one{value.itemType, value.items.empty() ? 0 : value.items.front()};
        std::memcpy(block, &one, sizeof one);
        break;
    }
    case TWON_RANGE: {
        TW_RANGE range{value.itemType,   value.minValue,     value.maxValue,
                       value.stepSize,   value.defaultValue, value.currentValue};
        std::memcpy(block, &range, sizeof range);
        break;
    }
    case TWON_ARRAY: {
        TW_ARRAY head{value.itemType, static_cast<TW_UINT32>(value.items.size()), {0}};
        // Only the header is copied from the struct; its one-element ItemList is not the real
        // list, whose items follow at their packed width.
        std::memcpy(block, &head, offsetof(TW_ARRAY, ItemList));
        for (size_t i = 0; i < value.items.size(); ++i)
            putItem(block + offsetof(TW_ARRAY, ItemList) + i * size, value.itemType, value.items[i]);
        break;
    }
    default: {
        // Current and default are indexes into the item list, copied as the source gave them.
        TW_ENUMERATION head{value.itemType, static_cast<TW_UINT32>(value.items.size()), value.currentIndex,
                            value.defaultIndex, {0}};
        std::memcpy(block, &head, offsetof(TW_ENUMERATION, ItemList));
        for (size_t i = 0; i < value.items.size(); ++i)
            putItem(block + offsetof(TW_ENUMERATION, ItemList) + i * size, value.itemType, value.items[i]);
        break;
    }
    }
    // The block is returned unlocked; each call makes a new block, and nothing in this file frees
    // it once it is handed to the application.
    GlobalUnlock(handle);
    return handle;
}

// --- the source's dialog ---------------------------------------------------

// A window of the manager's, marked for painting.
HWND createShown(Manager &m, const char *className, const char *text, win::DWORD style, int32_t x, int32_t y,
                 int32_t width, int32_t height, HWND parent, int32_t id) {
    HWND window = m.windowing.createWindow(className, text, style, x, y, width, height, parent, id);
    // Invalidating asks for the new window's first paint; `invalidate` is optional in the table
    // and skipped when null.
    if (window != nullptr && m.windowing.invalidate != nullptr) m.windowing.invalidate(window);
    return window;
}

// New text for a window, painted again.
void setText(Manager &m, HWND window, const char *text) {
    m.windowing.setWindowText(window, text);
    if (m.windowing.invalidate != nullptr) m.windowing.invalidate(window);
}

// WM_PAINT through the application's drawing, or validated unpainted.
LRESULT paint(Manager &m, HWND window, int kind, UINT message, WPARAM wParam, LPARAM lParam) {
    // The kind tells the application's paintItem what to draw: 0 an option or list line, 1 a
    // button, 2 a whole window. Without paintItem the message goes to the default procedure.
    if (m.windowing.paintItem == nullptr) return m.windowing.defWindowProc(window, message, wParam, lParam);
    m.windowing.paintItem(window, kind);
    return 0;
}

LRESULT dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Manager &m = manager();
    switch (message) {
    case win::WM_COMMAND: {
        // Button ids become the dialog's own posted messages rather than being acted on here, so
        // the application sees "Scan" and "Cancel" only through MSG_PROCESSEVENT in its own loop.
        const int32_t id = win::LOWORD(wParam);
        if (id == kScanButtonId) m.windowing.postMessage(window, kDialogScan, 0, 0);
        if (id == kCancelButtonId) m.windowing.postMessage(window, kDialogClose, 0, 0);
        return 0;
    }
    // Closing is reported like "Cancel"; the window is not destroyed here but by closeDialog at
    // MSG_DISABLEDS.
    case win::WM_CLOSE:
        m.windowing.postMessage(window, kDialogClose, 0, 0);
        return 0;
    case win::WM_PAINT:
        return paint(m, window, 2, message, wParam, lParam);
    default:
        return m.windowing.defWindowProc(window, message, wParam, lParam);
    }
}

LRESULT itemProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Manager &m = manager();
    if (message == win::WM_PAINT)
        return paint(m, window, window == m.scanButton || window == m.cancelButton ? 1 : 0, message, wParam, lParam);
    // The children are plain item windows, so a click on a button is turned into the WM_COMMAND a
    // button would send to the dialog, and dialogProc then posts the dialog's own message. Once
    // the dialog is gone clicks do nothing.
    if (message == win::WM_LBUTTONUP && m.dialog != nullptr) {
        if (window == m.scanButton) m.windowing.postMessage(m.dialog, win::WM_COMMAND, kScanButtonId, 0);
        if (window == m.cancelButton) m.windowing.postMessage(m.dialog, win::WM_COMMAND, kCancelButtonId, 0);
        // An option line: its next value, while no transfer is under way.
        for (size_t line = 0; line < m.optionLines.size(); ++line) {
            // Only in state 5: while a transfer is ready or under way the options stay as they
            // are.
            if (window != m.optionLines[line] || m.source == nullptr || m.sourceState != 5) continue;
            m.source->changeDialogOption(line);
            // Every line is rewritten, since one change may alter the text of others; lines beyond
            // the shorter of the two lists are left as they are.
            const auto lines = m.source->dialogLines();
            for (size_t i = 0; i < lines.size() && i < m.optionLines.size(); ++i)
                setText(m, m.optionLines[i], lines[i].c_str());
        }
        return 0;
    }
    return m.windowing.defWindowProc(window, message, wParam, lParam);
}

bool showDialog(Manager &m, HWND parent) {
    // Without a windowing table no dialog can be made, which MSG_ENABLEDS reports as
    // TWCC_OPERATIONERROR.
    if (!m.windowingAttached) return false;
    // Both classes are registered on each call, before any window of them is created.
    m.windowing.registerClass("OrvoTwainSourceDialog", dialogProc);
    m.windowing.registerClass("OrvoTwainItem", itemProc);
    const auto lines = m.source->dialogLines();
    // One 24-pixel row per option line plus 48 for margins and buttons: three lines give a height
    // of 120, lines at y 8, 32 and 56 and the buttons at y 88.
    const int32_t height = 24 * static_cast<int32_t>(lines.size()) + 48;
    m.dialog = createShown(m, "OrvoTwainSourceDialog", m.source->identity().ProductName,
                           win::WS_POPUP | win::WS_VISIBLE, 200, 150, 320, height, parent, 0);
    if (m.dialog == nullptr) return false;
    int32_t y = 8;
    // Handles are pushed in order, so a line's index is the option index itemProc passes to
    // changeDialogOption.
    m.optionLines.clear();
    for (const std::string &line : lines) {
        const auto id = kFirstLineId + static_cast<int32_t>(m.optionLines.size());
        m.optionLines.push_back(
            createShown(m, "OrvoTwainItem", line.c_str(), win::WS_CHILD | win::WS_VISIBLE, 8, y, 304, 20, m.dialog, id));
        y += 24;
    }
    m.scanButton = createShown(m, "OrvoTwainItem", "Scan", win::WS_CHILD | win::WS_VISIBLE, 136, y + 8, 80, 24,
                               m.dialog, kScanButtonId);
    m.cancelButton = createShown(m, "OrvoTwainItem", "Cancel", win::WS_CHILD | win::WS_VISIBLE, 224, y + 8, 80, 24,
                                 m.dialog, kCancelButtonId);
    return true;
}

void closeDialog(Manager &m) {
    // Destroys the dialog only while the windowing still knows it; the handles are cleared either
    // way so later events for the old window are not taken for the dialog.
    if (m.dialog != nullptr && m.windowing.isWindow(m.dialog)) m.windowing.destroyWindow(m.dialog);
    m.dialog = m.scanButton = m.cancelButton = nullptr;
    m.optionLines.clear();
}

// --- the manager's list of sources (MSG_USERSELECT) --------------------------

void showChoice(Manager &m) {
    for (size_t i = 0; i < m.selection.lines.size(); ++i) {
        // Line i shows source i; the chosen one is marked with "* ", the others padded with two
        // spaces so the names line up.
        const std::string text = std::string(i == m.selection.chosen ? "* " : "  ") +
                                 m.sources[i]->identity().ProductName;
        setText(m, m.selection.lines[i], text.c_str());
    }
}

LRESULT selectionProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Manager &m = manager();
    Manager::Selection &s = m.selection;
    // The list window and its children share this class and procedure, so the window handle
    // decides what to paint: 2 the list, 1 a button, 0 a line.
    if (message == win::WM_PAINT)
        return paint(m, window, window == s.window ? 2 : window == s.selectButton || window == s.cancelButton ? 1 : 0,
                     message, wParam, lParam);
    if (message == win::WM_COMMAND) {
        const int32_t id = win::LOWORD(wParam);
        // kScanButtonId is the "Select" button here; setting outcome ends the modal loop.
        if (id == kScanButtonId) s.outcome = 1;
        if (id == kCancelButtonId) s.outcome = 2;
        return 0;
    }
    if (message == win::WM_CLOSE) {
        s.outcome = 2;
        return 0;
    }
    if (message == win::WM_LBUTTONUP) {
        if (window == s.selectButton) s.outcome = 1;
        if (window == s.cancelButton) s.outcome = 2;
        // Clicking a line moves the mark to that source without closing the list.
        for (size_t i = 0; i < s.lines.size(); ++i) {
            if (window != s.lines[i]) continue;
            s.chosen = i;
            showChoice(m);
        }
        return 0;
    }
    return m.windowing.defWindowProc(window, message, wParam, lParam);
}

// Shows the sources, the preselected one chosen, until the user picks one
// ("Select") or gives up ("Cancel", closing, or nothing can arrive).
TW_UINT16 userSelect(Manager &m, TW_IDENTITY *identity) {
    Manager::Selection &s = m.selection;
    // Cleared before use so handles of an earlier list cannot match in selectionProc.
    s = Manager::Selection{};
    m.windowing.registerClass("OrvoTwainSelectSource", selectionProc);
    // Same layout as the source dialog: one 24-pixel row per source plus 48.
    const int32_t height = 24 * static_cast<int32_t>(m.sources.size()) + 48;
    s.window = createShown(m, "OrvoTwainSelectSource", "Select Source", win::WS_POPUP | win::WS_VISIBLE, 200, 150,
                           320, height, m.managerParent, 0);
    if (s.window == nullptr) return fail(m.condition, TWCC_LOWMEMORY);
    int32_t y = 8;
    for (size_t i = 0; i < m.sources.size(); ++i, y += 24) {
        s.lines.push_back(createShown(m, "OrvoTwainSelectSource", "", win::WS_CHILD | win::WS_VISIBLE, 8, y, 304, 20,
                                      s.window, kFirstLineId + static_cast<int32_t>(i)));
        // The source whose name matches the application's ProductName starts chosen; with no match
        // the first one does.
        if (std::strncmp(m.sources[i]->identity().ProductName, identity->ProductName, sizeof(TW_STR32)) == 0)
            s.chosen = i;
    }
    s.selectButton = createShown(m, "OrvoTwainSelectSource", "Select", win::WS_CHILD | win::WS_VISIBLE, 136, y + 8,
                                 80, 24, s.window, kScanButtonId);
    s.cancelButton = createShown(m, "OrvoTwainSelectSource", "Cancel", win::WS_CHILD | win::WS_VISIBLE, 224, y + 8,
                                 80, 24, s.window, kCancelButtonId);
    showChoice(m);
    // The loop runs in the application's window until the test returns nonzero; a captureless
    // lambda is needed to pass it as a function pointer, so it reads the outcome through
    // manager(). A loop that ends with outcome still 0 counts as a cancel.
    m.windowing.modalLoop(m.managerParent, [](void *) { return manager().selection.outcome; }, nullptr);
    // Read before the selection is reset below; the index is kept apart for the same reason.
    const bool chosen = s.outcome == 1 && s.chosen < m.sources.size();
    if (m.windowing.isWindow(s.window)) m.windowing.destroyWindow(s.window);
    const size_t index = s.chosen;
    // Reset so selectionProc no longer matches the destroyed windows.
    s = Manager::Selection{};
    if (!chosen) return TWRC_CANCEL;
    copyIdentity(m.sources[index]->identity(), identity);
    // Id 0, since a source gets an id only when it is opened.
    identity->Id = 0;
    return TWRC_SUCCESS;
}

// --- the source's triplets -------------------------------------------------

TW_UINT16 capability(Manager &m, int &state, TW_UINT16 msg, TW_CAPABILITY *cap) {
    uint16_t &cc = m.sourceCondition;
    // A null capability fails before the message is looked at, so even an unknown message gives
    // TWCC_BADVALUE here.
    if (cap == nullptr) return fail(cc, TWCC_BADVALUE);
    if (msg == MSG_SET) {
        // Setting is allowed only in state 4, before the source is enabled; getting is allowed in
        // every source state.
        if (state != 4) return fail(cc, TWCC_SEQERROR);
        // The block's size is checked before it is read, so a block shorter than a one-value is
        // refused rather than over-read; any other container type is refused too.
        if (cap->ConType != TWON_ONEVALUE || GlobalSize(cap->hContainer) < sizeof(TW_ONEVALUE))
            return fail(cc, TWCC_BADVALUE);
        const void *block = GlobalLock(cap->hContainer);
        if (block == nullptr) return fail(cc, TWCC_BADVALUE);
        // Copied out and unlocked before the source sees it, so the source never holds the
        // application's block.
        TW_ONEVALUE one;
        std::memcpy(&one, block, sizeof one);
        GlobalUnlock(cap->hContainer);
        const uint16_t result = m.source->setCapability(cap->Cap, one.ItemType, one.Item);
        return result == TWCC_SUCCESS ? TWRC_SUCCESS : fail(cc, result);
    }
    if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT) return fail(cc, TWCC_BADPROTOCOL);
    CapabilityValue value;
    const uint16_t result = m.source->getCapability(cap->Cap, value);
    if (result != TWCC_SUCCESS) return fail(cc, result);
    // MSG_GET returns the full container and MSG_GETCURRENT reduces it with current();
    // MSG_GETDEFAULT first points the current index or value at the default, so the same reduction
    // yields the default.
    if (msg == MSG_GETCURRENT) value = value.current();
    if (msg == MSG_GETDEFAULT) {
        if (value.container == TWON_ENUMERATION) value.currentIndex = value.defaultIndex;
        if (value.container == TWON_RANGE) value.currentValue = value.defaultValue;
        value = value.current();
    }
    TW_HANDLE handle = buildContainer(value);
    if (handle == nullptr) return fail(cc, TWCC_LOWMEMORY);
    // The new container replaces whatever handle the application passed in; that handle is not
    // touched.
    cap->ConType = value.container;
    cap->hContainer = handle;
    return TWRC_SUCCESS;
}

// Begins the page of this transfer once; a page that cannot start keeps
// failing with its cause (a jam, no paper, ...) until the transfer ends.
TW_UINT16 startPage(Manager &m) {
    // The first of DAT_SETUPMEMXFER, DAT_IMAGEINFO, a strip or a native transfer in a transfer
    // starts the page; later calls return at once.
    if (m.pageStarted) return TWRC_SUCCESS;
    if (m.pageFailed) return fail(m.sourceCondition, m.pageCondition);
    // The source may set its own condition; TWCC_BUMMER is what remains if it does not.
    uint16_t condition = TWCC_BUMMER;
    PageFormat format;
    switch (m.source->startPage(format, condition)) {
    case PageStart::started:
        // A started page with no width, height or row size is refused as TWCC_BADVALUE, which also
        // keeps the row division in memoryStrip from dividing by zero.
        if (format.width <= 0 || format.height <= 0 || format.bytesPerRow == 0) {
            condition = TWCC_BADVALUE;
            break;
        }
        m.page = format;
        m.pageStarted = true;
        m.pageFinished = false;
        return TWRC_SUCCESS;
    // A source with no documents to scan reports TWCC_NOMEDIA.
    case PageStart::noDocuments:
        condition = TWCC_NOMEDIA;
        break;
    default:
        break;
    }
    // The cause is kept so every later call in this transfer fails the same way.
    m.pageFailed = true;
    m.pageCondition = condition;
    return fail(m.sourceCondition, condition);
}

TW_UINT16 memoryStrip(Manager &m, int &state, TW_IMAGEMEMXFER *xfer) {
    uint16_t &cc = m.sourceCondition;
    // Taken in states 6 and 7; the first strip that gets past the checks below moves 6 to 7.
    if (state != 6 && state != 7) return fail(cc, TWCC_SEQERROR);
    // Only a buffer given by pointer is accepted, since TheMem is written directly.
    if (xfer == nullptr || xfer->Memory.TheMem == nullptr || (xfer->Memory.Flags & TWMF_POINTER) == 0)
        return fail(cc, TWCC_BADVALUE);
    if (m.pageStarted && m.pageFinished) return fail(cc, TWCC_SEQERROR);  // ENDXFER comes first
    if (startPage(m) != TWRC_SUCCESS) return TWRC_FAILURE;
    // Whole rows only: a 10000-byte buffer at 300 bytes per row takes 33 rows and leaves 100 bytes
    // unused; a buffer shorter than one row fails without changing state.
    const uint32_t rows = xfer->Memory.Length / m.page.bytesPerRow;
    if (rows == 0) return fail(cc, TWCC_BADVALUE);
    // Set only after the page started and the buffer passed, so a refused first strip leaves the
    // application in state 6.
    state = 7;
    uint32_t read = 0;
    uint16_t condition = TWCC_BUMMER;
    const auto status = m.source->readRows(static_cast<uint8_t *>(xfer->Memory.TheMem), rows, read, condition);
    // The strip is described even when reading failed, so Rows and BytesWritten tell what arrived:
    // 33 rows of 300 bytes report 9900 bytes.
    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = m.page.bytesPerRow;
    xfer->Columns = static_cast<TW_UINT32>(m.page.width);
    xfer->Rows = read;
    xfer->XOffset = 0;
    xfer->BytesWritten = read * m.page.bytesPerRow;
    // `more` keeps the page open for the next strip; done, cancelled and failed each close it, so
    // the next image triplet needs MSG_ENDXFER first.
    switch (status) {
    case RowsStatus::more: return TWRC_SUCCESS;
    case RowsStatus::done: m.pageFinished = true; return TWRC_XFERDONE;
    case RowsStatus::cancelled: m.pageFinished = true; return TWRC_CANCEL;
    default: m.pageFinished = true; return fail(cc, condition);
    }
}

// The whole image as a packed DIB in a new global block (the native
// transfer of TWAIN on the original platform): bottom-up rows padded to 4
// bytes, BGR order, the colour table of the pixel type and flavour.
TW_UINT16 nativeImage(Manager &m, int &state, TW_HANDLE *image) {
    uint16_t &cc = m.sourceCondition;
    // Only from state 6: a native transfer delivers the whole page in one call and cannot follow
    // strips.
    if (state != 6) return fail(cc, TWCC_SEQERROR);
    if (image == nullptr) return fail(cc, TWCC_BADVALUE);
    if (m.pageStarted && m.pageFinished) return fail(cc, TWCC_SEQERROR);  // ENDXFER comes first
    if (startPage(m) != TWRC_SUCCESS) return TWRC_FAILURE;
    const PageFormat &page = m.page;
    uint32_t entries = 0;
    TW_PALETTE8 palette{};
    // BW gets 2 table entries, gray 256, palette as many as the source's palette holds up to 256
    // (256 when it gives none), and RGB none.
    if (page.pixelType == TWPT_BW) entries = 2;
    else if (page.pixelType == TWPT_GRAY) entries = 256;
    else if (page.pixelType == TWPT_PALETTE) entries = m.source->palette(palette) ? std::min<uint32_t>(palette.NumColors, 256) : 256;
    // Rows are padded to 4 bytes: 100 pixels at 24 bits give (2400 + 31) / 32 * 4 = 300 bytes, 10
    // pixels at 1 bit give 4.
    const uint64_t stride = (uint64_t{static_cast<uint16_t>(page.bitsPerPixel)} * static_cast<uint32_t>(page.width) + 31) / 32 * 4;
    // Header of 40 bytes, 4 bytes per table entry, then stride * height: a BW page 10 wide and 100
    // high needs 40 + 8 + 400 = 448 bytes.
    const uint64_t bytes = 40 + 4 * uint64_t{entries} + stride * static_cast<uint32_t>(page.height);
    // Images over 2 GiB are refused, and so is a source row longer than its padded slot, which the
    // copy below could not hold.
    if (bytes > (uint64_t{1} << 31) || page.bytesPerRow > stride) return fail(cc, TWCC_LOWMEMORY);
    std::vector<uint8_t> row(page.bytesPerRow);
    TW_HANDLE dib = GlobalAlloc(GHND, static_cast<SIZE_T>(bytes));
    auto *block = dib != nullptr ? static_cast<uint8_t *>(GlobalLock(dib)) : nullptr;
    if (block == nullptr) {
        if (dib != nullptr) GlobalFree(dib);
        return fail(cc, TWCC_LOWMEMORY);
    }
    // The 40-byte header: size, width, a positive height (rows stored bottom-up), 1 plane in the
    // low half and the bits per pixel in the high half of one word, no compression, the image
    // size, no resolution, and the count of table entries.
    const uint32_t header[10] = {40, static_cast<uint32_t>(page.width), static_cast<uint32_t>(page.height),
                                 1u | uint32_t{static_cast<uint16_t>(page.bitsPerPixel)} << 16, 0,
                                 static_cast<uint32_t>(stride * static_cast<uint32_t>(page.height)), 0, 0, entries, 0};
    std::memcpy(block, header, sizeof header);
    uint8_t *table = block + 40;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t *entry = table + 4 * i;
        if (page.pixelType == TWPT_PALETTE && palette.NumColors != 0) {
            // Table entries are stored blue, green, red, so Channel3 goes first.
            entry[0] = palette.Colors[i].Channel3, entry[1] = palette.Colors[i].Channel2, entry[2] = palette.Colors[i].Channel1;
        } else {
            CapabilityValue flavor;
            // Only BW reads the flavour: with TWPF_VANILLA entry 0 becomes 0xFF and entry 1 0x00,
            // otherwise entry 0 is 0x00 and entry 1 0xFF; gray entry i is level i in all three
            // bytes.
            const bool vanilla = page.pixelType == TWPT_BW && m.source->getCapability(ICAP_PIXELFLAVOR, flavor) == TWCC_SUCCESS &&
                                 !flavor.items.empty() && flavor.items.front() == TWPF_VANILLA;
            const uint8_t level = page.pixelType == TWPT_BW ? ((i == 1) != vanilla ? 0xFF : 0x00) : static_cast<uint8_t>(i);
            std::memset(entry, level, 3);
        }
    }
    uint8_t *pixels = table + 4 * entries;
    // State 7 before the first row, so whatever the outcome the application ends this transfer
    // with MSG_ENDXFER or MSG_RESET.
    state = 7;
    RowsStatus status = RowsStatus::more;
    uint16_t condition = TWCC_BUMMER;
    int32_t y = 0;
    while (status == RowsStatus::more && y < page.height) {
        uint32_t read = 0;
        // One row at a time into a scratch row of bytesPerRow, since the image's slot may be
        // wider.
        status = m.source->readRows(row.data(), 1, read, condition);
        if (read == 0) {
            if (status == RowsStatus::more) {  // a source that gives nothing would never end
                status = RowsStatus::failed;
                condition = TWCC_OPERATIONERROR;
            }
            continue;
        }
        // Row y from the top lands in slot height - 1 - y: with height 100 the first row read
        // fills the last slot.
        uint8_t *to = pixels + static_cast<size_t>(page.height - 1 - y) * stride;
        std::memcpy(to, row.data(), page.bytesPerRow);
        // RGB rows swap the first and third byte of each 3-byte pixel to store them as BGR.
        if (page.pixelType == TWPT_RGB)
            for (int32_t x = 0; x < page.width; ++x) std::swap(to[3 * x], to[3 * x + 2]);
        ++y;
    }
    GlobalUnlock(dib);
    m.pageFinished = true;
    // The image is handed over only when the source finished exactly at the last row; otherwise
    // the block is freed, and a source that reports done before the last row gives
    // TWCC_OPERATIONERROR.
    if (status == RowsStatus::done && y == page.height) {
        *image = dib;
        return TWRC_XFERDONE;
    }
    GlobalFree(dib);
    if (status == RowsStatus::cancelled) return TWRC_CANCEL;
    return fail(cc, status == RowsStatus::failed ? condition : TWCC_OPERATIONERROR);
}

TW_UINT16 pendingTransfers(Manager &m, int &state, TW_UINT16 msg, TW_PENDINGXFERS *pending) {
    uint16_t &cc = m.sourceCondition;
    if (pending == nullptr) return fail(cc, TWCC_BADVALUE);
    if (msg == MSG_GET) {
        // Outside a transfer the count is 0; -1 (all images) becomes 0xFFFF in the 16-bit field.
        // MSG_GET is taken in every source state.
        pending->Count = state >= 6 ? static_cast<TW_UINT16>(m.remaining) : 0;
        return TWRC_SUCCESS;
    }
    if (state != 6 && state != 7) return fail(cc, TWCC_SEQERROR);
    if (msg == MSG_RESET) {
        // A page still being read is aborted at the source before the counts are dropped.
        if (m.pageStarted && !m.pageFinished) m.source->abortPages();
        m.pageStarted = m.pageFailed = false;
        m.remaining = 0;
        pending->Count = 0;
        state = 5;
        return TWRC_SUCCESS;
    }
    if (msg != MSG_ENDXFER) return fail(cc, TWCC_BADPROTOCOL);
    if (m.pageStarted && !m.pageFinished) m.source->abortPages();
    m.pageStarted = m.pageFailed = false;
    // With xferCount 2, the first MSG_ENDXFER leaves 1 and state 6 if the source has another page,
    // the second leaves 0 and state 5; with -1 the count stays -1 until anotherPage says no.
    if (m.remaining > 0) --m.remaining;
    if (m.remaining != 0 && !m.source->anotherPage()) m.remaining = 0;
    pending->Count = static_cast<TW_UINT16>(m.remaining);
    state = m.remaining == 0 ? 5 : 6;
    return TWRC_SUCCESS;
}

TW_UINT16 sourceTriplet(Manager &m, int &state, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    uint16_t &cc = m.sourceCondition;
    if (dg == DG_CONTROL) {
        switch (dat) {
        case DAT_CAPABILITY:
            return capability(m, state, msg, static_cast<TW_CAPABILITY *>(data));
        case DAT_USERINTERFACE: {
            auto *ui = static_cast<TW_USERINTERFACE *>(data);
            if (msg == MSG_ENABLEDS) {
                if (state != 4) return fail(cc, TWCC_SEQERROR);
                if (ui == nullptr) return fail(cc, TWCC_BADVALUE);
                // A source that cannot run without its dialog shows it even when ShowUI is 0.
                const bool show = ui->ShowUI != 0 || !m.source->uiControllable();
                m.pageStarted = m.pageFailed = false;
                if (show) {
                    // With the dialog the source waits in state 5 for "Scan"; a dialog that cannot
                    // be made leaves state 4.
                    if (!showDialog(m, reinterpret_cast<HWND>(ui->hParent))) return fail(cc, TWCC_OPERATIONERROR);
                    state = 5;
                } else {
                    // Without a dialog the transfer is ready at once, so the application can go
                    // straight to the image triplets.
                    m.remaining = m.source->xferCount();
                    state = 6;
                }
                return TWRC_SUCCESS;
            }
            if (msg == MSG_DISABLEDS) {
                if (state < 5) return fail(cc, TWCC_SEQERROR);
                // Disabling in the middle of a page aborts it at the source; the dialog is
                // destroyed with it.
                if (m.pageStarted && !m.pageFinished) m.source->abortPages();
                m.pageStarted = m.pageFailed = false;
                closeDialog(m);
                state = 4;
                return TWRC_SUCCESS;
            }
            return fail(cc, TWCC_BADPROTOCOL);
        }
        case DAT_EVENT: {
            auto *event = static_cast<TW_EVENT *>(data);
            if (msg != MSG_PROCESSEVENT || event == nullptr) return fail(cc, TWCC_BADVALUE);
            if (state < 5) return fail(cc, TWCC_SEQERROR);
            // Cleared first so every return leaves a defined message.
            event->TWMessage = MSG_NULL;
            const auto *queued = static_cast<const win::MSG *>(event->pEvent);
            // Only messages posted to the dialog window belong to the source; everything else,
            // including any event while no dialog is shown, is TWRC_NOTDSEVENT.
            if (queued == nullptr || m.dialog == nullptr || queued->hwnd != m.dialog) return TWRC_NOTDSEVENT;
            if (queued->message == kDialogScan) {
                // A second "Scan" while ready or transferring is claimed without a new
                // MSG_XFERREADY.
                if (state != 5) return TWRC_DSEVENT;  // a transfer is already under way
                m.remaining = m.source->xferCount();
                state = 6;
                event->TWMessage = MSG_XFERREADY;
                return TWRC_DSEVENT;
            }
            if (queued->message == kDialogClose) {
                // The state stays as it is; the application answers with MSG_DISABLEDS.
                event->TWMessage = MSG_CLOSEDSREQ;
                return TWRC_DSEVENT;
            }
            return TWRC_NOTDSEVENT;
        }
        case DAT_SETUPMEMXFER: {
            auto *setup = static_cast<TW_SETUPMEMXFER *>(data);
            if (msg != MSG_GET || setup == nullptr) return fail(cc, TWCC_BADVALUE);
            if (state < 4) return fail(cc, TWCC_SEQERROR);
            // A page that cannot start fails at its first strip, which
            // reports why; the set-up itself still answers.
            if (state >= 6) startPage(m);
            // Before a page has started the minimum is one byte, and MaxBufSize sets no limit;
            // Preferred is never below one row.
            const uint32_t row = m.pageStarted ? m.page.bytesPerRow : 1;
            setup->MinBufSize = row;
            setup->MaxBufSize = TWON_DONTCARE32;
            setup->Preferred = std::max(row, m.source->preferredBufferSize(m.page));
            return TWRC_SUCCESS;
        }
        case DAT_PENDINGXFERS:
            return pendingTransfers(m, state, msg, static_cast<TW_PENDINGXFERS *>(data));
        default:
            return fail(cc, TWCC_BADPROTOCOL);
        }
    }
    if (dg != DG_IMAGE) return fail(cc, TWCC_BADPROTOCOL);
    switch (dat) {
    case DAT_IMAGELAYOUT: {
        auto *layout = static_cast<TW_IMAGELAYOUT *>(data);
        if (layout == nullptr) return fail(cc, TWCC_BADVALUE);
        // MSG_GET is taken in any source state; MSG_SET only in state 4.
        if (msg == MSG_GET) {
            const uint16_t result = m.source->getLayout(*layout);
            return result == TWCC_SUCCESS ? TWRC_SUCCESS : fail(cc, result);
        }
        if (msg != MSG_SET) return fail(cc, TWCC_BADPROTOCOL);
        if (state != 4) return fail(cc, TWCC_SEQERROR);
        bool adjusted = false;
        const uint16_t result = m.source->setLayout(*layout, adjusted);
        if (result != TWCC_SUCCESS) return fail(cc, result);
        // A layout the source had to adjust still succeeds, but with TWRC_CHECKSTATUS instead of
        // TWRC_SUCCESS.
        return adjusted ? TWRC_CHECKSTATUS : TWRC_SUCCESS;
    }
    case DAT_IMAGEINFO: {
        auto *info = static_cast<TW_IMAGEINFO *>(data);
        if (msg != MSG_GET || info == nullptr) return fail(cc, TWCC_BADVALUE);
        if (state != 6 && state != 7) return fail(cc, TWCC_SEQERROR);
        // Asking for the image info starts the page, so a jam or an empty feeder shows up here
        // with its condition.
        if (startPage(m) != TWRC_SUCCESS) return TWRC_FAILURE;
        *info = TW_IMAGEINFO{};
        info->XResolution = toFix32(m.page.xResolution);
        info->YResolution = toFix32(m.page.yResolution);
        info->ImageWidth = m.page.width;
        info->ImageLength = m.page.height;
        info->SamplesPerPixel = m.page.samplesPerPixel;
        // Bits are split evenly over the samples: 24 bits in 3 samples give 8 each.
        for (int i = 0; i < m.page.samplesPerPixel; ++i)
            info->BitsPerSample[i] = static_cast<TW_INT16>(m.page.bitsPerPixel / m.page.samplesPerPixel);
        info->BitsPerPixel = m.page.bitsPerPixel;
        info->Planar = 0;
        info->PixelType = m.page.pixelType;
        info->Compression = TWCP_NONE;
        return TWRC_SUCCESS;
    }
    case DAT_IMAGEMEMXFER:
        if (msg != MSG_GET) return fail(cc, TWCC_BADPROTOCOL);
        return memoryStrip(m, state, static_cast<TW_IMAGEMEMXFER *>(data));
    case DAT_IMAGENATIVEXFER:
        if (msg != MSG_GET) return fail(cc, TWCC_BADPROTOCOL);
        return nativeImage(m, state, static_cast<TW_HANDLE *>(data));
    case DAT_PALETTE8: {
        auto *palette = static_cast<TW_PALETTE8 *>(data);
        if (msg != MSG_GET || palette == nullptr) return fail(cc, TWCC_BADVALUE);
        // A source without a palette answers TWCC_BADPROTOCOL; this is taken in any source state.
        return m.source->palette(*palette) ? TWRC_SUCCESS : fail(cc, TWCC_BADPROTOCOL);
    }
    default:
        return fail(cc, TWCC_BADPROTOCOL);
    }
}

// --- the manager's triplets ------------------------------------------------


TW_UINT16 identityTriplet(Manager &m, TW_UINT16 msg, TW_IDENTITY *identity) {
    uint16_t &cc = m.condition;
    if (m.state != 3) return fail(cc, TWCC_SEQERROR);
    if (identity == nullptr) return fail(cc, TWCC_BADVALUE);
    switch (msg) {
    case MSG_GETDEFAULT:
        // MSG_GETDEFAULT gives the first source, with Id 0 since it is not open.
        if (m.sources.empty()) return fail(cc, TWCC_NODS);
        copyIdentity(m.sources.front()->identity(), identity);
        identity->Id = 0;
        return TWRC_SUCCESS;
    case MSG_GETFIRST:
        m.enumeration = 0;
        [[fallthrough]];
    case MSG_GETNEXT:
        // Past the last source every MSG_GETNEXT returns TWRC_ENDOFLIST until MSG_GETFIRST starts
        // over.
        if (m.enumeration >= m.sources.size()) return TWRC_ENDOFLIST;
        copyIdentity(m.sources[m.enumeration++]->identity(), identity);
        identity->Id = 0;
        return TWRC_SUCCESS;
    case MSG_USERSELECT: {
        // The list is shown only when no answer is scripted and the application gave a windowing
        // table with a modal loop; otherwise the scripted name, or else the application's
        // ProductName, chooses, falling back to the first source.
        if (m.select.empty() && m.windowingAttached && m.windowing.modalLoop != nullptr && !m.sources.empty())
            return userSelect(m, identity);
        if (m.select == "cancel") return TWRC_CANCEL;
        Source *chosen = findSource(m, m.select.empty() ? identity->ProductName : m.select.c_str());
        if (chosen == nullptr) chosen = findSource(m, "");
        if (chosen == nullptr) return fail(cc, TWCC_NODS);
        copyIdentity(chosen->identity(), identity);
        identity->Id = 0;
        return TWRC_SUCCESS;
    }
    case MSG_OPENDS: {
        // Only one source may be open; a second MSG_OPENDS fails until MSG_CLOSEDS.
        if (m.source != nullptr) return fail(cc, TWCC_MAXCONNECTIONS);
        // One byte longer than the field and zero-filled, so the name is terminated even when the
        // application filled the field.
        char name[sizeof(TW_STR32) + 1] = {};
        std::memcpy(name, identity->ProductName, sizeof(TW_STR32));
        Source *chosen = findSource(m, name);
        if (chosen == nullptr) return fail(cc, TWCC_NODS);
        const uint16_t opened = chosen->open();
        if (opened != TWCC_SUCCESS) return fail(cc, opened);
        // The id is given only after open() succeeds and is copied back, so the application
        // addresses the source by it from now on.
        chosen->setId(m.nextId++);
        copyIdentity(chosen->identity(), identity);
        m.source = chosen;
        m.sourceCondition = TWCC_SUCCESS;
        m.pageStarted = m.pageFailed = false;
        m.sourceState = 4;
        return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS:
        // The identity must carry the id this open gave; closing is taken only in state 4, after
        // MSG_DISABLEDS.
        if (m.source == nullptr || identity->Id != m.source->identity().Id) return fail(cc, TWCC_NODS);
        if (m.sourceState != 4) return fail(cc, TWCC_SEQERROR);
        m.source->close();
        m.source = nullptr;
        m.sourceState = 0;
        return TWRC_SUCCESS;
    default:
        return fail(cc, TWCC_BADPROTOCOL);
    }
}

TW_UINT16 entry(TW_IDENTITY *origin, TW_IDENTITY *destination, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                TW_MEMREF data) {
    Manager &m = manager();
    // DAT_PARENT is handled before the state and origin checks, since MSG_OPENDSM comes before any
    // application id exists.
    if (dg == DG_CONTROL && dat == DAT_PARENT) {
        if (msg == MSG_OPENDSM) {
            if (m.state != 2) return fail(m.condition, TWCC_SEQERROR);
            if (data == nullptr || origin == nullptr) return fail(m.condition, TWCC_BADVALUE);
            // The sources are rebuilt on each open from the current description.
            loadSources(m);
            // data points at the application's window handle, later the owner of the
            // MSG_USERSELECT list.
            m.managerParent = *static_cast<HWND *>(data);
            m.applicationId = m.nextId++;
            // The id is written back into the application's identity; every later triplet must
            // carry it as origin.
            origin->Id = m.applicationId;
            m.application = *origin;
            m.condition = TWCC_SUCCESS;
            m.state = 3;
            return TWRC_SUCCESS;
        }
        if (msg == MSG_CLOSEDSM) {
            // The manager closes only after the source is closed.
            if (m.state != 3 || m.source != nullptr) return fail(m.condition, TWCC_SEQERROR);
            m.sources.clear();
            releaseSane();
            m.state = 2;
            return TWRC_SUCCESS;
        }
        return fail(m.condition, TWCC_BADPROTOCOL);
    }
    if (m.state != 3) return fail(m.condition, TWCC_SEQERROR);
    // A call from an origin without this id fails and sets the manager's condition.
    if (origin == nullptr || origin->Id != m.applicationId) return fail(m.condition, TWCC_BADVALUE);
    if (dg == DG_CONTROL && dat == DAT_STATUS) {
        auto *status = static_cast<TW_STATUS *>(data);
        if (msg != MSG_GET || status == nullptr) return fail(m.condition, TWCC_BADVALUE);
        // No destination means the manager's own condition, one means the open source's; reading
        // resets it to TWCC_SUCCESS, so a second read reports success.
        uint16_t &condition = destination == nullptr ? m.condition : m.sourceCondition;
        if (destination != nullptr && (m.source == nullptr || destination->Id != m.source->identity().Id))
            return fail(m.condition, TWCC_BADDEST);
        *status = TW_STATUS{condition, 0};
        condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (destination == nullptr) {
        if (dg == DG_CONTROL && dat == DAT_IDENTITY)
            return identityTriplet(m, msg, static_cast<TW_IDENTITY *>(data));
        return fail(m.condition, TWCC_BADPROTOCOL);
    }
    // Every other triplet with a destination goes to the open source, in the source's own state.
    if (m.source == nullptr || destination->Id != m.source->identity().Id) return fail(m.condition, TWCC_BADDEST);
    return sourceTriplet(m, m.sourceState, dg, dat, msg, data);
}

}  // namespace
}  // namespace orvo::twain

using namespace orvo::twain;

ORVO_TWAIN_EXPORT TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup,
                                      TW_UINT16 dataArgumentType, TW_UINT16 message, TW_MEMREF data) {
    // An exception escaping a triplet, such as a failed allocation, becomes TWRC_FAILURE with
    // TWCC_LOWMEMORY on the manager, so nothing is thrown across the C interface.
    TW_UINT16 rc = TWRC_FAILURE;
    try {
        rc = entry(origin, destination, dataGroup, dataArgumentType, message, data);
    } catch (...) {
        manager().condition = TWCC_LOWMEMORY;
        rc = TWRC_FAILURE;
    }
    Manager &m = manager();
    // Events the source does not claim are not traced, since the application passes each message
    // of its loop through MSG_PROCESSEVENT.
    if (m.trace != nullptr && !(message == MSG_PROCESSEVENT && rc == TWRC_NOTDSEVENT)) {
        char line[160];
        const char *detail = "";
        if (dataArgumentType == DAT_CAPABILITY && data != nullptr)
            detail = capabilityName(static_cast<TW_CAPABILITY *>(data)->Cap);
        // A line reads like "DG_CONTROL/DAT_CAPABILITY/MSG_GET ICAP_PIXELTYPE -> TWRC_SUCCESS";
        // snprintf truncates anything past the buffer.
        int length = std::snprintf(line, sizeof line, "%s/%s/%s%s%s -> %s", groupName(dataGroup),
                                   argumentName(dataArgumentType), messageName(message), *detail ? " " : "",
                                   detail, returnName(rc));
        // The event's resulting message is appended only when the first part fit, so `line +
        // length` stays inside the buffer.
        if (message == MSG_PROCESSEVENT && data != nullptr && length > 0 && static_cast<size_t>(length) < sizeof line)
            std::snprintf(line + length, sizeof line - static_cast<size_t>(length), " %s",
                          messageName(static_cast<TW_EVENT *>(data)->TWMessage));
        m.trace(m.traceContext, line);
    }
    return rc;
}

ORVO_TWAIN_EXPORT void DSM_AttachWindowing(const TwainWindowing *windowing) {
    Manager &m = manager();
    // `size` lets a caller pass a shorter table: it must reach at least up to modalLoop, and a
    // shorter or null table detaches the windowing.
    if (windowing == nullptr || windowing->size < offsetof(TwainWindowing, modalLoop)) {
        m.windowingAttached = false;
        return;
    }
    // Zeroed first, so entries beyond the caller's size stay null; invalidate, paintItem and
    // modalLoop are checked for null before use.
    m.windowing = TwainWindowing{};
    // Copies no more than this build's table even when the caller's is larger.
    std::memcpy(&m.windowing, windowing, std::min<size_t>(windowing->size, sizeof(TwainWindowing)));
    m.windowingAttached = true;
}

ORVO_TWAIN_EXPORT void DSM_SetSources(const char *description) {
    Manager &m = manager();
    // A null description goes back to the environment variable or the "sane" default at the next
    // MSG_OPENDSM.
    m.sourcesGiven = description != nullptr;
    m.description = description != nullptr ? description : "";
}

ORVO_TWAIN_EXPORT void DSM_SetTrace(DSM_TraceProc trace, void *context) {
    Manager &m = manager();
    m.trace = trace;
    m.traceContext = context;
}

ORVO_TWAIN_EXPORT int DSM_GetApplication(TW_IDENTITY *identity) {
    Manager &m = manager();
    // Gives the identity from MSG_OPENDSM, with its assigned id, only while the manager is open;
    // returns 1 then and 0 otherwise.
    if (identity == nullptr || m.state != 3) return 0;
    *identity = m.application;
    return 1;
}
