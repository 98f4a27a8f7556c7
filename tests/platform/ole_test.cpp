// The control framework as a host sees it: a small gauge control declared
// here, driven through Invoke, events, the property bag, the registry and
// its property page.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ole/control.h"
#include "platform/ole/property_pages.h"
#include "platform/ole/registry.h"

namespace orvo::ole {
namespace {

// Caption (1), Level 0-100 (2), Width run time and read-only (3),
// SourceName(i) indexed read-only (4), Ratio (5), Smooth (6); GetRange (10)
// with two outputs, Report (11) which fires an error, SetState (12).
class Gauge : public ControlBase {
public:
    // The implicit increment gives Caption 1, Level 2, Width 3, SourceName 4, Ratio 5 and Smooth
    // 6. These values must stay in step with the registrations in GetDispatchTable.
    enum : DISPID { kCaption = 1, kLevel, kWidth, kSourceName, kRatio, kSmooth };
    // The methods are numbered 10, 11 and 12, which keeps them apart from the property numbers
    // above.
    enum : DISPID { kGetRange = 10, kReport, kSetState };
    // This shares the value 1 with kCaption. It is registered only through Event(), never through
    // Property() or Method().
    enum : DISPID { kChanged = 1 };

    const DispatchTable &GetDispatchTable() const override {
        // The function-local static is built once and shared by every Gauge, so each accessor
        // reaches the instance only through its Gauge& parameter. RunTimeOnly marks the Width
        // entry just before it. A property given no setter is read-only, and one whose getter
        // takes an argument is indexed.
        static const DispatchTable table =
            DispatchTableBuilder<Gauge>()
                .Property(kCaption, "Caption", &Gauge::caption, &Gauge::setCaption)
                .Property(kLevel, "Level", &Gauge::level, &Gauge::setLevel)
                .Property(kWidth, "Width", [](Gauge &) { return int32_t{640}; })
                .RunTimeOnly()
                .Property(kSourceName, "SourceName", &Gauge::sourceName)
                .Property(
                    kRatio, "Ratio", [](Gauge &g) { return g.ratio_; }, [](Gauge &g, double v) { g.ratio_ = v; })
                .Property(
                    kSmooth, "Smooth", [](Gauge &g) { return g.smooth_; }, [](Gauge &g, bool v) { g.smooth_ = v; })
                .Method(kGetRange, "GetRange", &Gauge::getRange)
                .Method(kReport, "Report", [](Gauge &g, int32_t scode) { g.FireError(static_cast<SCODE>(scode), "reported"); })
                .Method(kSetState, "SetState", [](Gauge &g, int32_t state) { g.InternalSetReadyState(state); })
                .Stock(DISPID_BACKCOLOR)
                .Stock(DISPID_READYSTATE)
                .Stock(DISPID_REFRESH)
                .Event(kChanged, "Changed", {"Level"})
                .StockEvents({DISPID_CLICK, DISPID_DBLCLICK, DISPID_MOUSEDOWN, DISPID_MOUSEUP, DISPID_KEYDOWN,
                              DISPID_ERROREVENT, DISPID_READYSTATECHANGE})
                .Build();
        return table;
    }

    // This one routine serves both Save and Load. The order of the PX_ calls fixes the order of
    // names in a saved bag: _Version, Caption, Level, Ratio, Smooth, then the stock BackColor.
    // Each default must equal its field's initializer so that a fresh control and one loaded from
    // an empty bag agree.
    void DoPropExchange(PropExchange &px) override {
        // The version 0x00010000 is saved as "_Version = i4 65536", the same value written in
        // decimal.
        ExchangeVersion(px, 0x00010000);
        PX_String(px, "Caption", caption_, "gauge");
        PX_Short(px, "Level", level_, 50);
        PX_Double(px, "Ratio", ratio_, 1.0);
        PX_Bool(px, "Smooth", smooth_, true);
        // Stock properties come after the custom ones, so BackColor is the last name in the bag.
        // When it is missing, it loads as 0x80000005.
        ExchangeStockProps(px);
    }

