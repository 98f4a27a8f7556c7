// A scripted data source: everything a SANE device cannot show (palette
// pixel types, a dialog that cannot be suppressed, failures and cancels at
// chosen strips, chosen strip sizes, a feeder of a chosen depth, a device
// that disappears), with pixels computed from their position so that a
// test knows every byte.
//
// Options, "key=value" separated by ',' after "scripted:":
//   name=TEXT          product name ("Scripted Source")
//   types=bw/gray/rgb/palette   pixel types offered (bw/gray/rgb)
//   colors=16|256      colours of the palette the source reports (256)
//   nopalette=1        DAT_PALETTE8 fails
//   size=WxH           physical size in inches (1x0.75)
//   res=75/100/150     resolutions offered as a list, or res=MIN-MAX a range
//                      in steps of 1 (75/100/150/300)
//   pages=N            a feeder holding N documents, in use when opened (no
//                      feeder without it)
//   feeder=1           a feeder even when it holds no documents
//   area=L/T/R/B       the layout when opened, in inches (the whole area)
//   strip=BYTES        preferred strip size (4096)
//   ui=insist          the dialog cannot be suppressed
//   flavor=vanilla     bilevel 0 is white
//   fail=P.S           strip S of page P fails (TWCC_OPERATIONERROR)
//   cancel=P.S         strip S of page P is cancelled
//   jam=P              page P and those after it do not start (a paper jam,
//                      TWCC_PAPERJAM)
//   double=P           as jam, two sheets fed at once (TWCC_PAPERDOUBLEFEED)
//   cover=P            as jam, the cover opened (TWCC_INTERLOCK)
//   short=P            page P ends after half its rows
//   blank=P/P...       these pages are white
//   gone=1             the device is gone when opened (TWCC_NODS)
// Pages are counted from 1 from the opening of the source.
//
// Samples, page p (from 1), column x, row y:
//   bilevel: bit (x/4 + y/4 + p) & 1;   grey: x*3 + y*5 + p*17 (mod 256)
//   RGB: (x*4 + p, y*4, (x + y)*2) mod 256;   palette: index (x + y + p) mod colours
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/twain/source.h"

namespace orvo::twain {
namespace {

struct StripPoint {
    int page = 0, strip = 0;  // 0: none
};

class ScriptedSource final : public BasicSource {
public:
    bool configure(const std::string &options);

    uint16_t open() override { return gone_ ? TWCC_NODS : TWCC_SUCCESS; }
    void close() override {}
    bool uiControllable() const override { return !insist_; }

    PageStart startPage(PageFormat &format, uint16_t &condition) override;
    RowsStatus readRows(uint8_t *buffer, uint32_t rows, uint32_t &rowsRead, uint16_t &condition) override;
    bool anotherPage() override { return feederEnabled_ && documents_ > 0; }
    void abortPages() override { rowsDone_ = format_.height; }
    uint32_t preferredBufferSize(const PageFormat &) const override { return strip_; }
    bool palette(TW_PALETTE8 &palette) const override;

protected:
    bool feederLoaded() const override { return documents_ > 0; }

private:
    void fillRow(uint8_t *row, int32_t y) const;

    std::vector<std::pair<std::string, std::string>> options_;
    int colors_ = 256;
    bool noPalette_ = false, insist_ = false, gone_ = false;
    uint32_t strip_ = 4096;
    int documents_ = 0;
    StripPoint fail_, cancel_;
    int jam_ = 0;
    uint16_t jamCondition_ = TWCC_PAPERJAM;
    int short_ = 0;
    std::vector<int> blankPages_;
    bool jammed_ = false;

