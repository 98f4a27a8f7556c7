// DibImage (see dib_image.h).
#include "controls/view/dib_image.h"

#include <cstring>
#include <new>
#include <vector>

namespace orvo::view {
namespace {

// The information header's size, taken from the struct; the colour table starts right after it in
// blocks made by create.
constexpr int64_t kHeaderBytes = sizeof(gdi::BITMAPINFOHEADER);

// Only these depths pass create and attach; 16- and 32-bit pictures are refused, so every picture
// either has a table (1, 4, 8) or is plain BGR (24).
bool acceptedDepth(int bitCount) { return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24; }

// Unlocks a block when it goes.
struct BlockLock {
    // base stays null when GlobalLock fails; callers test it before reading the block.
    explicit BlockLock(HGLOBAL h) : handle(h), base(static_cast<uint8_t *>(GlobalLock(h))) {}
    ~BlockLock() {
        // Unlocks only a lock that succeeded, so a failed lock is not unlocked.
        if (base != nullptr) GlobalUnlock(handle);
    }
    HGLOBAL handle;
    uint8_t *base;
};

}  // namespace

// Frees any block held here first; `other` is then left empty with a zeroed Info, so its
// destructor frees nothing.
DibImage &DibImage::operator=(DibImage &&other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        info_ = other.info_;
        other.handle_ = nullptr;
        other.info_ = Info{};
    }
    return *this;
}

int64_t DibImage::strideFor(int32_t width, int bitCount) {
    // Rounds the row's bits up to a multiple of 32. Example: width 10 at 24 bits is 240 bits, (240
    // + 31) / 32 = 8 words, 32 bytes; width 3 at 1 bit is (3 + 31) / 32 = 1 word, 4 bytes.
    return ((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4;
}

void DibImage::reset() {
    if (handle_ != nullptr) GlobalFree(handle_);
    handle_ = nullptr;
    info_ = Info{};
}

// The caller owns the returned block and must free it; this image is left empty.
HGLOBAL DibImage::release() {
    HGLOBAL handle = handle_;
    handle_ = nullptr;
    info_ = Info{};
    return handle;
}

bool DibImage::create(int32_t width, int32_t height, int bitCount, std::span<const BgrxColour> colours) {
    reset();
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || !acceptedDepth(bitCount)) return false;
    // 24-bit pictures allow no table, so any colour passed with them is refused by the next check.
    const int64_t maxColours = bitCount <= 8 ? (int64_t{1} << bitCount) : 0;
    if (static_cast<int64_t>(colours.size()) > maxColours) return false;
    Info info;
    info.width = width;
    info.height = height;
    info.bitCount = bitCount;
    info.stride = strideFor(width, bitCount);
    info.colourCount = static_cast<int32_t>(colours.size());
    // Rows start after the header and 4 bytes per table entry, e.g. 40 + 4 * 256 = 1064 for a full
    // 8-bit table.
    info.bitsOffset = kHeaderBytes + 4 * info.colourCount;
    const int64_t bytes = info.bitsOffset + info.stride * height;
    if (bytes > (int64_t{1} << 40)) return false;
    // GMEM_ZEROINIT makes the new picture all index 0 (or black at 24 bits) and zeroes any header
    // field not set below.
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(bytes));
    if (handle == nullptr) return false;
    {
        BlockLock lock(handle);
        if (lock.base == nullptr) {
            // A block that cannot be locked is freed here, so a failed create holds nothing and
            // leaks nothing.
            GlobalFree(handle);
            return false;
        }
        gdi::BITMAPINFOHEADER header;
        header.biWidth = width;
        header.biHeight = height;
        header.biBitCount = static_cast<gdi::WORD>(bitCount);
        header.biSizeImage = static_cast<gdi::DWORD>(info.stride * height);
        header.biClrUsed = static_cast<gdi::DWORD>(info.colourCount);
        std::memcpy(lock.base, &header, sizeof header);
        if (!colours.empty()) std::memcpy(lock.base + kHeaderBytes, colours.data(), 4 * colours.size());
    }
    // Handle and Info are stored only after the header is written, so a failure leaves the image
    // empty from the reset above.
    handle_ = handle;
    info_ = info;
    return true;
}