    std::string caption() const { return caption_; }
    // SetModifiedFlag marks the control dirty, and a Save that passes true clears it again.
    void setCaption(const std::string &text) {
        caption_ = text;
        SetModifiedFlag();
    }
    int16_t level() const { return level_; }
    // The range check throws before anything is stored. A value out of range therefore leaves
    // level_ as it was, keeps the modified flag clear and fires no Changed event. The host
    // receives DISP_E_EXCEPTION carrying scode 0x800A017C.
    void setLevel(int16_t value) {
        if (value < 0 || value > 100) ThrowError(CTL_E_INVALIDPROPERTYVALUE, "Level out of range");
        level_ = value;
        SetModifiedFlag();
        FireEvent(kChanged, {Variant(value)});
    }
    // The index arrives already converted to a short. For example, the string "1" becomes 1 and
    // selects "Scanner B".
    std::string sourceName(int16_t index) const {
        static const char *const names[] = {"Scanner A", "Scanner B"};
        // Only indices 0 and 1 are valid. An index of 2 reaches the host as DISP_E_EXCEPTION with
        // 0x800A017D and "Invalid property array index".
        if (index < 0 || index > 1) ThrowError(CTL_E_INVALIDPROPERTYARRAYINDEX);
        return names[index];
    }
    // Both outputs are written through pointers. The dispatch layer rejects a plain value or a
    // null reference with DISP_E_TYPEMISMATCH, and passes no arguments on as DISP_E_BADPARAMCOUNT.
    // The bool return becomes the caller's result, Variant::Bool(true).
    bool getRange(Variant *low, Variant *high) {
        *low = Variant(int16_t{0});
        *high = Variant(int16_t{100});
        return true;
    }

    std::string caption_ = "gauge";
    int16_t level_ = 50;
    double ratio_ = 1.0;
    bool smooth_ = true;
};

struct Fired {
    DISPID dispid;
    std::string name;
    std::vector<Variant> args;  // by-reference arguments as their targets
    // This runs parallel to args and is true wherever the sink received a reference instead of a
    // value.
    std::vector<bool> byRef;
};

class Recorder : public EventSink {
public:
    // Values are recorded through Deref before this sink writes anything. Writes go through
    // pvarVal, which is how the Error event's caller sees a cancellation or a changed description
    // after OnEvent returns.
    void OnEvent(DISPID dispid, std::string_view name, std::span<Variant> args) override {
        Fired f{dispid, std::string(name), {}, {}};
        for (Variant &a : args) {
            f.args.push_back(a.Deref());
            f.byRef.push_back(a.IsByRef());
            // This writes true through every by-reference argument of the Error event, and those
            // arguments include its final CancelDisplay flag.
            if (a.IsByRef() && dispid == DISPID_ERROREVENT && cancelErrors) *a.pvarVal() = Variant::Bool(true);
            // Only a by-reference string, the description, is replaced, and only when rewrite is
            // non-empty.
            if (a.IsByRef() && dispid == DISPID_ERROREVENT && a.Deref().vt() == VT_BSTR && !rewrite.empty())
                *a.pvarVal() = Variant(rewrite);
        }
        // The event is pushed after the loop, so f keeps the values as they stood before this
        // sink's own writes.
        fired.push_back(std::move(f));
    }
    // The ids come back in firing order, which lets a test compare whole event sequences.
    std::vector<DISPID> dispids() const {
        std::vector<DISPID> out;
        for (const Fired &f : fired) out.push_back(f.dispid);
        return out;
    }
    std::vector<Fired> fired;
    bool cancelErrors = false;
    std::string rewrite;
};

class Ole : public testing::Test {
protected:
    // The client site is set first, so ambient queries such as UserMode and error displays go to
    // container_. SetErrorSource supplies "GAUGE" both for ExcepInfo.source and for the Error
    // event's Source argument.
    void SetUp() override {
        gauge_.SetClientSite(&container_);
        gauge_.Advise(&events_);
        gauge_.SetErrorSource("GAUGE");
    }
    // The args here are only the index arguments. An unknown name resolves to DISPID_UNKNOWN,
    // which Invoke then rejects.
    HRESULT get(std::string_view name, Variant &out, std::vector<Variant> args = {}) {
        return gauge_.Invoke(gauge_.GetIDsOfNames(name), InvokeKind::PropertyGet, args, &out, &error_);
    }
    // The new value is appended after any indices, so it is always the last argument of a property
    // put.
    HRESULT put(std::string_view name, Variant value, std::vector<Variant> indices = {}) {
        indices.push_back(std::move(value));
        return gauge_.Invoke(gauge_.GetIDsOfNames(name), InvokeKind::PropertyPut, indices, nullptr, &error_);
    }
    HRESULT call(DISPID dispid, std::vector<Variant> args, Variant *result = nullptr) {
        return gauge_.Invoke(dispid, InvokeKind::Method, args, result, &error_);
    }

