// Helpers of the image view tests: a scratch folder, pictures written
// through the core (BMP and TIFF pages) or as plain bytes, and a host for
// one CQuillonImgViewCtrl (container, event recorder, Invoke by name).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls/view/dib_image.h"
#include "controls/view/view_control.h"
#include "orvo/orvocore.h"

namespace orvo::view::test {

using ole::DISPID;
using ole::HRESULT;
using ole::Variant;

// Makes a fresh folder under the system temp directory and removes it with its contents on
// destruction; if mkdtemp fails, path_ stays empty and nothing is removed.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, which is why the string's own buffer is
        // passed.
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-view-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::vector<uint8_t> &bytes) const {
        std::ofstream out(file(name), std::ios::binary);
        // Writes the bytes unchanged, so an empty vector makes an empty file.
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::string path_;
};

// The colour of test picture pixel (x, y): distinct for small pictures.
inline BgrxColour testColour(int32_t x, int32_t y) {
    // Each channel wraps at 256; pixel (1, 2) gets blue 60, green 80 and red 30.
    return BgrxColour{static_cast<uint8_t>((x + y) * 20 % 256), static_cast<uint8_t>(y * 40 % 256),
                      static_cast<uint8_t>(x * 30 % 256), 0};
}
// Packs the colour as 0xRRGGBB.
inline uint32_t rgbOf(BgrxColour c) { return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue; }

// A picture of `bits` whose pixels `index(x, y)` chooses (a palette index,
// or for 24 bits ignored: testColour).
inline DibImage makePicture(int32_t width, int32_t height, int bits, std::vector<BgrxColour> table = {},
                            std::function<int(int32_t, int32_t)> index = {}) {
    DibImage image;
    // The rows are filled through a Pixels view of the created image.
    EXPECT_TRUE(image.create(width, height, bits, table));
    DibImage::Pixels pixels(image);
    const Plane p = pixels.plane();
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = p.row(y);
        for (int32_t x = 0; x < width; ++x) {
            if (bits == 24) {
                const BgrxColour c = testColour(x, y);
                // 24-bit rows hold blue, green and red for each pixel.
                row[3 * x] = c.blue, row[3 * x + 1] = c.green, row[3 * x + 2] = c.red;
                continue;
            }
            // Without an index function every palette pixel is 0.
            const int v = index ? index(x, y) : 0;
            // Lower depths OR bits into shared bytes: at 4 bits even x takes the high nibble, so x
            // = 3 sets the low nibble of byte 1; at 1 bit x = 0 is bit 7.
            if (bits == 8) row[x] = static_cast<uint8_t>(v);
            else if (bits == 4) row[x / 2] = static_cast<uint8_t>(row[x / 2] | (v << ((x & 1) ? 0 : 4)));
            else if (v) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x & 7)));
        }
    }
    return image;
}

// Writes the pictures as one file of `format` (TIFF: one page each).
inline int32_t writePictures(std::vector<DibImage> &pictures, const std::string &path, int32_t format,
                             std::vector<CmiAttribute> options = {}) {
    // The core takes an array of handles, one per picture, or per page for TIFF.
    std::vector<HGLOBAL> handles;
    for (DibImage &p : pictures) handles.push_back(p.handle());
    int32_t status = 0;
    CmiGenerateAndWrite(handles.data(), static_cast<int32_t>(handles.size()), path.c_str(), format,
                        options.empty() ? nullptr : options.data(), static_cast<int32_t>(options.size()), &status);
    // The core's status, which the tests compare with 0.
    return status;
}

// Spreads count grey levels evenly from 0 to 255: count 2 gives 0 and 255, count 16 steps of 17,
// and count 1 one black entry.
inline std::vector<BgrxColour> greyTable(int count) {
    std::vector<BgrxColour> t;
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<uint8_t>(count == 1 ? 0 : i * 255 / (count - 1));
        t.push_back(BgrxColour{v, v, v, 0});
    }
    return t;
}

struct Fired {
    DISPID dispid;
    std::vector<Variant> args;
};

class Recorder : public ole::EventSink {
public:
    // Stores each event's dispid and its arguments after Deref, in firing order; the event name is
    // not kept.
    void OnEvent(DISPID dispid, std::string_view, std::span<Variant> args) override {
        Fired f{dispid, {}};
        for (Variant &a : args) f.args.push_back(a.Deref());
        fired.push_back(std::move(f));
    }
    std::vector<int32_t> readyStates() const {
        std::vector<int32_t> out;
        for (const Fired &f : fired)
            if (f.dispid == ole::DISPID_READYSTATECHANGE) out.push_back(f.args[0].lVal());
        return out;
    }
    // SCODEs of the Error events.
    std::vector<uint32_t> errors() const {
        std::vector<uint32_t> out;
        for (const Fired &f : fired)
            if (f.dispid == ole::DISPID_ERROREVENT) out.push_back(static_cast<uint32_t>(f.args[2].lVal()));
        return out;
    }
    std::vector<Fired> fired;
};

// One control with its container and event sink, driven by name.
class ViewHost : public testing::Test {
protected:
    // After reset the recorded events are cleared, so tests see only the events their own calls
    // cause.
    void SetUp() override {
        ASSERT_TRUE(RegisterImageViewClass());
        control_.SetClientSite(&container_);
        control_.Advise(&events_);
        control_.SetErrorSource(kImageViewModule);
        ASSERT_EQ(control_.ResetState(), ole::S_OK);
        events_.fired.clear();
    }
    HRESULT put(std::string_view name, Variant value) {
        std::vector<Variant> args{std::move(value)};
        // error_ is cleared before each call so that checks read only this call's exception.
        error_ = {};
        return control_.Invoke(control_.GetIDsOfNames(name), ole::InvokeKind::PropertyPut, args, nullptr, &error_);
    }
    Variant get(std::string_view name) {
        Variant out;
        error_ = {};
        // The PropertyGet result is kept in lastGet_ because the method returns the value instead.
        lastGet_ = control_.Invoke(control_.GetIDsOfNames(name), ole::InvokeKind::PropertyGet, {}, &out, &error_);
        return out;
    }
    int32_t getLong(std::string_view name) {
        Variant v = get(name), out;
        // Converting to VT_I4 lets properties of any integer type compare as int32_t.
        EXPECT_EQ(ole::VariantChangeType(out, v, ole::VT_I4), ole::S_OK) << name;
        return out.lVal();
    }
    HRESULT call(std::string_view name, std::vector<Variant> args, Variant *result) {
        error_ = {};
        return control_.Invoke(control_.GetIDsOfNames(name), ole::InvokeKind::Method, args, result, &error_);
    }
    void setDesignMode(bool design) {
        // User mode is the opposite of design mode; the control is told the ambient changed so
        // that it reads it again.
        container_.SetAmbientProperty(ole::DISPID_AMBIENT_USERMODE, Variant::Bool(!design));
        control_.AmbientPropertyChanged(ole::DISPID_AMBIENT_USERMODE);
    }

    TempFolder folder_;
    ole::Container container_;
    Recorder events_;
    CQuillonImgViewCtrl control_;
    ole::ExcepInfo error_;
    HRESULT lastGet_ = ole::S_OK;
};

}  // namespace orvo::view::test