bool DibImage::attach(HGLOBAL handle) {
    reset();
    if (handle == nullptr) return false;
    Info info;
    bool ok = false;
    {
        BlockLock lock(handle);
        // The block's real size bounds every check below, whatever the header claims.
        const int64_t size = static_cast<int64_t>(GlobalSize(handle));
        // The header is read only when the block holds at least a whole header.
        if (lock.base != nullptr && size >= kHeaderBytes) {
            gdi::BITMAPINFOHEADER header;
            std::memcpy(&header, lock.base, sizeof header);
            const int64_t headerSize = header.biSize;
            info.width = header.biWidth;
            info.height = header.biHeight;
            info.bitCount = header.biBitCount;
            // For 24 bits a table of up to 256 entries is still allowed here.
            const int64_t maxColours = info.bitCount <= 8 ? (int64_t{1} << info.bitCount) : 256;
            const int64_t colours =
                header.biClrUsed != 0 ? header.biClrUsed : (info.bitCount <= 8 ? (int64_t{1} << info.bitCount) : 0);
            if (headerSize >= kHeaderBytes && headerSize <= size && info.width >= 1 && info.width <= kMaxSide &&
                info.height >= 1 && info.height <= kMaxSide && acceptedDepth(info.bitCount) &&
                header.biCompression == gdi::BI_RGB && colours <= maxColours) {
                info.stride = strideFor(info.width, info.bitCount);
                info.colourCount = static_cast<int32_t>(colours);
                // Uses the header's own biSize, so a longer header is accepted and the table is
                // taken to follow it.
                info.bitsOffset = headerSize + 4 * colours;
                // Rows must fit within the block: 64-bit sums mean large sides cannot wrap the
                // check.
                ok = info.bitsOffset + info.stride * info.height <= size;
            }
        }
    }
    if (!ok) {
        // On refusal the block is freed, as attach takes ownership whatever the outcome.
        GlobalFree(handle);
        return false;
    }
    handle_ = handle;
    info_ = info;
    return true;
}

DibImage::Pixels::Pixels(const DibImage &image) : handle_(image.handle_), image_(image) {
    if (handle_ == nullptr) return;
    base_ = static_cast<uint8_t *>(GlobalLock(handle_));
    // bits_ stays null when the lock fails; ok() reports that.
    if (base_ != nullptr) bits_ = base_ + image.info_.bitsOffset;
}

DibImage::Pixels::~Pixels() {
    if (base_ != nullptr) GlobalUnlock(handle_);
}

Plane DibImage::Pixels::plane() const {
    Plane p;
    if (base_ == nullptr) return p;
    const Info &info = image_.info_;
    // Rows are stored bottom-up, so the top row is the last one in the block and the negative step
    // walks upwards.
    p.top = bits_ + (info.height - 1) * info.stride;
    p.step = -static_cast<ptrdiff_t>(info.stride);
    p.width = info.width;
    p.height = info.height;
    p.bitCount = info.bitCount;
    // The colour table sits immediately before the rows, both for created and attached blocks.
    p.colours = reinterpret_cast<const BgrxColour *>(bits_ - 4 * info.colourCount);
    p.colourCount = info.colourCount;
    return p;
}

bool DibImage::fill(gdi::COLORREF colour) {
    Pixels pixels(*this);
    // An empty image or a failed lock gives false and changes nothing.
    if (!pixels.ok()) return false;
    const Plane p = pixels.plane();
    const uint8_t red = gdi::GetRValue(colour), green = gdi::GetGValue(colour), blue = gdi::GetBValue(colour);
    if (p.bitCount == 24) {
        for (int32_t y = 0; y < p.height; ++y) {
            uint8_t *row = p.row(y);
            for (int32_t x = 0; x < p.width; ++x) {
                row[3 * x] = blue;
                row[3 * x + 1] = green;
                row[3 * x + 2] = red;
            }
        }
        return true;
    }
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < p.colourCount; ++i) {
        const BgrxColour c = p.colours[i];
        const int64_t d = (c.red - red) * (c.red - red) + (c.green - green) * (c.green - green) +
                          (c.blue - blue) * (c.blue - blue);
        // Squared distance in RGB; strict < keeps the lowest index on ties, and with no table
        // entries index 0 is used.
        if (d < bestDistance) bestDistance = d, best = i;
    }
    uint8_t pattern = static_cast<uint8_t>(best);
    // Two pixels per byte: index 3 becomes 0x33.
    if (p.bitCount == 4) pattern = static_cast<uint8_t>(best << 4 | best);
    // Any nonzero index sets every bit, since a 1-bit pixel can only be 0 or 1.
    if (p.bitCount == 1) pattern = best ? 0xFF : 0x00;
    // Whole rows, padding included, are set.
    for (int32_t y = 0; y < p.height; ++y) std::memset(p.row(y), pattern, static_cast<size_t>(info_.stride));
    return true;
}