    // gauge_ is declared after container_ and events_, so it is destroyed before the objects whose
    // addresses SetUp hands to it.
    Container container_;
    Recorder events_;
    Gauge gauge_;
    // One ExcepInfo is reused across calls, and tests that loop reset it themselves.
    ExcepInfo error_;
};

// --- dispatch -------------------------------------------------------------------------------

TEST_F(Ole, NamesMapToDispidsWithoutCase) {
    // Name lookup ignores case and covers the Stock() entries. It only matches whole names, so
    // "Levels" gives DISPID_UNKNOWN.
    EXPECT_EQ(gauge_.GetIDsOfNames("caption"), Gauge::kCaption);
    EXPECT_EQ(gauge_.GetIDsOfNames("LEVEL"), Gauge::kLevel);
    EXPECT_EQ(gauge_.GetIDsOfNames("backcolor"), DISPID_BACKCOLOR);
    EXPECT_EQ(gauge_.GetIDsOfNames("Refresh"), DISPID_REFRESH);
    EXPECT_EQ(gauge_.GetIDsOfNames("Levels"), DISPID_UNKNOWN);

    Variant out;
    EXPECT_EQ(put("Caption", "dial"), S_OK);
    // A null ExcepInfo is accepted when the caller does not want error details.
    EXPECT_EQ(gauge_.Invoke(Gauge::kCaption, InvokeKind::PropertyGet, {}, &out, nullptr), S_OK);
    EXPECT_EQ(out, Variant("dial"));
    // Dispid 99 is not in the table, and the invoke kind must also match the member's kind.
    EXPECT_EQ(gauge_.Invoke(99, InvokeKind::PropertyGet, {}, &out, nullptr), DISP_E_MEMBERNOTFOUND);
    Variant arg(int32_t{1});
    EXPECT_EQ(gauge_.Invoke(Gauge::kSetState, InvokeKind::PropertyPut, std::span(&arg, 1), nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // GetRange's outputs are not optional, so a call with no arguments is a parameter-count error.
    EXPECT_EQ(call(Gauge::kGetRange, {}), DISP_E_BADPARAMCOUNT);
}

// Each case uses a fresh Gauge that is not attached to the fixture, so a failed put can be checked
// against the defaults Level 50 and Smooth true.
TEST_F(Ole, PutConvertsToTheDeclaredType) {
    struct Case {
        const char *property;
        Variant value;
        HRESULT hr;
        Variant stored;
    };
    // Worked values: " 42 " is trimmed to 42. Both 41.5 and 42.5f round half to even and give 42.
    // The value 70000 overflows a short, so Level stays 50. A float 0.1f becomes the caption
    // "0.1", an empty Variant becomes Ratio 0.0, and a nonzero short 2 becomes true.
    const Case cases[] = {
        {"Level", Variant(" 42 "), S_OK, Variant(int16_t{42})},
        {"Level", Variant(41.5), S_OK, Variant(int16_t{42})},  // half to even
        {"Level", Variant(42.5f), S_OK, Variant(int16_t{42})},
        {"Level", Variant(int64_t{7}), S_OK, Variant(int16_t{7})},
        {"Level", Variant(int32_t{70000}), DISP_E_OVERFLOW, Variant(int16_t{50})},
        {"Level", Variant("4x"), DISP_E_TYPEMISMATCH, Variant(int16_t{50})},
        {"Caption", Variant(int32_t{-7}), S_OK, Variant("-7")},
        {"Caption", Variant::Bool(true), S_OK, Variant("True")},
        {"Caption", Variant(0.1f), S_OK, Variant("0.1")},
        {"Ratio", Variant("2.5e-1"), S_OK, Variant(0.25)},
        {"Ratio", Variant(), S_OK, Variant(0.0)},
        {"Smooth", Variant("FALSE"), S_OK, Variant::Bool(false)},
        {"Smooth", Variant(int16_t{2}), S_OK, Variant::Bool(true)},
        {"Smooth", Variant("maybe"), DISP_E_TYPEMISMATCH, Variant::Bool(true)},
    };
    for (const Case &c : cases) {
        Gauge fresh;
        std::vector<Variant> args{c.value};
        HRESULT hr =
            fresh.Invoke(fresh.GetIDsOfNames(c.property), InvokeKind::PropertyPut, args, nullptr, nullptr);
        Variant out;
        // The read-back's HRESULT is ignored. Only the stored value matters, and that includes the
        // value left after a failed put.
        fresh.Invoke(fresh.GetIDsOfNames(c.property), InvokeKind::PropertyGet, {}, &out, nullptr);
        EXPECT_EQ(hr, c.hr) << c.property << " = " << DescribeVariant(c.value);
        EXPECT_EQ(out, c.stored) << c.property << " = " << DescribeVariant(c.value) << " gave "
                                 << DescribeVariant(out);
    }
}

TEST_F(Ole, MethodsFillByReferenceOutputs) {
    Variant low, high, result;
    // result receives getRange's bool return, while low and high are filled through their
    // references.
    ASSERT_EQ(call(Gauge::kGetRange, {Variant::Ref(&low), Variant::Ref(&high)}, &result), S_OK);
    EXPECT_EQ(result, Variant::Bool(true));
    EXPECT_EQ(low, Variant(int16_t{0}));
    EXPECT_EQ(high, Variant(int16_t{100}));
    // An output needs a reference to write through.
    EXPECT_EQ(call(Gauge::kGetRange, {Variant(int16_t{0}), Variant::Ref(&high)}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call(Gauge::kGetRange, {Variant::Ref(nullptr), Variant::Ref(&high)}), DISP_E_TYPEMISMATCH);
}

TEST_F(Ole, IndexedReadOnlyProperty) {
    Variant out;
    // The index is passed as a string and still converts to the short that sourceName expects.
    ASSERT_EQ(get("SourceName", out, {Variant("1")}), S_OK);
    EXPECT_EQ(out, Variant("Scanner B"));
    // The getter needs exactly one index, so zero arguments is a count error rather than a range
    // error.
    EXPECT_EQ(get("SourceName", out, {}), DISP_E_BADPARAMCOUNT);
    // ThrowError with no text gets the standard description for its code.
    EXPECT_EQ(get("SourceName", out, {Variant(int16_t{2})}), DISP_E_EXCEPTION);
    EXPECT_EQ(error_.scode, 0x800A017Du);
    EXPECT_EQ(error_.description, "Invalid property array index");
}

// Errors the layer raises by the member's flags, and one the control
// raises itself; each arrives as DISP_E_EXCEPTION with its ExcepInfo and
// changes nothing.
TEST_F(Ole, ErrorsReachTheHostAsExceptions) {
    struct Case {
        bool userMode;
        const char *property;
        InvokeKind kind;
        Variant value;
        SCODE scode;
        const char *description;
    };
    // Width is run-time only, so a get fails in design mode (userMode false). Width has no setter
    // and ReadyState is a read-only stock property, so their puts fail in either mode. Level's
    // range error comes from setLevel itself and does not depend on the mode.
    const Case cases[] = {
        {false, "Width", InvokeKind::PropertyGet, {}, 0x800A018Au, "Get not supported"},
        {false, "Width", InvokeKind::PropertyPut, int32_t{5}, 0x800A017Fu, "Set not supported (read-only property)"},
        {true, "Width", InvokeKind::PropertyPut, int32_t{5}, 0x800A017Fu, "Set not supported (read-only property)"},
        {true, "ReadyState", InvokeKind::PropertyPut, int32_t{4}, 0x800A017Fu, "Set not supported (read-only property)"},
        {true, "Level", InvokeKind::PropertyPut, int16_t{101}, 0x800A017Cu, "Level out of range"},
        {false, "Level", InvokeKind::PropertyPut, int16_t{-1}, 0x800A017Cu, "Level out of range"},
    };
    for (const Case &c : cases) {
        // The ambient UserMode is changed between cases, and each Invoke follows the current
        // value.
        container_.SetAmbientProperty(DISPID_AMBIENT_USERMODE, Variant::Bool(c.userMode));
        // The reset keeps a previous case's scode or description from satisfying these checks.
        error_ = {};
        std::vector<Variant> args;
        if (c.kind == InvokeKind::PropertyPut) args.push_back(c.value);
        Variant out;
        EXPECT_EQ(gauge_.Invoke(gauge_.GetIDsOfNames(c.property), c.kind, args, &out, &error_), DISP_E_EXCEPTION)
            << c.property;
        EXPECT_EQ(error_.scode, c.scode) << c.property;
        EXPECT_EQ(error_.description, c.description) << c.property;
        EXPECT_EQ(error_.source, "GAUGE");
    }
    // None of the failed puts stored a value, set the modified flag or fired Changed.
    EXPECT_EQ(gauge_.level_, 50);
    EXPECT_FALSE(gauge_.IsModified());
    EXPECT_TRUE(events_.fired.empty());

    // Run time (and no answer from the container) allows the get.
    Variant width;
    // Once the ambient is removed, the Width get succeeds and returns the getter's constant 640 as
    // an int32.
    container_.RemoveAmbientProperty(DISPID_AMBIENT_USERMODE);
    EXPECT_EQ(get("Width", width), S_OK);
    EXPECT_EQ(width, Variant(int32_t{640}));
}

// --- events ---------------------------------------------------------------------------------

TEST_F(Ole, FireErrorPassesTheStockArgumentsInOrder) {
    // Report takes an int32_t, so the SCODE is cast here and cast back inside the method.
    const auto kFileNotFound = static_cast<int32_t>(CTL_E_FILENOTFOUND);
    ASSERT_EQ(call(Gauge::kReport, {Variant(kFileNotFound)}), S_OK);
    ASSERT_EQ(events_.fired.size(), 1u);
    const Fired &e = events_.fired[0];
    EXPECT_EQ(e.dispid, DISPID_ERROREVENT);
    EXPECT_EQ(e.name, "Error");
    // These are the stock Error arguments: Number as a short, Description by reference, Scode,
    // Source from SetErrorSource, an empty HelpFile, HelpContext 0 and CancelDisplay by reference.
    EXPECT_EQ(e.args, (std::vector<Variant>{Variant(int16_t{53}), Variant("reported"),
                                            Variant(kFileNotFound), Variant("GAUGE"), Variant(""),
                                            Variant(int32_t{0}), Variant::Bool(false)}));
    EXPECT_EQ(e.byRef, (std::vector<bool>{false, true, false, false, false, false, true}));
    // Nobody cancelled: the container shows it, with what the sink left.
    ASSERT_EQ(container_.displayedErrors.size(), 1u);
    // The displayed scode 0x800A0035 has the low word 0x35, which is 53, the same value as the
    // Number argument above.
    EXPECT_EQ(container_.displayedErrors[0].scode, 0x800A0035u);

    // The sink now replaces the description, and the container shows "rewritten". This proves the
    // display reads the description back after the sink has run.
    events_.rewrite = "rewritten";
    ASSERT_EQ(call(Gauge::kReport, {Variant(kFileNotFound)}), S_OK);
    ASSERT_EQ(container_.displayedErrors.size(), 2u);
    EXPECT_EQ(container_.displayedErrors[1].description, "rewritten");

    // With CancelDisplay set to true, nothing more is displayed and the count stays at 2.
    events_.cancelErrors = true;
    ASSERT_EQ(call(Gauge::kReport, {Variant(kFileNotFound)}), S_OK);
    EXPECT_EQ(container_.displayedErrors.size(), 2u);
}

TEST_F(Ole, ReadyStateFiresOnlyOnChange) {
    // Across the sequence 1, 1, 2, 4, 4, 2, only the changes to 2, 4 and 2 fire. Neither 1 fires,
    // so the state already equals 1 before the first call.
    for (int32_t state : {1, 1, 2, 4, 4, 2}) call(Gauge::kSetState, {Variant(state)});
    std::vector<Variant> values;
    for (const Fired &f : events_.fired) {
        EXPECT_EQ(f.dispid, DISPID_READYSTATECHANGE);
        values.push_back(f.args.at(0));
    }
    EXPECT_EQ(values, (std::vector<Variant>{int32_t{2}, int32_t{4}, int32_t{2}}));
    Variant state;
    // The stock property reads the last state set, and its name is matched without regard to case.
    EXPECT_EQ(get("readystate", state), S_OK);
    EXPECT_EQ(state, Variant(int32_t{2}));
}

TEST_F(Ole, WindowlessMessagesBecomeStockEvents) {
    // Windowless, the messages arrive through OnWindowMessage. The 100 x 50 initial size is the
    // area a release must fall inside to produce Click.
    gauge_.SetWindowlessActivation(true);
    gauge_.SetInitialSize(100, 50);
    using namespace win;
    // The resulting MouseDown arguments are Button 1, Shift 1, x 10 and y 20.
    gauge_.OnWindowMessage(WM_LBUTTONDOWN, 0x01 | 0x04, MAKELPARAM(10, 20));  // MK_LBUTTON | MK_SHIFT
    gauge_.OnWindowMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 20));
    // A double-click gives DblClick, and the release after it gives MouseUp but no second Click.
    gauge_.OnWindowMessage(WM_LBUTTONDBLCLK, 0x01, MAKELPARAM(10, 20));
    gauge_.OnWindowMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 20));
    gauge_.OnWindowMessage(WM_LBUTTONDOWN, 0x01, MAKELPARAM(10, 20));
    gauge_.OnWindowMessage(WM_LBUTTONUP, 0, MAKELPARAM(150, -3));  // released outside: no Click
    // The key code 0x41 comes through as KeyDown's first argument with Shift 0.
    gauge_.OnWindowMessage(WM_KEYDOWN, 0x41, 0);
    EXPECT_EQ(events_.dispids(),
              (std::vector<DISPID>{DISPID_MOUSEDOWN, DISPID_MOUSEUP, DISPID_CLICK, DISPID_DBLCLICK, DISPID_MOUSEUP,
                                   DISPID_MOUSEDOWN, DISPID_MOUSEUP, DISPID_KEYDOWN}));
    EXPECT_EQ(events_.fired[0].args, (std::vector<Variant>{int16_t{1}, int16_t{1}, int32_t{10}, int32_t{20}}));
    // The final MouseUp still reports Button 1 even though wParam is 0. The coordinates come
    // through unclipped as 150 and -3.
    EXPECT_EQ(events_.fired[6].args, (std::vector<Variant>{int16_t{1}, int16_t{0}, int32_t{150}, int32_t{-3}}));
    EXPECT_EQ(events_.fired[7].args, (std::vector<Variant>{int16_t{0x41}, int16_t{0}}));
    // KeyCode is passed by reference and Shift by value.
    EXPECT_EQ(events_.fired[7].byRef, (std::vector<bool>{true, false}));
}

// This window procedure hands every message to the default procedure, and the frame uses it only
// as a parent.
LRESULT plainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return win::DefWindowProc(window, message, wParam, lParam);
}

