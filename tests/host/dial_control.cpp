// The tests' dial control (see dial_control.h).
#include "dial_control.h"

#include <cstring>
#include <string>

#include "orvo/globalmem.h"
#include "platform/gdi/gdi.h"
#include "platform/ole/control.h"
#include "platform/ole/registry.h"

namespace orvo::host::test {
namespace {

using namespace orvo::ole;

// Dial is built entirely on ControlBase. Its dispatch table routes names and DISPIDs to lambdas
// and private members, DoPropExchange persists four fields, and WindowProc drives the timer and
// painting.
class Dial final : public ControlBase {
public:
    // Property DISPIDs count up from 1, so Level is 2, as the host test finds.
    enum : DISPID { kCaption = 1, kLevel, kRatio, kSmooth, kWidth, kName, kLastAnswer, kTicks };
    // Methods start at 20.
    enum : DISPID { kGetRange = 20, kMakeBlock, kSum, kAsk, kSetState };
    // Events have their own numbering, which starts at 1 again.
    enum : DISPID { kChanged = 1, kTick, kAnswer };

    const DispatchTable &GetDispatchTable() const override {
        // The table is built once, on the first call, and shared by every Dial. Width has only a
        // getter, so it is read-only. The RunTimeOnly() right after it is what the design-mode
        // test finds refused.
        static const DispatchTable table =
            DispatchTableBuilder<Dial>()
                .Property(
                    kCaption, "Caption", [](Dial &d) { return d.caption_; },
                    [](Dial &d, std::string text) {
                        // A new caption marks the control as changed but fires no event.
                        d.caption_ = std::move(text);
                        d.SetModifiedFlag();
                    })
                .Property(kLevel, "Level", [](Dial &d) { return d.level_; }, &Dial::setLevel)
                .Property(
                    kRatio, "Ratio", [](Dial &d) { return d.ratio_; }, [](Dial &d, double v) { d.ratio_ = v; })
                .Property(
                    kSmooth, "Smooth", [](Dial &d) { return d.smooth_; }, [](Dial &d, bool v) { d.smooth_ = v; })
                .Property(kWidth, "Width", [](Dial &) { return int32_t{640}; })
                .RunTimeOnly()
                .Property(kName, "Name", &Dial::name)
                .Property(kLastAnswer, "LastAnswer", [](Dial &d) { return d.answer_; })
                .Property(kTicks, "Ticks", [](Dial &d) { return d.ticks_; })
                .Method(kGetRange, "GetRange",
                        [](Dial &, Variant *low, Variant *high) {
                            *low = Variant(int16_t{0});
                            *high = Variant(std::string("hundred"));
                            // The caller sees this true as the method's bool result.
                            return true;
                        })
                .Method(kMakeBlock, "MakeBlock", &Dial::makeBlock)
                .Method(kSum, "Sum", &Dial::sum)
                .Method(kAsk, "Ask", &Dial::ask)
                .Method(kSetState, "SetState", [](Dial &d, int32_t state) { d.InternalSetReadyState(state); })
                .Stock(DISPID_BACKCOLOR)
                .Stock(DISPID_READYSTATE)
                .Stock(DISPID_HWND)
                .Event(kChanged, "Changed", {"Level"})
                .Event(kTick, "Tick", {"Count"})
                .Event(kAnswer, "Answer", {"Question", "Reply"})
                .StockEvents({DISPID_CLICK, DISPID_MOUSEDOWN, DISPID_MOUSEUP, DISPID_KEYDOWN, DISPID_ERROREVENT,
                              DISPID_READYSTATECHANGE})
                .Build();
        return table;
    }

