// What the scanner tests share: a virtual clock, a parent and an owner
// window, the manager module (to choose its sources and read its triplet
// trace), a notification function that keeps copies of what arrives, and
// a script of clicks on the source's dialog, played from the idle hook.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "libs/scan/twain_ctrl.h"
#include "platform/clock.h"
#include "platform/loader.h"
#include "platform/twain/twain_module.h"
#include "platform/win/win.h"

namespace orvo::scan::testing {

// The protected steps, for tests of single steps.
class TestTwain : public CZPLITwainCtrl {
public:
    using CZPLITwainCtrl::CloseDS;
    using CZPLITwainCtrl::DisableDS;
    using CZPLITwainCtrl::EnableDS;
    using CZPLITwainCtrl::GetImage;
    using CZPLITwainCtrl::GetResolution;
    using CZPLITwainCtrl::OpenDS;
    // Writes the protected sourceParent_ directly, so a single-step test can choose the window the
    // source is given as its parent.
    void setSourceParent(win::HWND parent) { sourceParent_ = parent; }
};

// One notification as collect records it; dib stays empty when the record carried no image or its
// block could not be locked, and freedAfterwards is never set by collect itself.
struct Delivered {
    int16_t kind;
    int16_t colorCode;
    std::vector<uint8_t> dib;  // a copy of the block
    bool freedAfterwards = false;
};

// A function-local static, so that collect, a plain function with no fixture to reach, can append
// to it; it outlives each test, which is why SetUp and TearDown both clear it.
inline std::vector<Delivered> &delivered() {
    static std::vector<Delivered> list;
    return list;
}

// Copies GlobalSize bytes of the image block while it is locked, then unlocks it; the handle
// itself is left to its owner and is not freed here.
inline void collect(unsigned int, AcquireNotify *record) {
    Delivered copy{record->kind, record->colorCode, {}};
    if (record->hImage != nullptr) {
        const SIZE_T size = GlobalSize(record->hImage);
        if (const auto *bytes = static_cast<const uint8_t *>(GlobalLock(record->hImage))) {
            copy.dib.assign(bytes, bytes + size);
            GlobalUnlock(record->hImage);
        }
    }
    delivered().push_back(std::move(copy));
}

// A DIB's header fields and pixels, top-down.
struct DibView {
    const std::vector<uint8_t> &dib;
    template <class T>
    T field(size_t offset) const {
        // Read through memcpy because header offsets such as 14 need not be aligned for T.
        T value;
        std::memcpy(&value, dib.data() + offset, sizeof value);
        return value;
    }
    // Offsets follow the 40-byte bitmap info header: width at 4, height at 8, bit count at 14,
    // image size at 20, colours used at 32.
    int32_t width() const { return field<int32_t>(4); }
    int32_t height() const { return field<int32_t>(8); }
    uint16_t bitCount() const { return field<uint16_t>(14); }
    uint32_t colorsUsed() const { return field<uint32_t>(32); }
    uint32_t imageSize() const { return field<uint32_t>(20); }
    // Rows are padded to whole 32-bit words: 24 bits by 35 pixels is 840 bits, (840 + 31) / 32 =
    // 27 words, so 108 bytes.
    size_t stride() const { return (static_cast<size_t>(bitCount()) * width() + 31) / 32 * 4; }
    // The colour table follows the 40-byte header, four bytes per entry in blue, green, red,
    // reserved order.
    const uint8_t *color(uint32_t index) const { return dib.data() + 40 + 4 * index; }
    const uint8_t *row(int32_t y) const {
        // Rows are stored bottom-up, so with height 3 the top row y = 0 is stored row 2; this
        // relies on a positive height and colorsUsed giving the table's length.
        return dib.data() + 40 + 4 * colorsUsed() + static_cast<size_t>(height() - 1 - y) * stride();
    }
};

enum class Click { scan, cancel };

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::RegisterClass("ScanTestWindow", win::DefWindowProc);
        parent_ = win::CreateWindowEx(0, "ScanTestWindow", "parent", win::WS_VISIBLE, 0, 0, 640, 480, nullptr, 0,
                                      nullptr);
        owner_ = win::CreateWindowEx(0, "ScanTestWindow", "owner", win::WS_VISIBLE, 0, 0, 640, 480, nullptr, 0,
                                     nullptr);
        module_ = platform::loadModule("TWAIN_32.DLL");
        ASSERT_NE(module_, nullptr);
        setSources_ = reinterpret_cast<DSM_SetSourcesProc>(platform::findFunction(module_, "DSM_SetSources"));
        auto setTrace = reinterpret_cast<DSM_SetTraceProc>(platform::findFunction(module_, "DSM_SetTrace"));
        ASSERT_NE(setSources_, nullptr);
        ASSERT_NE(setTrace, nullptr);
        // A capture-free lambda converts to a plain function pointer; trace_ is passed as its
        // context.
        setTrace(
            [](void *context, const char *line) { static_cast<std::vector<std::string> *>(context)->push_back(line); },
            &trace_);
        delivered().clear();
    }

    void TearDown() override {
        // Cleared first because the hook's lambda captures this, which is gone after the test.
        win::SetIdleHook({});
        if (module_ != nullptr) {
            // The trace callback points at trace_, so it is detached before the module is freed
            // and the fixture destroyed.
            reinterpret_cast<DSM_SetTraceProc>(platform::findFunction(module_, "DSM_SetTrace"))(nullptr, nullptr);
            setSources_(nullptr);
        }
        platform::freeModule(module_);
        win::DestroyWindow(parent_);
        win::DestroyWindow(owner_);
        delivered().clear();
    }

    void useSources(const char *description) { setSources_(description); }

    // The source's dialog, a window owned by the parent.
    win::HWND dialog() const {
        // Walks the parent's children in order via GW_CHILD and then GW_HWNDNEXT.
        for (win::HWND child = win::GetWindow(parent_, win::GW_CHILD); child != nullptr;
             child = win::GetWindow(child, win::GW_HWNDNEXT))
            if (win::GetClassName(child) == "OrvoTwainSourceDialog") return child;
        return nullptr;
    }

    // Clicks on the dialog, one each time the queue runs dry; the owner's
    // enable state is noted at each click.
    void playClicks(std::deque<Click> clicks) {
        clicks_ = std::move(clicks);
        win::SetIdleHook([this] {
            win::HWND shown = dialog();
            // The hook does nothing until the dialog exists, so queued clicks wait for it to open.
            if (shown == nullptr || clicks_.empty()) return;
            ownerEnabledDuringDialog_.push_back(win::IsWindowEnabled(owner_) != 0);
            const Click click = clicks_.front();
            clicks_.pop_front();
            // Posted rather than sent, so the dialog handles the command from its own message
            // loop; scan is command 1 and cancel is 2.
            win::PostMessage(shown, win::WM_COMMAND, click == Click::scan ? 1 : 2, 0);
        });
    }

    std::vector<int16_t> kinds() const {
        std::vector<int16_t> out;
        for (const Delivered &each : delivered()) out.push_back(each.kind);
        return out;
    }

    platform::VirtualClock clock_{1000};
    // Declared after clock_, so it is built after the clock and destroyed before it.
    platform::ScopedClock scoped_{clock_};
    win::HWND parent_ = nullptr, owner_ = nullptr;
    platform::Module *module_ = nullptr;
    DSM_SetSourcesProc setSources_ = nullptr;
    std::vector<std::string> trace_;
    std::deque<Click> clicks_;
    std::vector<bool> ownerEnabledDuringDialog_;
};

}  // namespace orvo::scan::testing