TEST_F(Ole, WindowedControlCapturesAndSizesItsWindow) {
    win::RegisterClass("OleTestFrame", plainWindow);
    HWND frame = win::CreateWindowEx(0, "OleTestFrame", "frame", win::WS_VISIBLE, 0, 0, 400, 300, nullptr, 0, nullptr);
    ASSERT_NE(frame, nullptr);
    // The rectangle places the control at (10, 10) with a size of 100 x 50 pixels.
    HWND window = gauge_.CreateControlWindow(frame, RECT{10, 10, 110, 60});
    ASSERT_NE(window, nullptr);
    Variant handle;
    // DISPID_HWND is not among the Stock() entries, so the host cannot read it even though a
    // window now exists.
    EXPECT_EQ(gauge_.Invoke(DISPID_HWND, InvokeKind::PropertyGet, {}, &handle, nullptr), DISP_E_MEMBERNOTFOUND);

    // SendMessage runs the control's window procedure synchronously. Button-down takes the mouse
    // capture, and button-up releases it.
    win::SendMessage(window, win::WM_LBUTTONDOWN, 0x01, win::MAKELPARAM(5, 5));
    EXPECT_EQ(win::GetCapture(), window);
    win::SendMessage(window, win::WM_LBUTTONUP, 0, win::MAKELPARAM(5, 5));
    EXPECT_EQ(win::GetCapture(), nullptr);
    // The windowed path yields the same stock sequence as the windowless one.
    EXPECT_EQ(events_.dispids(), (std::vector<DISPID>{DISPID_MOUSEDOWN, DISPID_MOUSEUP, DISPID_CLICK}));

    // 100 x 50 pixels at 96 dpi, in HIMETRIC; and back.
    int32_t cx = 0, cy = 0;
    // HIMETRIC counts 2540 units per inch. That gives 100 × 2540 / 96 = 2645.8, rounded to 2646,
    // and 50 gives 1322.9, rounded to 1323.
    gauge_.GetExtent(&cx, &cy);
    EXPECT_EQ(cx, 2646);
    EXPECT_EQ(cy, 1323);
    // The reverse conversion gives 5080 × 96 / 2540 = 192 and 2540 → 96, and the window's client
    // area is resized to match.
    gauge_.SetExtent(5080, 2540);
    RECT client;
    win::GetClientRect(window, &client);
    EXPECT_EQ(client, (RECT{0, 0, 192, 96}));

    // The control window is destroyed before its parent frame.
    gauge_.DestroyControlWindow();
    EXPECT_FALSE(win::IsWindow(window));
    win::DestroyWindow(frame);
}