bool DibImage::copyTo(DibImage &out) const {
    out.reset();
    if (empty()) return false;
    Pixels pixels(*this);
    if (!pixels.ok()) return false;
    const Plane p = pixels.plane();
    // The copy gets the same size, depth and colour table as the source.
    if (!out.create(width(), height(), bitCount(), std::span<const BgrxColour>(p.colours, p.colourCount)))
        return false;
    Pixels target(out);
    if (!target.ok()) return false;
    // Copies every row, padding included, as one run since both images share the same stride.
    std::memcpy(const_cast<uint8_t *>(target.bits()), pixels.bits(), static_cast<size_t>(info_.stride * height()));
    return true;
}

bool DibImage::convertTo24(DibImage &out) const {
    out.reset();
    if (empty()) return false;
    // Already 24 bits: a plain copy.
    if (bitCount() == 24) return copyTo(out);
    Pixels pixels(*this);
    if (!pixels.ok() || !out.create(width(), height(), 24)) return false;
    Pixels target(out);
    if (!target.ok()) return false;
    // The pixel work is done by expandTo24 from the source plane into the zeroed 24-bit target.
    expandTo24(pixels.plane(), target.plane());
    return true;
}

bool DibImage::reduceTo125(DibImage &out) const {
    out.reset();
    // Only 24-bit sources are reduced.
    if (empty() || bitCount() != 24) return false;
    BgrxColour palette[kDitherPaletteSize];
    ditherPalette(palette);
    Pixels pixels(*this);
    // The target is 8-bit with the dither palette as its table, so ditherTo125 writes indices into
    // it.
    if (!pixels.ok() || !out.create(width(), height(), 8, palette)) return false;
    Pixels target(out);
    if (!target.ok()) return false;
    ditherTo125(pixels.plane(), target.plane());
    return true;
}

bool DibImage::hasGreyTable() const {
    if (empty() || bitCount() != 8) return false;
    Pixels pixels(*this);
    if (!pixels.ok()) return false;
    const Plane p = pixels.plane();
    for (int i = 0; i < p.colourCount; ++i)
        if (p.colours[i].red != p.colours[i].green || p.colours[i].green != p.colours[i].blue) return false;
    return true;
}

gdi::HPALETTE DibImage::createPalette() const {
    // Pictures without a table, such as 24-bit ones, give no palette.
    if (empty() || colourCount() == 0) return nullptr;
    Pixels pixels(*this);
    if (!pixels.ok()) return nullptr;
    const Plane p = pixels.plane();
    std::vector<uint8_t> storage;
    // The allocation is guarded so a shortage gives null instead of an exception.
    try {
        storage.resize(sizeof(gdi::LOGPALETTE) + sizeof(gdi::PALETTEENTRY) * p.colourCount);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    auto *palette = reinterpret_cast<gdi::LOGPALETTE *>(storage.data());
    // 0x300 is the version value GDI logical palettes carry.
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<gdi::WORD>(p.colourCount);
    for (int i = 0; i < p.colourCount; ++i)
        palette->palPalEntry[i] = gdi::PALETTEENTRY{p.colours[i].red, p.colours[i].green, p.colours[i].blue, 0};
    return gdi::CreatePalette(palette);
}

int DibImage::draw(gdi::HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceX,
                   int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight) const {
    Pixels pixels(*this);
    if (!pixels.ok()) return 0;
    // Bottom-up: the source rectangle's y counts from the bottom row.
    const int32_t fromBottom = info_.height - (sourceY + sourceHeight);
    // Example: height 100, sourceY 10, sourceHeight 30 gives fromBottom 100 - 40 = 60.
    return gdi::StretchDIBits(dc, x, y, width, height, sourceX, fromBottom, sourceWidth, sourceHeight, pixels.bits(),
                              pixels.info(), gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
}

}  // namespace orvo::view
