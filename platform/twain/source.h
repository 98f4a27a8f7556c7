// The data sources behind our TWAIN manager (platform/twain/dsm.cpp).
//
// A `Source` answers what the manager's state machine asks: its identity,
// capabilities as plain values (the manager builds and reads the
// containers in global memory), the image layout, and pages as rows of
// bytes.  `BasicSource` keeps the capabilities every source has (units,
// pixel type and depth, resolution, layout, feeder, transfer count) and
// leaves the device to its subclasses: the scripted source
// (scripted_source.cpp) and the SANE adapter (sane_source.cpp).
//
// Invariants kept by BasicSource:
//   - the layout is held in inches, inside the physical size, left < right
//     and top < bottom; other units are conversions of it;
//   - resolutions are held in dots per inch and are always one the device
//     offers (a list member, or on a range's steps within it);
//   - the bit depth is always one the current pixel type allows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/twain/twain.h"

namespace orvo::twain {

// A fixed-point value as the 32 bits of a container item (the structure's
// bytes, Whole first), and back.
uint32_t fix32Bits(double value);
double fix32Value(uint32_t bits);
TW_FIX32 toFix32(double value);
double fromFix32(TW_FIX32 value);

// A capability's value, independent of its container's layout in memory.
struct CapabilityValue {
    uint16_t container = TWON_ONEVALUE;
    uint16_t itemType = TWTY_UINT16;
    std::vector<uint32_t> items;  // one-value: one item; array and enumeration: all
    uint32_t currentIndex = 0;    // enumeration
    uint32_t defaultIndex = 0;
    uint32_t minValue = 0, maxValue = 0, stepSize = 0, defaultValue = 0, currentValue = 0;  // range

    static CapabilityValue one(uint16_t itemType, uint32_t item);
    // The current value as a one-value.
    CapabilityValue current() const;
};

// What the next page will be.
struct PageFormat {
    int32_t width = 0;   // pixels
    int32_t height = 0;  // rows
    int16_t pixelType = TWPT_RGB;
    int16_t bitsPerPixel = 24;
    int16_t samplesPerPixel = 3;
    double xResolution = 0, yResolution = 0;
    uint32_t bytesPerRow = 0;  // unpadded: (width * bitsPerPixel + 7) / 8
};

enum class PageStart { started, noDocuments, failed };
enum class RowsStatus { more, done, cancelled, failed };

class Source {
public:
    virtual ~Source() = default;

    const TW_IDENTITY &identity() const { return identity_; }
    void setId(TW_UINT32 id) { identity_.Id = id; }

    // Opens the device; a condition code (TWCC_SUCCESS, or TWCC_NODS when it
    // is gone, ...).
    virtual uint16_t open() = 0;
    virtual void close() = 0;

    // MSG_GET; TWCC_BADCAP for a capability the source lacks.
    virtual uint16_t getCapability(uint16_t capability, CapabilityValue &value) = 0;
    // MSG_SET with a one-value; a condition code.
    virtual uint16_t setCapability(uint16_t capability, uint16_t itemType, uint32_t item) = 0;

    // DAT_IMAGELAYOUT in the current units.  setLayout returns a condition
    // code and sets `adjusted` when the frame was cut to the physical size.
    virtual uint16_t getLayout(TW_IMAGELAYOUT &layout) = 0;
    virtual uint16_t setLayout(const TW_IMAGELAYOUT &layout, bool &adjusted) = 0;

    // False: the source shows its dialog whatever the application asks.
    virtual bool uiControllable() const = 0;
    // The number of images of this session (CAP_XFERCOUNT, -1 for all).
    virtual int xferCount() const = 0;
    // The dialog's lines: the main options as they stand.
    virtual std::vector<std::string> dialogLines() const = 0;
    // The user clicked line `line` of the dialog: the option there takes
    // its next value (pixel type, resolution, flatbed or feeder).
    virtual void changeDialogOption(size_t line) = 0;

    // Begins the next page and describes it.  On failure `condition` says
    // why.
    virtual PageStart startPage(PageFormat &format, uint16_t &condition) = 0;
    // Reads up to `rows` rows of format.bytesPerRow bytes into `buffer`.
    virtual RowsStatus readRows(uint8_t *buffer, uint32_t rows, uint32_t &rowsRead, uint16_t &condition) = 0;
    // After a page: whether another document waits (feeder); may begin it.
    virtual bool anotherPage() = 0;
    // Stops the page or the pages under way.
    virtual void abortPages() = 0;
    // The preferred strip size for a page.
    virtual uint32_t preferredBufferSize(const PageFormat &format) const = 0;
    // The palette of TWPT_PALETTE pages; false when the source has none.
    virtual bool palette(TW_PALETTE8 &palette) const = 0;

protected:
    TW_IDENTITY identity_{};
};

// The capabilities every source shares.
class BasicSource : public Source {
public:
    uint16_t getCapability(uint16_t capability, CapabilityValue &value) override;
    uint16_t setCapability(uint16_t capability, uint16_t itemType, uint32_t item) override;
    uint16_t getLayout(TW_IMAGELAYOUT &layout) override;
    uint16_t setLayout(const TW_IMAGELAYOUT &layout, bool &adjusted) override;
    int xferCount() const override { return xferCount_; }
    std::vector<std::string> dialogLines() const override;
    void changeDialogOption(size_t line) override;

protected:
    struct ResolutionChoice {
        bool range = false;
        std::vector<double> list;            // when not a range
        double minimum = 0, maximum = 0, step = 1;
        double snap(double value) const;     // nearest offered value
        bool offers(double value) const;
    };

    // Set by the subclass before use.
    void describeDevice(std::string name, std::string manufacturer, std::string family,
                        std::vector<uint16_t> pixelTypes, ResolutionChoice resolutions, double physicalWidthInches,
                        double physicalHeightInches, bool hasFeeder);
    static std::vector<uint16_t> bitDepthsOf(uint16_t pixelType);
    // The page the current settings give.
    PageFormat currentFormat() const;
    virtual bool feederLoaded() const = 0;

    std::vector<uint16_t> pixelTypes_;
    ResolutionChoice resolutions_;
    double physicalWidth_ = 0, physicalHeight_ = 0;  // inches
    bool hasFeeder_ = false;

    uint16_t units_ = TWUN_INCHES;
    uint16_t pixelType_ = TWPT_RGB;
    uint16_t bitDepth_ = 24;
    double xResolution_ = 100, yResolution_ = 100;
    double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;  // inches
    int xferCount_ = -1;
    bool feederEnabled_ = false, autoFeed_ = false, indicators_ = true;
    uint16_t pixelFlavor_ = TWPF_CHOCOLATE;

private:
    double unitsPerInch(bool horizontal) const;
};

// Makes the sources a description lists (see twain_module.h); `select`
// receives the "select=" entry.
std::vector<std::unique_ptr<Source>> makeSources(const std::string &description, std::string &select);

// A scripted source from its "k=v,k=v" options; null for a bad option.
std::unique_ptr<Source> makeScriptedSource(const std::string &options);

// Every device SANE lists (nothing without SANE).
void addSaneSources(std::vector<std::unique_ptr<Source>> &sources);
// Releases SANE when the manager closes.
void releaseSane();

}  // namespace orvo::twain