// --- persistence ----------------------------------------------------------------------------

TEST_F(Ole, PropertyBagRoundTripsThroughText) {
    // The caption mixes a quote, a backslash, a newline, a tab and a three-byte UTF-8 character.
    // The text form escapes the first four and keeps the UTF-8 bytes as they are.
    ASSERT_EQ(put("Caption", "a \"quoted\"\\ line\nand\ttab \xE2\x9C\x93"), S_OK);
    ASSERT_EQ(put("Ratio", 0.1), S_OK);
    ASSERT_EQ(put("BackColor", int32_t{0x00FF8000}), S_OK);
    EXPECT_TRUE(gauge_.IsModified());
    PropertyBag saved;
    // After this Save the control reports itself unmodified.
    ASSERT_EQ(gauge_.Save(saved, true), S_OK);
    EXPECT_FALSE(gauge_.IsModified());
    EXPECT_EQ(saved.Names(), (std::vector<std::string>{"_Version", "Caption", "Level", "Ratio", "Smooth", "BackColor"}));
    // Numbers are written as a type tag followed by the value, and strings are written quoted with
    // no tag. BackColor 0x00FF8000 is 16744448 in decimal.
    EXPECT_EQ(saved.ToText(),
              "_Version = i4 65536\n"
              "Caption = \"a \\\"quoted\\\"\\\\ line\\nand\\ttab \xE2\x9C\x93\"\n"
              "Level = i2 50\n"
              "Ratio = r8 0.1\n"
              "Smooth = bool true\n"
              "BackColor = i4 16744448\n");

    PropertyBag reread;
    // Parsing ToText's output must rebuild an equal bag, and the value 0.1 survives the round trip
    // exactly.
    ASSERT_TRUE(reread.FromText(saved.ToText()));
    EXPECT_EQ(reread, saved);
    Gauge copy;
    ASSERT_EQ(copy.Load(reread), S_OK);
    EXPECT_EQ(copy.caption_, gauge_.caption_);
    EXPECT_EQ(copy.ratio_, 0.1);
    EXPECT_EQ(copy.GetBackColor(), 0x00FF8000u);

    // Missing names take their defaults; values convert to the declared type.
    PropertyBag partial;
    // Lines starting with # and blank lines are skipped, and names match without regard to case.
    // The string "7" converts to the short 7, and i4 0 converts to false.
    ASSERT_TRUE(partial.FromText("# a comment\n\nlevel = \"7\"\nSmooth = i4 0\n"));
    ASSERT_EQ(copy.Load(partial), S_OK);
    EXPECT_EQ(copy.level_, 7);
    EXPECT_FALSE(copy.smooth_);
    EXPECT_EQ(copy.caption_, "gauge");
    EXPECT_EQ(copy.ratio_, 1.0);
    // Every name absent from the bag, BackColor included, falls back to its default.
    EXPECT_EQ(copy.GetBackColor(), 0x80000005u);
    // Load leaves the control unmodified.
    EXPECT_FALSE(copy.IsModified());
}