    void DoPropExchange(PropExchange &px) override {
        // 0x00010000 is saved as "_Version = i4 65536" at the head of the property text.
        ExchangeVersion(px, 0x00010000);
        // Each default matches the field's initializer, so a load that lacks a name leaves the
        // usual starting value.
        PX_String(px, "Caption", caption_, "dial");
        PX_Short(px, "Level", level_, 50);
        PX_Double(px, "Ratio", ratio_, 1.0);
        PX_Bool(px, "Smooth", smooth_, true);
        // Stock properties are exchanged after the dial's own four, so they follow Smooth in the
        // saved text.
        ExchangeStockProps(px);
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        // Timer 1 fires every 100 ms, so 250 ms of virtual time gives two ticks and a further 50
        // ms gives the third.
        case win::WM_CREATE: win::SetTimer(GetHwnd(), 1, 100, nullptr); return 0;
        case win::WM_TIMER:
            // The count is bumped before firing, so Tick's first argument runs 1, 2, 3.
            ++ticks_;
            FireEvent(kTick, {Variant(ticks_)});
            return 0;
        // The whole control is filled with the level colour.
        case win::WM_PAINT: {
            int32_t cx = 0, cy = 0;
            GetControlSize(&cx, &cy);
            const RECT all{0, 0, cx, cy};
            gdi::HBRUSH brush = gdi::CreateSolidBrush(colour());
            // With its own window, the dial paints through BeginPaint and EndPaint.
            if (GetHwnd() != nullptr) {
                gdi::PAINTSTRUCT paint;
                gdi::HDC dc = gdi::BeginPaint(GetHwnd(), &paint);
                gdi::FillRect(dc, &all, brush);
                gdi::EndPaint(GetHwnd(), &paint);
            } else {
                // A windowless dial has no window, and the device context to draw on arrives in
                // wParam.
                gdi::FillRect(reinterpret_cast<gdi::HDC>(wParam), &all, brush);
            }
            // The brush is deleted on both painting paths.
            gdi::DeleteObject(brush);
            return 0;
        }
        // Everything else, including the mouse and key messages behind the stock events, goes to
        // the base procedure.
        default: return ControlBase::WindowProc(message, wParam, lParam);
        }
    }

private:
    gdi::COLORREF colour() const {
        // Red is 2 × level, green is 40 and blue is 255 − 2 × level. Level 50 gives (100, 40, 155)
        // and level 100 gives (200, 40, 55). The 0..100 range keeps both channels inside a byte.
        return gdi::RGB(static_cast<uint8_t>(level_ * 2), 40, static_cast<uint8_t>(255 - level_ * 2));
    }
    void setLevel(int16_t value) {
        // The range check throws before any state changes, so a rejected put leaves Level as it
        // was.
        if (value < 0 || value > 100) ThrowError(CTL_E_INVALIDPROPERTYVALUE, "Level out of range");
        level_ = value;
        SetModifiedFlag();
        InvalidateControl();
        // Changed fires only after the value is stored and the control invalidated.
        FireEvent(kChanged, {Variant(value)});
    }
    std::string name(int16_t index) const {
        // Only indices 0 and 1 exist; any other index throws the array-index error.
        if (index < 0 || index > 1) ThrowError(CTL_E_INVALIDPROPERTYARRAYINDEX);
        return index == 0 ? "first" : "second";
    }
    // A new block of `size` bytes 0, 1, 2, ... that belongs to the caller.
    bool makeBlock(int32_t size, Variant *handle) {
        // A size of zero or less becomes a zero-size block, and the loop below then writes
        // nothing.
        HGLOBAL block = GlobalAlloc(GHND, static_cast<SIZE_T>(size > 0 ? size : 0));
        if (block == nullptr) return false;
        if (auto *p = static_cast<uint8_t *>(GlobalLock(block))) {
            for (int32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i);
            GlobalUnlock(block);
        }
        *handle = Variant(static_cast<int64_t>(reinterpret_cast<intptr_t>(block)));
        return true;
    }
    // The sum of the host's block's bytes (the host keeps its block).
    int32_t sum(int64_t handle, int32_t size) {
        // The host's handle is turned back into the block. The method locks and reads it but never
        // frees it.
        HGLOBAL block = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(handle));
        const auto *p = static_cast<const uint8_t *>(GlobalLock(block));
        // Fails when the handle does not lock, or when the size is negative or runs past the
        // block's size.
        if (p == nullptr || size < 0 || static_cast<SIZE_T>(size) > GlobalSize(block))
            ThrowError(CTL_E_INVALIDPROPERTYVALUE);
        int32_t total = 0;
        // For a 10-byte block from MakeBlock, 0 + 1 + … + 9 = 45.
        for (int32_t i = 0; i < size; ++i) total += p[i];
        GlobalUnlock(block);
        return total;
    }
    // Fires Answer(question, reply by reference) and keeps the reply.
    bool ask(std::string question) {
        // The reply starts as "none". An event handler may replace it through the reference passed
        // in Answer.
        Variant reply(std::string("none"));
        FireEvent(kAnswer, {Variant(question), Variant::Ref(&reply)});
        Variant text;
        // Whatever the handler left is converted to text. If the conversion fails, answer_ keeps
        // its earlier value.
        if (VariantChangeType(text, reply, VT_BSTR) == S_OK) answer_ = text.bstrVal();
        return true;
    }

    std::string caption_ = "dial";
    int16_t level_ = 50;
    double ratio_ = 1.0;
    bool smooth_ = true;
    std::string answer_;
    int32_t ticks_ = 0;
};

}  // namespace

// If the class is already registered this returns true at once, so every fixture SetUp can call
// it.
bool RegisterDial() {
    ControlClass info;
    if (FindControlClass(kDialProgId, &info)) return true;
    info.progId = kDialProgId;
    info.clsid = "{6A0D1F3E-2B7C-4E59-9C1A-0D1A1E000001}";
    info.module = "ORVOTEST";
    info.className = "Dial";
    info.description = "Dial for the host interface's tests";
    // Each control created for the class gets a fresh Dial.
    info.factory = [] { return std::make_unique<Dial>(); };
    return RegisterControlClass(std::move(info));
}

}  // namespace orvo::host::test