    int page_ = 0;  // the page under way, from 1
    int stripOfPage_ = 0;
    int32_t rowsDone_ = 0;
    PageFormat format_;
};

bool parseStripPoint(const std::string &text, StripPoint &point) {
    char *end = nullptr;
    point.page = static_cast<int>(std::strtol(text.c_str(), &end, 10));
    if (*end != '.') return false;
    point.strip = static_cast<int>(std::strtol(end + 1, &end, 10));
    return *end == '\0' && point.page > 0 && point.strip > 0;
}

bool ScriptedSource::configure(const std::string &options) {
    std::string name = "Scripted Source";
    std::vector<uint16_t> types = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
    ResolutionChoice resolutions;
    resolutions.list = {75, 100, 150, 300};
    double width = 1, height = 0.75;
    bool feeder = false;
    double area[4] = {-1, -1, -1, -1};
    size_t start = 0;
    while (start < options.size()) {
        size_t end = options.find(',', start);
        if (end == std::string::npos) end = options.size();
        const std::string item = options.substr(start, end - start);
        start = end + 1;
        const size_t equals = item.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = item.substr(0, equals), value = item.substr(equals + 1);
        if (key == "name") {
            name = value;
        } else if (key == "types") {
            types.clear();
            size_t at = 0;
            while (at <= value.size()) {
                size_t slash = value.find('/', at);
                if (slash == std::string::npos) slash = value.size();
                const std::string type = value.substr(at, slash - at);
                if (type == "bw") types.push_back(TWPT_BW);
                else if (type == "gray") types.push_back(TWPT_GRAY);
                else if (type == "rgb") types.push_back(TWPT_RGB);
                else if (type == "palette") types.push_back(TWPT_PALETTE);
                else return false;
                at = slash + 1;
            }
        } else if (key == "colors") {
            colors_ = std::atoi(value.c_str());
            if (colors_ < 2 || colors_ > 256) return false;
        } else if (key == "nopalette") {
            noPalette_ = value == "1";
        } else if (key == "size") {
            if (std::sscanf(value.c_str(), "%lfx%lf", &width, &height) != 2 || width <= 0 || height <= 0 ||
                width > 100 || height > 100)
                return false;
        } else if (key == "res") {
            double low = 0, high = 0;
            if (value.find('-') != std::string::npos) {
                if (std::sscanf(value.c_str(), "%lf-%lf", &low, &high) != 2 || low <= 0 || high < low) return false;
                resolutions.range = true;
                resolutions.minimum = low;
                resolutions.maximum = high;
                resolutions.step = 1;
            } else {
                resolutions.list.clear();
                size_t at = 0;
                while (at < value.size()) {
                    size_t slash = value.find('/', at);
                    if (slash == std::string::npos) slash = value.size();
                    const double dpi = std::atof(value.substr(at, slash - at).c_str());
                    if (dpi <= 0) return false;
                    resolutions.list.push_back(dpi);
                    at = slash + 1;
                }
                if (resolutions.list.empty()) return false;
            }
        } else if (key == "pages") {
            documents_ = std::atoi(value.c_str());
        } else if (key == "feeder") {
            feeder = value == "1";
        } else if (key == "area") {
            if (std::sscanf(value.c_str(), "%lf/%lf/%lf/%lf", &area[0], &area[1], &area[2], &area[3]) != 4)
                return false;
        } else if (key == "strip") {
            strip_ = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "ui") {
            insist_ = value == "insist";
        } else if (key == "flavor") {
            pixelFlavor_ = value == "vanilla" ? TWPF_VANILLA : TWPF_CHOCOLATE;
        } else if (key == "fail") {
            if (!parseStripPoint(value, fail_)) return false;
        } else if (key == "cancel") {
            if (!parseStripPoint(value, cancel_)) return false;
        } else if (key == "blank") {
            size_t at = 0;
            while (at < value.size()) {
                size_t slash = value.find('/', at);
                if (slash == std::string::npos) slash = value.size();
                blankPages_.push_back(std::atoi(value.substr(at, slash - at).c_str()));
                at = slash + 1;
            }
        } else if (key == "short") {
            short_ = std::atoi(value.c_str());
        } else if (key == "jam" || key == "double" || key == "cover") {
            jam_ = std::atoi(value.c_str());
            jamCondition_ = key == "jam" ? TWCC_PAPERJAM : key == "double" ? TWCC_PAPERDOUBLEFEED : TWCC_INTERLOCK;
        } else if (key == "gone") {
            gone_ = value == "1";
        } else {
            return false;
        }
    }
    if (types.empty()) return false;
    const uint16_t flavor = pixelFlavor_;
    describeDevice(name, "Orvo", "Scripted", types, resolutions, width, height, documents_ > 0 || feeder);
    pixelFlavor_ = flavor;
    feederEnabled_ = autoFeed_ = documents_ > 0;  // a loaded feeder is the one in use
    if (area[0] >= 0) {
        if (!(area[0] < area[2] && area[1] < area[3] && area[2] <= width && area[3] <= height)) return false;
        left_ = area[0];
        top_ = area[1];
        right_ = area[2];
        bottom_ = area[3];
    }
    return true;
}

PageStart ScriptedSource::startPage(PageFormat &format, uint16_t &condition) {
    if (jammed_) {
        condition = jamCondition_;
        return PageStart::failed;
    }
    if (feederEnabled_) {
        if (documents_ <= 0) return PageStart::noDocuments;
        --documents_;
    }
    ++page_;
    if (page_ == jam_) {
        jammed_ = true;
        condition = jamCondition_;
        return PageStart::failed;
    }
    format_ = currentFormat();
    format = format_;
    stripOfPage_ = 0;
    rowsDone_ = 0;
    return PageStart::started;
}

void ScriptedSource::fillRow(uint8_t *row, int32_t y) const {
    const int p = page_;
    if (std::find(blankPages_.begin(), blankPages_.end(), p) != blankPages_.end()) {
        // White: all ones, but 0 for vanilla bilevel; palette index 0.
        const bool ones = format_.pixelType == TWPT_GRAY || format_.pixelType == TWPT_RGB ||
                          (format_.pixelType == TWPT_BW && pixelFlavor_ == TWPF_CHOCOLATE);
        std::memset(row, ones ? 0xFF : 0x00, format_.bytesPerRow);
        return;
    }
    const int32_t width = format_.width;
    switch (format_.pixelType) {
    case TWPT_BW:
        std::memset(row, 0, format_.bytesPerRow);
        for (int32_t x = 0; x < width; ++x)
            if (((x / 4 + y / 4 + p) & 1) != 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        break;
    case TWPT_GRAY:
        for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(x * 3 + y * 5 + p * 17);
        break;
    case TWPT_RGB:
        for (int32_t x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(x * 4 + p);
            row[3 * x + 1] = static_cast<uint8_t>(y * 4);
            row[3 * x + 2] = static_cast<uint8_t>((x + y) * 2);
        }
        break;
    default:
        if (format_.bitsPerPixel == 4) {
            std::memset(row, 0, format_.bytesPerRow);
            for (int32_t x = 0; x < width; ++x) {
                const auto index = static_cast<uint8_t>((x + y + p) % colors_ & 0x0F);
                row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? index << 4 : index);
            }
        } else {
            for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x + y + p) % colors_);
        }
        break;
    }
}