TEST(OleBag, TextFormValuesAndMalformedLines) {
    PropertyBag bag;
    // The short minimum -32768 still fits, 1 << 40 is written as i8 1099511627776, a float third
    // prints as "0.33333334", an empty Variant writes as "empty", and control bytes are escaped as
    // \x01 and \x7F.
    ASSERT_TRUE(bag.Write("a", int16_t{-32768}));
    ASSERT_TRUE(bag.Write("b", int64_t{1} << 40));
    ASSERT_TRUE(bag.Write("c", 1.0f / 3));
    ASSERT_TRUE(bag.Write("d", Variant()));
    ASSERT_TRUE(bag.Write("e", std::string("\x01\x7F", 2)));
    // Names containing the " = " separator are rejected, and so is an empty name.
    EXPECT_FALSE(bag.Write("x = y", int32_t{1}));
    EXPECT_FALSE(bag.Write("", int32_t{1}));
    PropertyBag reread;
    ASSERT_TRUE(reread.FromText(bag.ToText())) << bag.ToText();
    EXPECT_EQ(reread, bag);
    EXPECT_EQ(bag.ToText(), "a = i2 -32768\nb = i8 1099511627776\nc = r4 0.33333334\nd = empty\ne = \"\\x01\\x7F\"\n");

    const char *const malformed[] = {
        "a = i2 40000\n",     // out of range
        "a = i9 1\n",         // unknown type
        "a = \"open\n",       // unterminated string
        "a = \"bad \\q\"\n",  // unknown escape
        "a = \"x\" y\n",      // text after the string
        "a i2 1\n",           // no " = "
        "a = bool yes\n",
    };
    for (const char *text : malformed) {
        std::string error;
        EXPECT_FALSE(reread.FromText(std::string("ok = i2 1\n") + text, &error)) << text;
        EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
        // A failed parse leaves the bag empty. Neither the good first line nor the entries from
        // the earlier parse are kept.
        EXPECT_TRUE(reread.entries().empty());
    }
}

