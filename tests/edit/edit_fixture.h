// Helpers of the image edit control tests: a scratch folder, packed DIBs
// made in code (bilevel, 16 colours, 256 colours, grey, RGB) and written as
// files through ORVOCORE, and a host for one CZPLIImgEditCtrl (container,
// event recorder, Invoke by name) on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "controls/edit/edit_control.h"
#include "orvo/orvocore.h"
#include "platform/clock.h"
#include "platform/win/win.h"

namespace orvo::edit::test {

using ole::DISPID;
using ole::HRESULT;
using ole::Variant;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-edit-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The bytes of a block.
inline std::vector<uint8_t> blockBytes(HGLOBAL block) {
    std::vector<uint8_t> out;
    if (block == nullptr) return out;
    const auto *p = static_cast<const uint8_t *>(GlobalLock(block));
    if (p != nullptr) {
        out.assign(p, p + GlobalSize(block));
        GlobalUnlock(block);
    }
    return out;
}

// A packed DIB of `colour` (1, 4, 8 a colour palette, 9 a grey palette, 12
// 24 bits), `width` x `height`, with a pattern that differs per pixel.
inline HGLOBAL makeDib(int32_t width, int32_t height, int colour, int seed = 0) {
    const int bits = colour == 1 ? 1 : colour == 4 ? 4 : colour == 12 ? 24 : 8;
    const uint32_t colours = bits == 24 ? 0 : 1u << bits;
    const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    const size_t size = 40 + 4 * colours + stride * height;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    const int32_t header[] = {40, width, height};
    std::memcpy(p, header, sizeof header);
    const uint16_t planes = 1, bitCount = static_cast<uint16_t>(bits);
    std::memcpy(p + 12, &planes, 2);
    std::memcpy(p + 14, &bitCount, 2);
    const uint32_t imageSize = static_cast<uint32_t>(stride * height);
    std::memcpy(p + 20, &imageSize, 4);
    std::memcpy(p + 32, &colours, 4);
    for (uint32_t i = 0; i < colours; ++i) {
        uint8_t *q = p + 40 + 4 * i;
        const auto level = static_cast<uint8_t>(colours == 1 ? 0 : i * 255 / (colours - 1));
        if (colour == 9 || colour == 1) q[0] = q[1] = q[2] = level;
        else q[0] = static_cast<uint8_t>(i * 37), q[1] = static_cast<uint8_t>(255 - i * 11), q[2] = level;
    }
    uint8_t *pixels = p + 40 + 4 * colours;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = pixels + stride * y;
        for (int32_t x = 0; x < width; ++x) {
            const int v = (x * 7 + y * 13 + seed * 29) & 0xFF;
            if (bits == 24) row[3 * x] = static_cast<uint8_t>(v), row[3 * x + 1] = static_cast<uint8_t>(x * 9 + seed),
                            row[3 * x + 2] = static_cast<uint8_t>(y * 5 + 3 * seed);
            else if (bits == 8) row[x] = static_cast<uint8_t>(v);
            else if (bits == 4) row[x / 2] = static_cast<uint8_t>(row[x / 2] | ((v & 15) << ((x & 1) ? 0 : 4)));
            else if (v & 8) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x & 7)));
        }
    }
    GlobalUnlock(block);
    return block;
}

// Writes DIBs (one per page for TIFF) as a file of ORVOCORE `format`.
inline int32_t writeDibs(const std::vector<HGLOBAL> &dibs, const std::string &path, int32_t format) {
    std::vector<HGLOBAL> handles = dibs;
    int32_t status = 0;
    CmiGenerateAndWrite(handles.data(), static_cast<int32_t>(handles.size()), path.c_str(), format, nullptr, 0,
                        &status);
    return status;
}

// A file of `colour` written as `format`; the DIB is freed.  The core
// reports 8-bit BMP, TIFF and PNG files as 256 colours whatever their
// palette, so a grey (9) picture is written as a grey JPEG file.
inline std::string writeImage(const TempFolder &folder, const std::string &name, int32_t width, int32_t height,
                              int colour, int32_t format = CMI_FORMAT_BMP, int seed = 0) {
    if (colour == 9) format = CMI_FORMAT_JPEG;
    HGLOBAL dib = makeDib(width, height, colour, seed);
    EXPECT_EQ(writeDibs({dib}, folder.file(name), format), 0) << name;
    GlobalFree(dib);
    return folder.file(name);
}

struct Fired {
    DISPID dispid;
    std::vector<Variant> args;
};

class Recorder : public ole::EventSink {
public:
    void OnEvent(DISPID dispid, std::string_view, std::span<Variant> args) override {
        Fired f{dispid, {}};
        for (Variant &a : args) f.args.push_back(a.Deref());
        fired.push_back(std::move(f));
    }
    std::vector<const Fired *> of(DISPID dispid) const {
        std::vector<const Fired *> out;
        for (const Fired &f : fired)
            if (f.dispid == dispid) out.push_back(&f);
        return out;
    }
    std::vector<Fired> fired;
};

// One control with its container and event sink, driven by name.
class EditHost : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterImageEditClass());
        control_.SetClientSite(&container_);
        control_.Advise(&events_);
        control_.SetErrorSource(kImageEditModule);
        ASSERT_EQ(control_.ResetState(), ole::S_OK);
        events_.fired.clear();
    }
    void TearDown() override { win::SetIdleHook({}); }
    HRESULT put(std::string_view name, Variant value) {
        std::vector<Variant> args{std::move(value)};
        error_ = {};
        return control_.Invoke(control_.GetIDsOfNames(name), ole::InvokeKind::PropertyPut, args, nullptr, &error_);
    }
    Variant get(std::string_view name) {
        Variant out;
        error_ = {};
        lastGet_ = control_.Invoke(control_.GetIDsOfNames(name), ole::InvokeKind::PropertyGet, {}, &out, &error_);
        return out;
    }
    int32_t getLong(std::string_view name) {
        Variant v = get(name), out;
        EXPECT_EQ(ole::VariantChangeType(out, v, ole::VT_I4), ole::S_OK) << name;
        return out.lVal();
    }
    // Calls a method that answers VARIANT_BOOL; true when it said TRUE.
    bool call(std::string_view name, std::vector<Variant> args = {}) {
        Variant result;
        error_ = {};
        const HRESULT hr =
            control_.Invoke(control_.GetIDsOfNames(name), ole::InvokeKind::Method, args, &result, &error_);
        EXPECT_EQ(hr, ole::S_OK) << name;
        return result.boolVal() != 0;
    }
    int32_t errorCode() { return control_.GetErrorCode(); }
    // Loads `path` through InputFileName and Load; true on success.
    bool load(const std::string &path) {
        EXPECT_EQ(put("InputFileName", Variant(path)), ole::S_OK);
        return call("Load");
    }
    void setDesignMode(bool design) {
        container_.SetAmbientProperty(ole::DISPID_AMBIENT_USERMODE, Variant::Bool(!design));
        control_.AmbientPropertyChanged(ole::DISPID_AMBIENT_USERMODE);
    }

    platform::VirtualClock clock_{1000};
    platform::ScopedClock scoped_{clock_};
    TempFolder folder_;
    ole::Container container_;
    Recorder events_;
    CZPLIImgEditCtrl control_;
    ole::ExcepInfo error_;
    HRESULT lastGet_ = ole::S_OK;
};

}  // namespace orvo::edit::test