RowsStatus ScriptedSource::readRows(uint8_t *buffer, uint32_t rows, uint32_t &rowsRead, uint16_t &condition) {
    ++stripOfPage_;
    rowsRead = 0;
    if (fail_.page == page_ && fail_.strip == stripOfPage_) {
        condition = TWCC_OPERATIONERROR;
        return RowsStatus::failed;
    }
    if (cancel_.page == page_ && cancel_.strip == stripOfPage_) return RowsStatus::cancelled;
    const int32_t last = page_ == short_ ? format_.height / 2 : format_.height;
    while (rowsRead < rows && rowsDone_ < last) {
        fillRow(buffer + static_cast<size_t>(rowsRead) * format_.bytesPerRow, rowsDone_);
        ++rowsRead;
        ++rowsDone_;
    }
    const int32_t rowsOfPage = page_ == short_ ? format_.height / 2 : format_.height;
    return rowsDone_ < rowsOfPage ? RowsStatus::more : RowsStatus::done;
}

bool ScriptedSource::palette(TW_PALETTE8 &palette) const {
    if (noPalette_) return false;
    palette = TW_PALETTE8{};
    palette.NumColors = static_cast<TW_UINT16>(colors_);
    palette.PaletteType = TWPA_RGB;
    for (int i = 0; i < colors_; ++i) {
        // Distinct colours: red rises, green falls, blue takes the low bits.
        palette.Colors[i] = TW_ELEMENT8{static_cast<TW_UINT8>(i), static_cast<TW_UINT8>(i * 255 / (colors_ - 1)),
                                        static_cast<TW_UINT8>(255 - i * 255 / (colors_ - 1)),
                                        static_cast<TW_UINT8>((i * 37) & 0xFF)};
    }
    return true;
}

}  // namespace

std::unique_ptr<Source> makeScriptedSource(const std::string &options) {
    auto source = std::make_unique<ScriptedSource>();
    if (!source->configure(options)) return nullptr;
    return source;
}

}  // namespace orvo::twain