// --- registry and pages ------------------------------------------------------------------------

TEST(OleRegistry, CreatesControlsByProgIdAndClsid) {
    // No factory call sets an error source, yet controls created below report "GAUGE".
    ControlClass info{"GAUGE.GaugeCtrl.1", "{5D1B7F10-3C2A-4E8B-9A61-0F2C4D8E7A01}", "GAUGE", "Gauge",
                      "Gauge Control", {"GAUGE.GaugePropPage.1"}, [] { return std::make_unique<Gauge>(); }};
    ASSERT_TRUE(RegisterControlClass(info));
    // Registering the same class a second time fails.
    EXPECT_FALSE(RegisterControlClass(info));
    // The keys tried are the exact ProgID, the same ProgID lower-cased, the ProgID without its
    // ".1" version suffix, and the CLSID lower-cased.
    for (const char *key : {"GAUGE.GaugeCtrl.1", "gauge.gaugectrl.1", "GAUGE.GaugeCtrl",
                            "{5d1b7f10-3c2a-4e8b-9a61-0f2c4d8e7a01}"}) {
        HRESULT hr = E_FAIL;
        std::unique_ptr<ControlBase> control = CreateControl(key, &hr);
        ASSERT_NE(control, nullptr) << key;
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(control->ErrorSource(), "GAUGE");
        EXPECT_EQ(control->GetIDsOfNames("Level"), Gauge::kLevel);
    }
    HRESULT hr = S_OK;
    // Only version 1 is registered, so ".2" yields null and REGDB_E_CLASSNOTREG.
    EXPECT_EQ(CreateControl("GAUGE.GaugeCtrl.2", &hr), nullptr);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(UnregisterControlClass("GAUGE.GaugeCtrl.1"));
    // The HRESULT out-parameter may be left out.
    EXPECT_EQ(CreateControl("GAUGE.GaugeCtrl.1"), nullptr);
}

