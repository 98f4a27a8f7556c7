// `orvo edit FILE`: the suite's small image editor, a real window hosting
// the image edit control through liborvoctl as any program would host it.
// The application is a thin host: every action is one of the control's own
// methods (Rotate, Flip, Resize, ClipRect, ChangeColorDepth, the
// adjustments and filters, Undo, Reset, Save), chosen on the tool bar above
// the picture (a strip the image view control shows; the host maps a click
// to its button) or by its keyboard shortcut from the menu below.  The band dragged with the mouse is
// followed through the control's NotifyDraggedRect event, for cropping.
//
// Saving a JPEG file whose only edits since it was opened are quarter
// turns and mirrors takes the lossless path, `CmiTransformJpegFile`: the turns and
// mirrors are composed into one of the eight transforms of the square and
// applied to the file's coded blocks, so the picture is not coded again.
// Otherwise, and whenever that call fails, the control's Save writes the
// file (replaced only once the new one is complete).
#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "edit_symmetry.h"
#include "edit_toolbar.h"
#include "orvo/orvocore.h"
#include "orvo/orvoctl.h"

namespace orvo::cli {

// Declared ahead of the anonymous namespace so the command's entry point has external linkage; its
// definition is at the end of the file.
int runEdit(int argc, char **argv);

namespace {

// Identifiers that orvoctl_control_create is given to make the editing control and the view
// control that shows the tool bar.
constexpr const char *kEditProgId = "ORVOEDIT.ImgEdit.1";
constexpr const char *kViewProgId = "ORVOVIEW.ImgViewCtrl.1";

// Mouse messages of the host's input callback, with their Win32 numbers.
enum : uint32_t { kMouseFirst = 0x0200, kLeftButtonDown = 0x0201, kLeftButtonUp = 0x0202, kMouseLast = 0x0209 };

// Virtual-key codes of the window's key messages.
enum : uintptr_t { VK_BACK = 0x08, VK_ESCAPE = 0x1B, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_DELETE = 0x2E };


// The keys listed here must agree with commandOfKey and the button labels with toolButtons;
// nothing checks that they match.
constexpr const char *kHelp =
    "Usage: orvo edit [OPTION]... FILE\n"
    "Edit a picture in a window through the image edit control.\n"
    "\n"
    "  --output OUT     where Save As (Ctrl+Shift+S) writes (default: FILE's name\n"
    "                   with \"-edited\" before its extension)\n"
    "  --size WxH       the picture's area of the window (default 800x600; the\n"
    "                   tool bar takes 24 pixels above it)\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "Commands (the tool bar above the picture has the most used ones; the\n"
    "window's menu by shortcut):\n"
    "  File    Ctrl+S save, Ctrl+Shift+S save as, Esc or Ctrl+Q quit\n"
    "  Edit    Ctrl+Z undo, Ctrl+R reset to the picture as opened,\n"
    "          C crop to the band dragged with the mouse (Delete clears it)\n"
    "  Image   R rotate right, L rotate left, H mirror left-right,\n"
    "          V mirror top-bottom, < half size, > double size\n"
    "  Colour  Ctrl+1 two colours, Ctrl+4 16 colours, Ctrl+8 256 colours,\n"
    "          Ctrl+9 grey, Ctrl+2 full colour\n"
    "  Adjust  ] brighter, [ darker, ' more contrast, ; less contrast,\n"
    "          I invert, Q equalize, G gamma 0.8, Shift+G gamma 1.25\n"
    "  Filter  B blur, S sharpen, M median, E emboss, F find edges,\n"
    "          N enhance edges\n"
    "  View    + and - zoom in and out, 0 actual size, ? this menu in the title\n"
    "\n"
    "Saving writes the format of the file's extension (BMP, TIFF, JPEG, PCX or\n"
    "PNG).  A JPEG file only turned and mirrored is saved without re-coding.\n"
    "\n"
    "Exit status: 0 on success, 1 when the window or the picture could not be\n"
    "shown, 2 for a wrong command line.\n";

// The menu in one line, shown in the title bar on '?'.
constexpr const char *kMenuLine =
    "Ctrl+S save, Ctrl+Shift+S save as, Ctrl+Z undo, Ctrl+R reset, R/L rotate, H/V mirror, C crop, </> size, "
    "Ctrl+1/4/8/9/2 colours, ]/[ brightness, '/; contrast, I Q G adjust, B S M E F N filters, Esc quit";

// Accepts only when from_chars uses up the whole text, the text is not empty and the value lies in
// [low, high]. For example, "600" gives 600, but "600px", "" and "0" (with low 1) are refused.
bool parseInt(const char *text, int32_t low, int32_t high, int32_t &out) {
    const char *end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end && p != text && out >= low && out <= high;
}

// Splits at the first 'x' and parses each side on its own. "800x600" gives 800 and 600. "x600"
// fails because the width text is empty, and "800x600x2" fails because "600x2" is not a whole
// number.
bool parseSize(const char *text, int32_t &width, int32_t &height) {
    const char *x = std::strchr(text, 'x');
    if (x == nullptr) return false;
    const std::string w(text, x);
    return parseInt(w.c_str(), 1, 16384, width) && parseInt(x + 1, 1, 16384, height);
}

// Builds a 32-bit integer argument for orvoctl_put or orvoctl_call.
orvoctl_variant i4(int32_t value) {
    orvoctl_variant v{};
    v.type = ORVOCTL_VT_I4;
    v.value.i4 = value;
    return v;
}

// The variant points at the string's own buffer rather than a copy, so the string must stay alive
// and unchanged until the call that uses the variant returns.
orvoctl_variant text(const std::string &value) {
    orvoctl_variant v{};
    v.type = ORVOCTL_VT_BSTR;
    v.value.text = value.c_str();
    return v;
}

orvoctl_variant boolean(bool value) {
    orvoctl_variant v{};
    v.type = ORVOCTL_VT_BOOL;
    v.value.b = value;
    return v;
}

// A dot before the last '/' belongs to a directory name, so "a.d/file" has no extension.
// "Photo.JPG" gives "jpg". Only ASCII capitals are lowered.
std::string lowerExtension(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

// MediaFormatConstants of a file name's extension; 0 when none fits.
int32_t formatOfName(const std::string &path) {
    // The numbers are the same format codes that kHelp in the detect command lists. Save relies on
    // a result of 0 to refuse a path it cannot write.
    const std::string ext = lowerExtension(path);
    if (ext == "bmp" || ext == "dib") return 101;
    if (ext == "tif" || ext == "tiff") return 102;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return 103;
    if (ext == "pcx") return 104;
    if (ext == "png") return 106;
    return 0;
}

// Inserts "-edited" before the extension by the same rule as lowerExtension. "a/b.png" becomes
// "a/b-edited.png", and "a.b/c" becomes "a.b/c-edited".
std::string editedName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "-edited";
    return path.substr(0, dot) + "-edited" + path.substr(dot);
}

// width and height are the picture's area only; run adds kToolBarHeight to the window's height.
struct Options {
    std::string file;
    std::string output;
    int32_t width = 800, height = 600;
};

class Editor {
public:
    // Owns the host window and both controls for the lifetime of the program's event loop.
    explicit Editor(Options options) : options_(std::move(options)) {}
    ~Editor() { orvoctl_shutdown(); }

    int run() {
        // Nothing else works until this returns OK, so it comes before any host or control is
        // made.
        int code = orvoctl_init(ORVOCTL_VERSION, ORVOCTL_INIT_REAL_CLOCK | ORVOCTL_INIT_DISPLAY);
        if (code != ORVOCTL_OK) {
            reportError("edit", orvoctl_error_text(code));
            return kFailure;
        }
        // The tool bar (shown by the image view control) above the editor.
        code = orvoctl_host_create(options_.width, options_.height + kToolBarHeight, "orvo edit", ORVOCTL_HOST_SHOW,
                                   &host_);
        if (code == ORVOCTL_OK)
            code = orvoctl_control_create(host_, kEditProgId, 0, kToolBarHeight, options_.width, options_.height, 0,
                                          &edit_);
        if (code != ORVOCTL_OK) {
            reportError("edit", std::string("the image edit control: ") + orvoctl_error_text(code));
            return kFailure;
        }
        // A missing tool bar is not fatal. bar_ may stay 0, and every command is still reachable
        // through commandOfKey.
        if (orvoctl_control_create(host_, kViewProgId, 0, 0, options_.width, kToolBarHeight, 0, &bar_) != ORVOCTL_OK ||
            !showToolBar())
            reportError("edit", "the tool bar cannot be shown; the keys work as ever");
        // Both callbacks get this Editor as user data, so the Editor must outlive orvoctl_run.
        orvoctl_set_event_callback(edit_, onEvent, this);
        orvoctl_host_set_input(host_, onInput, this);
        // The control reads the file named by InputFileName when Load is called, so the property
        // is set first.
        put("InputFileName", text(options_.file));
        if (!method("Load")) {
            reportError(options_.file, errorText());
            return kFailure;
        }
        updateTitle();
        // Blocks until the loop ends. The kQuit command calls orvoctl_quit, which ends it with
        // ORVOCTL_E_QUIT, and that also counts as success.
        code = orvoctl_run();
        return code == ORVOCTL_OK || code == ORVOCTL_E_QUIT ? kSuccess : kFailure;
    }

private:
    // Sets a property of the edit control. A failure is reported under the property's name with
    // the control's description, and false is returned.
    bool put(const char *name, orvoctl_variant value) {
        orvoctl_exception error{};
        if (orvoctl_put(edit_, name, &value, &error) == ORVOCTL_OK) return true;
        reportError(name, error.description);
        return false;
    }

    // Reads an integer property, accepting a 16-bit or a 32-bit answer. Any failure or other type
    // gives 0, so the title may show "0x0" rather than an error.
    int32_t get(const char *name) {
        orvoctl_variant value{};
        int32_t out = 0;
        if (orvoctl_get(edit_, name, nullptr, 0, &value, nullptr) == ORVOCTL_OK) {
            if (value.type == ORVOCTL_VT_I2) out = value.value.i2;
            else if (value.type == ORVOCTL_VT_I4) out = value.value.i4;
        }
        orvoctl_variant_clear(&value);
        return out;
    }

    // Calls one of the control's methods; true when it answered TRUE.
    bool method(const char *name, std::vector<orvoctl_variant> args = {}) {
        orvoctl_variant result{};
        orvoctl_exception error{};
        const int code = orvoctl_call(edit_, name, args.data(), args.size(), &result, &error);
        const bool ok = code == ORVOCTL_OK && result.type == ORVOCTL_VT_BOOL && result.value.b != 0;
        orvoctl_variant_clear(&result);
        return ok;
    }

    std::string errorText() { return "the edit control's error " + std::to_string(errorCode()); }
    // GetErrorCode is read as a 16-bit integer only. Any other answer, or a failed call, reads as
    // 0.
    int32_t errorCode() {
        orvoctl_variant result{};
        int32_t code = 0;
        if (orvoctl_call(edit_, "GetErrorCode", nullptr, 0, &result, nullptr) == ORVOCTL_OK &&
            result.type == ORVOCTL_VT_I2)
            code = result.value.i2;
        orvoctl_variant_clear(&result);
        return code;
    }

    void updateTitle() {
        const std::string &file = options_.file;
        // When the path has no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole
        // name is kept. For example, "pics/cat.jpg" at 640x480 and 100% zoom becomes "cat.jpg -
        // 640x480 - 100%".
        const std::string_view base = std::string_view(file).substr(file.find_last_of('/') + 1);
        std::string title = std::string(base) + " - " + std::to_string(get("ImageWidth")) + "x" +
                            std::to_string(get("ImageHeight")) + " - " + std::to_string(get("Zoom")) + "%";
        if (edited_) title += " - edited";
        if (!status_.empty()) title += " - " + status_;
        orvoctl_host_set_title(host_, title.c_str());
    }

    // An edit through the control; the lossless record follows it.
    void edit(const char *name, std::vector<orvoctl_variant> args, void (SquareSymmetry::*turn)(int) = nullptr,
              int quarters = 0) {
        // On failure the status names the method and the control's error code. The symmetry record
        // is left untouched because the picture did not change.
        if (!method(name, std::move(args))) {
            status_ = std::string(name) + " failed (" + std::to_string(errorCode()) + ")";
            return;
        }
        status_.clear();
        edited_ = true;
        // previous_ keeps the record from before this edit so that undo can put it back. The
        // record is one step deep.
        previous_ = symmetry_;
        previousOnlyTurns_ = onlyTurns_;
        // The member pointer applies quarter turns to the record, for example turnClockwise with 3
        // for a left rotation. Any edit without a turn can't be redone losslessly, so it clears
        // onlyTurns_.
        if (turn != nullptr) (symmetry_.*turn)(quarters);
        else onlyTurns_ = false;
    }
    void mirror(bool leftRight) {
        // Passes 2 to Flip for a left-right mirror and 3 for a top-bottom mirror. It then records
        // the matching mirror without touching onlyTurns_, since mirrors can also be applied
        // losslessly.
        if (!method("Flip", {i4(leftRight ? 2 : 3)})) {
            status_ = "Flip failed (" + std::to_string(errorCode()) + ")";
            return;
        }
        status_.clear();
        edited_ = true;
        previous_ = symmetry_;
        previousOnlyTurns_ = onlyTurns_;
        if (leftRight) symmetry_.mirrorLeftRight();
        else symmetry_.mirrorTopBottom();
    }
    void undo() {
        // If the control has nothing to undo, the record stays as it is.
        if (!method("Undo")) {
            status_ = "nothing to undo";
            return;
        }
        // Restores the record saved before the latest edit so that the lossless path matches the
        // picture again. edited_ stays true.
        symmetry_ = previous_;
        onlyTurns_ = previousOnlyTurns_;
        status_ = "undone";
    }
    void reset() {
        // Returning the picture to its state when opened also empties the record and clears
        // edited_.
        if (!method("Reset")) return;
        symmetry_ = {};
        onlyTurns_ = true;
        edited_ = false;
        status_ = "reset";
    }

    // Saves to `path` in the format of its extension.
    void save(const std::string &path) {
        // The extension of the target path picks the format. The opened file's format plays no
        // part except in deciding on the lossless path.
        const int32_t format = formatOfName(path);
        if (format == 0) {
            status_ = "not saved: no image format has the extension of " + path;
            return;
        }
        // These properties are put before either path so that the control's Save, including a
        // fallback after a failed lossless transform, writes the format chosen above.
        put("SaveMediaFormat", i4(format));
        put("SaveCompression", i4(1));
        put("SaveQuality", i4(8));
        // The lossless path needs both the target and the opened file to be JPEG by name, and only
        // quarter turns and mirrors recorded. If CmiTransformJpegFile fails, the chain falls
        // through to the control's Save.
        if (format == 103 && formatOfName(options_.file) == 103 && onlyTurns_ && saveLossless(path)) {
            status_ = "saved losslessly";
        } else if (method("Save", {text(path)})) {
            status_ = "saved";
        } else {
            status_ = "not saved (" + std::to_string(errorCode()) + ")";
            reportError(path, status_);
            return;
        }
        // Saving under another name leaves the record alone, because the transform always reads
        // options_.file, which still holds the picture as opened.
        if (path == options_.file) {
            // The file now holds the picture as it is: later turns count from
            // here, and an undo past this point re-codes.
            symmetry_ = previous_ = {};
            onlyTurns_ = true;
            previousOnlyTurns_ = false;
        }
    }

    bool saveLossless(const std::string &path) {
        CMI_JPEG_TRANSFORM request{};
        // The composed record becomes one operation code. It is applied to options_.file as it is
        // on disk, not to the picture in the control.
        request.operation = symmetry_.operation();
        // Edges that are not whole blocks cannot move losslessly: the core
        // refuses such a file and the control's Save writes the full picture.
        request.trim = 0;
        // Only a return of 0 counts as success.
        return CmiTransformJpegFile(options_.file.c_str(), path.c_str(), &request) == 0;
    }

    void zoom(int by) {
        const int32_t now = get("Zoom");
        // Zooming steps by about a quarter but always by at least one percent. From 100, zooming
        // in gives max(101, 125) = 125 and zooming out gives min(99, 80) = 80. From 3, zooming in
        // gives 4 and zooming out gives 2. The result is clamped to 1 through 10000.
        const int32_t next = by > 0 ? std::max(now + 1, now * 5 / 4) : std::min(now - 1, now * 4 / 5);
        put("Zoom", i4(std::clamp(next, 1, 10000)));
    }

    // The menu's commands, whether chosen by key or on the tool bar.
    enum Command {
        kSave, kSaveAs, kUndo, kReset, kQuit, kRotateLeft, kRotateRight, kMirrorLeftRight, kMirrorTopBottom, kCrop,
        kClearBand, kHalfSize, kDoubleSize, kBilevel, kColours16, kColours256, kGrey, kFullColour, kBrighter,
        kDarker, kMoreContrast, kLessContrast, kInvert, kEqualize, kGammaDown, kGammaUp, kBlur, kSharpen, kMedian,
        kEmboss, kFindEdges, kEnhanceEdges, kZoomIn, kZoomOut, kActualSize, kShowMenu,
    };

    // Both the keys and the tool bar arrive here, so each command behaves the same whichever way
    // it was chosen.
    void perform(int command) {
        switch (command) {
        case kSave: save(options_.file); break;
        case kSaveAs: save(saveAsName()); break;
        case kUndo: undo(); break;
        case kReset: reset(); break;
        case kQuit: orvoctl_quit(); break;
        // A left rotation passes 1 to Rotate and records three clockwise quarters. A right
        // rotation passes 3 and records one.
        case kRotateLeft: edit("Rotate", {i4(1)}, &SquareSymmetry::turnClockwise, 3); break;
        case kRotateRight: edit("Rotate", {i4(3)}, &SquareSymmetry::turnClockwise, 1); break;
        case kMirrorLeftRight: mirror(true); break;
        case kMirrorTopBottom: mirror(false); break;
        case kCrop: crop(); break;
        // A comma expression: the band is asked to clear in the control and forgotten here,
        // whatever the call answers.
        case kClearBand: method("ClearRubberBand"), band_.clear(); break;
        case kHalfSize: resize(false); break;
        case kDoubleSize: resize(true); break;
        // These numbers go to ChangeColorDepth exactly as kHelp's Colour line pairs them with
        // keys. Each counts as a non-turn edit.
        case kBilevel: edit("ChangeColorDepth", {i4(1)}); break;
        case kColours16: edit("ChangeColorDepth", {i4(4)}); break;
        case kColours256: edit("ChangeColorDepth", {i4(8)}); break;
        case kGrey: edit("ChangeColorDepth", {i4(9)}); break;
        case kFullColour: edit("ChangeColorDepth", {i4(12)}); break;
        // AdjustBrightness takes brightness and then contrast, and each command moves one of them
        // by 10.
        case kBrighter: edit("AdjustBrightness", {i4(10), i4(0)}); break;
        case kDarker: edit("AdjustBrightness", {i4(-10), i4(0)}); break;
        case kMoreContrast: edit("AdjustBrightness", {i4(0), i4(10)}); break;
        case kLessContrast: edit("AdjustBrightness", {i4(0), i4(-10)}); break;
        case kInvert: edit("Invert", {}); break;
        case kEqualize: edit("Equalize", {}); break;
        case kGammaDown: edit("AdjustGamma", {i4(80)}); break;
        case kGammaUp: edit("AdjustGamma", {i4(125)}); break;
        case kBlur: edit("Blur", {}); break;
        case kSharpen: edit("Sharpen", {}); break;
        case kMedian: edit("Median", {}); break;
        case kEmboss: edit("Emboss", {}); break;
        case kFindEdges: edit("FindEdges", {}); break;
        case kEnhanceEdges: edit("EnhanceEdges", {}); break;
        case kZoomIn: zoom(1); break;
        case kZoomOut: zoom(-1); break;
        case kActualSize: put("Zoom", i4(100)); break;
        // The menu replaces the status, so the next updateTitle shows it in the title bar.
        case kShowMenu: status_ = kMenuLine; break;
        default: break;
        }
    }

    // The command of a key, -1 for none.
    int commandOfKey(uint32_t message, uintptr_t code) {
        // Shift and Ctrl are tracked through their own key-down and key-up messages, because the
        // callback only passes the message and the key code.
        if (message == ORVOCTL_MSG_KEYUP) {
            if (code == VK_SHIFT) shift_ = false;
            if (code == VK_CONTROL) control_ = false;
            return -1;
        }
        // Symbol keys are matched on the character message, which carries the typed character with
        // Shift already applied. That is how '<' and '?' are told apart from ',' and '/'.
        if (message == ORVOCTL_MSG_CHAR) {
            switch (code) {
            case '+':
            case '=': return kZoomIn;
            case '-': return kZoomOut;
            case '<': return kHalfSize;
            case '>': return kDoubleSize;
            case ']': return kBrighter;
            case '[': return kDarker;
            case '\'': return kMoreContrast;
            case ';': return kLessContrast;
            case '?': return kShowMenu;
            default: return -1;
            }
        }
        if (message != ORVOCTL_MSG_KEYDOWN) return -1;
        // A comma expression: it records the modifier and returns -1, so pressing Shift or Ctrl
        // alone does nothing.
        if (code == VK_SHIFT) return shift_ = true, -1;
        if (code == VK_CONTROL) return control_ = true, -1;
        // While Ctrl is held, only this set applies. Any other key gives -1 instead of falling
        // through, so Ctrl+B does not blur.
        if (control_) {
            switch (code) {
            case 'S': return shift_ ? kSaveAs : kSave;
            case 'Z': return kUndo;
            case 'R': return kReset;
            case 'Q': return kQuit;
            case '1': return kBilevel;
            case '4': return kColours16;
            case '8': return kColours256;
            case '9': return kGrey;
            case '2': return kFullColour;
            default: return -1;
            }
        }
        // Letters arrive as their capital key codes whatever the case typed. Shift changes only G
        // (gamma 1.25 instead of 0.8).
        switch (code) {
        case 'R': return kRotateRight;
        case 'L': return kRotateLeft;
        case 'H': return kMirrorLeftRight;
        case 'V': return kMirrorTopBottom;
        case 'C': return kCrop;
        case VK_DELETE: return kClearBand;
        case 'I': return kInvert;
        case 'Q': return kEqualize;
        case 'G': return shift_ ? kGammaUp : kGammaDown;
        case 'B': return kBlur;
        case 'S': return kSharpen;
        case 'M': return kMedian;
        case 'E': return kEmboss;
        case 'F': return kFindEdges;
        case 'N': return kEnhanceEdges;
        case '0': return kActualSize;
        case VK_ESCAPE: return kQuit;
        default: return -1;
        }
    }

    // The tool bar's buttons, in their order.
    static std::vector<ToolButton> toolButtons() {
        // Each button pairs a label with a Command value. The order given here is the order passed
        // to layoutToolBar and drawToolBar.
        return {{"SAVE", kSave},       {"SAVE AS", kSaveAs},   {"UNDO", kUndo},      {"RESET", kReset},
                {"ROT L", kRotateLeft}, {"ROT R", kRotateRight}, {"FLIP H", kMirrorLeftRight},
                {"FLIP V", kMirrorTopBottom}, {"CROP", kCrop},  {"1/2", kHalfSize},   {"X2", kDoubleSize},
                {"GREY", kGrey},       {"256", kColours256},   {"RGB", kFullColour}, {"B+", kBrighter},
                {"B-", kDarker},       {"C+", kMoreContrast},  {"C-", kLessContrast}, {"INV", kInvert},
                {"BLUR", kBlur},       {"SHARP", kSharpen},    {"EDGE", kFindEdges}, {"EMBOSS", kEmboss}};
    }

    // Shows the tool bar strip in the image view control above the editor.
    bool showToolBar() {
        // buttons_ keeps the layout so that mouse can map a click back to a command through
        // toolBarCommandAt.
        buttons_ = toolButtons();
        layoutToolBar(buttons_, options_.width);
        const std::vector<uint8_t> file = drawToolBar(buttons_, options_.width);
        // The drawn bytes are handed over in a movable global block. If allocation fails, false is
        // returned and the bar stays blank.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, file.size());
        if (block == nullptr) return false;
        if (void *to = GlobalLock(block)) {
            std::memcpy(to, file.data(), file.size());
            GlobalUnlock(block);
        }
        // The property results are not checked. A setting the view refuses still leaves the bar
        // shown.
        const std::pair<const char *, orvoctl_variant> settings[] = {
            {"ControlBar", boolean(false)}, {"ScrollBar", boolean(false)}, {"Stretch", boolean(false)},
            {"HorzPos", i4(0)}, {"VertPos", i4(0)}};
        for (const auto &[name, value] : settings) {
            orvoctl_variant v = value;
            orvoctl_put(bar_, name, &v, nullptr);
        }
        orvoctl_variant args[2] = {};
        args[0].type = ORVOCTL_VT_HANDLE;
        // The handle travels as a 64-bit integer inside the variant, with the byte count as the
        // second argument.
        args[0].value.handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(block));
        args[1] = i4(static_cast<int32_t>(file.size()));
        orvoctl_variant result{};
        const bool shown = orvoctl_call(bar_, "SetMemHandle", args, 2, &result, nullptr) == ORVOCTL_OK;
        orvoctl_variant_clear(&result);
        GlobalFree(block);  // the view keeps a copy
        return shown;
    }

    // Without --output, Save As writes beside FILE using editedName.
    std::string saveAsName() const { return options_.output.empty() ? editedName(options_.file) : options_.output; }

    void resize(bool larger) {
        // Halving rounds down but never goes below 1, so 801x1 becomes 400x1. Doubling has no cap
        // here.
        const int32_t w = get("ImageWidth"), h = get("ImageHeight");
        const int32_t nw = larger ? w * 2 : std::max(1, w / 2), nh = larger ? h * 2 : std::max(1, h / 2);
        put("AspectRatio", boolean(false));
        // Resize goes through edit, so it clears onlyTurns_ and later JPEG saves re-code.
        edit("Resize", {i4(nw), i4(nh)});
    }

    void crop() {
        // band_ holds left, top, right and bottom, and both extents must be positive.
        if (band_.size() != 4 || band_[2] <= band_[0] || band_[3] <= band_[1]) {
            status_ = "drag a band to crop to";
            return;
        }
        // ClipRect takes left, top, width and height. A band of 10, 20, 110, 70 gives ClipRect(10,
        // 20, 100, 50).
        edit("ClipRect", {i4(band_[0]), i4(band_[1]), i4(band_[2] - band_[0]), i4(band_[3] - band_[1])});
        // The band is forgotten even when ClipRect fails, so cropping again needs a new drag.
        band_.clear();
    }

    static int onInput(void *user, orvoctl_host, uint32_t message, uintptr_t wparam, intptr_t lparam) {
        auto *self = static_cast<Editor *>(user);
        // Mouse messages are routed separately, from kMouseFirst through kMouseLast. Any other
        // message is treated as a key.
        if (message >= kMouseFirst && message <= kMouseLast) return self->mouse(message, lparam);
        const int command = self->commandOfKey(message, wparam);
        // Returning 0 leaves a key without a command to the controls. Returning 1 claims the key
        // once it has been performed and the title refreshed.
        if (command < 0) return 0;
        self->perform(command);
        self->updateTitle();
        return 1;
    }

    // Clicks on the tool bar are the host's; the rest goes to the controls.
    // A drag that started over the editor stays the editor's.
    int mouse(uint32_t message, intptr_t lparam) {
        // lparam packs x in its low 16 bits and y in the next 16, each read as a signed value so
        // that positions left of or above the window stay negative.
        const auto x = static_cast<int16_t>(lparam & 0xFFFF), y = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
        // Once a press starts below the bar, every message until the button comes up is left to
        // the controls, even if the pointer moves over the bar.
        if (dragging_) {
            if (message == kLeftButtonUp) dragging_ = false;
            return 0;
        }
        if (y >= kToolBarHeight) {
            if (message == kLeftButtonDown) dragging_ = true;
            return 0;
        }
        if (message == kLeftButtonUp) {
            // A command fires on release, not on press. A release outside every button gives a
            // negative command and does nothing.
            const int command = toolBarCommandAt(buttons_, x, y);
            if (command >= 0) {
                perform(command);
                updateTitle();
            }
        }
        return 1;
    }

    static void onEvent(void *user, orvoctl_control, int32_t, const char *name, orvoctl_variant *args, size_t count) {
        auto *self = static_cast<Editor *>(user);
        // Only a four-value event replaces the band. A value that is not a 32-bit integer becomes
        // 0, which crop may then refuse.
        if (std::strcmp(name, "NotifyDraggedRect") == 0 && count == 4) {
            self->band_.clear();
            for (size_t i = 0; i < 4; ++i) self->band_.push_back(args[i].type == ORVOCTL_VT_I4 ? args[i].value.i4 : 0);
        } else if (std::strcmp(name, "NotifyCancelDrag") == 0) {
            self->band_.clear();
        }
    }

    Options options_;
    orvoctl_host host_ = 0;
    orvoctl_control edit_ = 0;
    // Modifier state kept between key messages by commandOfKey.
    bool shift_ = false, control_ = false;
    // Shown in the title. It is set by any successful edit or mirror and cleared only by reset.
    bool edited_ = false;
    // What the lossless save would apply: the turns and mirrors since the
    // file was opened, and whether nothing else changed the picture.
    SquareSymmetry symmetry_, previous_;
    // previousOnlyTurns_ pairs with previous_ so that undo restores both together.
    bool onlyTurns_ = true, previousOnlyTurns_ = true;
    std::vector<int32_t> band_;  // image coordinates of the last dragged band
    orvoctl_control bar_ = 0;    // the image view control showing the tool bar
    std::vector<ToolButton> buttons_;
    bool dragging_ = false;      // a left-button drag over the editor
    // The title's last part, replaced by each command's outcome.
    std::string status_;
};

}  // namespace

int runEdit(int argc, char **argv) {
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"size", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    // Setting optind to 0 makes GNU getopt start over, in case another command already parsed this
    // process's arguments.
    optind = 0;
    // The leading ':' makes getopt_long return ':' for --output or --size given without a value,
    // instead of printing its own message. refusedOption reports that case.
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'o': options.output = optarg; break;
        case 's':
            if (!parseSize(optarg, options.width, options.height))
                return usageError("edit", std::string("--size '") + optarg + "' is not WxH");
            break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("edit", argv, c);
        }
    }
    if (optind >= argc) return usageError("edit", "no FILE given");
    // Exactly one FILE is taken, because the window edits one picture and saves back to its name.
    if (optind + 1 < argc) return usageError("edit", "one FILE at a time");
    options.file = argv[optind];
    Editor editor(std::move(options));
    return editor.run();
}

}  // namespace orvo::cli