TEST(OlePages, PageExportsAsJson) {
    PropertyPageInfo page{"GAUGE.GaugePropPage.1",
                          "ｽﾀｲﾙ",
                          {{"Caption", "Caption", PageFieldKind::Text, {}},
                           {"Level \"%\"", "Level", PageFieldKind::Number, {}},
                           {"Smooth", "Smooth", PageFieldKind::CheckBox, {}},
                           {"Border", "BorderStyle", PageFieldKind::List, {{0, "None"}, {1, "Fixed single"}}}}};
    // Quotes inside labels are escaped, non-ASCII text is kept as UTF-8, kinds are written in
    // lower case, and only the List field carries "choices".
    EXPECT_EQ(PropertyPageToJson(page),
              "{\"progId\": \"GAUGE.GaugePropPage.1\", \"title\": \"ｽﾀｲﾙ\", \"fields\": ["
              "{\"label\": \"Caption\", \"property\": \"Caption\", \"kind\": \"text\"}, "
              "{\"label\": \"Level \\\"%\\\"\", \"property\": \"Level\", \"kind\": \"number\"}, "
              "{\"label\": \"Smooth\", \"property\": \"Smooth\", \"kind\": \"checkbox\"}, "
              "{\"label\": \"Border\", \"property\": \"BorderStyle\", \"kind\": \"list\", \"choices\": "
              "[{\"value\": 0, \"text\": \"None\"}, {\"value\": 1, \"text\": \"Fixed single\"}]}]}");
    Gauge gauge;
    // Caption, Level and Smooth are in Gauge's dispatch table, and BorderStyle is the one name
    // that is not.
    EXPECT_EQ(MissingPageProperties(page, gauge.GetDispatchTable()), (std::vector<std::string>{"BorderStyle"}));
}

}  // namespace
}  // namespace orvo::ole
