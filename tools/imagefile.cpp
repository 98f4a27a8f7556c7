// Thin wrappers over the Cmi reading functions (see imagefile.h).
//
// CmiInquireValues fills (name, address of int32_t) pairs and leaves the
// words of names that do not apply untouched, so every word starts at a
// sentinel no answer can hold and still holding it means "not known".
#include "imagefile.h"

#include <array>
#include <cerrno>
#include <limits>

namespace orvo::cli {

namespace {

// Linear scan of a code table that returns the name paired with the first matching code, or null
// when none matches; N lets one template serve all three tables.
template <size_t N>
const char *lookup(const std::array<std::pair<int32_t, const char *>, N> &table, int32_t code) {
    for (const auto &[key, name] : table)
        if (key == code) return name;
    return nullptr;
}

// Names for the library's format codes; a code not listed here, such as one of the command's own
// netpbm codes, gets null from formatName.
constexpr std::array<std::pair<int32_t, const char *>, 10> kFormats{{
    {CMI_FORMAT_TIFF, "TIFF"},
    {CMI_FORMAT_JPEG, "JPEG"},
    {CMI_FORMAT_GIF, "GIF"},
    {CMI_FORMAT_BMP, "BMP"},
    {CMI_FORMAT_PCX, "PCX"},
    {CMI_FORMAT_PNG, "PNG"},
    {CMI_FORMAT_SIA, "SIA"},
    {CMI_FORMAT_PBM, "PBM"},
    {CMI_FORMAT_PGM, "PGM"},
    {CMI_FORMAT_PPM, "PPM"},
}};

constexpr std::array<std::pair<int32_t, const char *>, 5> kColorModes{{
    {CMI_MODE_BITMAP, "bitmap"},
    {CMI_MODE_16_COLOURS, "16 colours"},
    {CMI_MODE_256_COLOURS, "256 colours"},
    {CMI_MODE_GRAYSCALE, "greyscale"},
    {CMI_MODE_RGB, "RGB"},
}};

constexpr std::array<std::pair<int32_t, const char *>, 8> kCompressions{{
    {CMI_COMPRESSION_NONE, "none"},
    {CMI_COMPRESSION_LZW, "LZW"},
    {CMI_COMPRESSION_MH, "modified Huffman"},
    {CMI_COMPRESSION_G3, "CCITT G3"},
    {CMI_COMPRESSION_G3_2D, "CCITT G3 2D"},
    {CMI_COMPRESSION_G4, "CCITT G4"},
    {CMI_COMPRESSION_PACKBITS, "PackBits"},
    {CMI_COMPRESSION_BMP_RLE, "BMP RLE"},
}};

// The smallest int32_t is written into every word before the inquiry; filled turns any word that
// still holds it into an empty optional.
constexpr int32_t kNotFilled = std::numeric_limits<int32_t>::min();

std::optional<int32_t> filled(int32_t word) {
    return word == kNotFilled ? std::nullopt : std::optional<int32_t>(word);
}

}  // namespace

const char *formatName(int32_t format) { return lookup(kFormats, format); }
const char *colorModeName(int32_t colorMode) { return lookup(kColorModes, colorMode); }
const char *compressionName(int32_t compression) { return lookup(kCompressions, compression); }

Inquiry inquireFormat(const char *file) {
    Inquiry result;
    // No option pairs are passed (null, 0); the format code comes back as the return value and the
    // status through the last argument.
    result.value = CmiInquireFileFormat(file, nullptr, 0, &result.status);
    // errno is read only when the status is nonzero, right after the call, so a leftover errno
    // from earlier work is never blamed on a successful inquiry.
    result.cause = result.status != 0 ? errno : 0;
    return result;
}

Inquiry inquireImageCount(const char *file, int32_t format) {
    // Starts as value 1, status 0: formats other than TIFF and GIF are answered without calling
    // the library, and with status 0 the cause stays 0.
    Inquiry result{1, 0};
    if (format == CMI_FORMAT_TIFF || format == CMI_FORMAT_GIF)
        result.value = CmiInquireImageNumber(file, format, nullptr, 0, &result.status);
    result.cause = result.status != 0 ? errno : 0;
    return result;
}

int32_t inquireValues(const char *file, int32_t format, int32_t imageCount,
                      std::vector<ImageValues> &images) {
    // One array of words per name, one word per image.
    const size_t count = imageCount > 0 ? static_cast<size_t>(imageCount) : 0;
    // A non-positive imageCount gives zero-length arrays and an empty result. For imageCount 3,
    // each of the five arrays holds three words, all at the sentinel, and word i of each array
    // belongs to image i.
    std::vector<int32_t> width(count, kNotFilled), height(count, kNotFilled),
        colorMode(count, kNotFilled), compression(count, kNotFilled), interlaced(count, kNotFilled);
    std::vector<CmiAttribute> values{
        {"xDimension", reinterpret_cast<intptr_t>(width.data())},
        {"yDimension", reinterpret_cast<intptr_t>(height.data())},
        {"colorMode", reinterpret_cast<intptr_t>(colorMode.data())},
        {"compression", reinterpret_cast<intptr_t>(compression.data())},
    };
    // interlaced is appended only for PNG and GIF; for other formats its words are never handed to
    // the library, so they keep the sentinel and every image's interlaced comes out empty.
    if (format == CMI_FORMAT_PNG || format == CMI_FORMAT_GIF)
        values.push_back({"interlaced", reinterpret_cast<intptr_t>(interlaced.data())});

    int32_t status = 0;
    // The library is given imageCount and the address of each array, so each array must hold at
    // least imageCount words, which count ensures when imageCount is positive.
    CmiInquireValues(file, imageCount, 0, format, values.data(),
                     static_cast<int32_t>(values.size()), &status);

    // Replaces whatever images held before; the copy below runs even after a nonzero status, so
    // the words filled before a failure are kept.
    images.assign(count, {});
    for (size_t i = 0; i < count; ++i)
        images[i] = {filled(width[i]), filled(height[i]), filled(colorMode[i]),
                     filled(compression[i]), filled(interlaced[i])};
    return status;
}

// Frees the block only when the library stored one through slot(); a default-constructed handle
// stays null and is left alone.
BitmapHandle::~BitmapHandle() {
    if (handle_) GlobalFree(handle_);
}

BitmapHandle::Lock::Lock(HGLOBAL handle) : handle_(handle) {
    // A null handle or a zero-size block is never locked: bytes_ stays empty, and the destructor,
    // which unlocks only when bytes_ is non-empty, leaves it alone. When GlobalLock fails, handle_
    // is cleared so nothing is unlocked either.
    const SIZE_T size = handle ? GlobalSize(handle) : 0;
    if (size == 0) return;
    if (auto *address = static_cast<const uint8_t *>(GlobalLock(handle)))
        bytes_ = {address, size};
    else
        handle_ = nullptr;
}

BitmapHandle::Lock::~Lock() {
    if (handle_ && !bytes_.empty()) GlobalUnlock(handle_);
}

Inquiry readImage(const char *file, int32_t format, int32_t index, BitmapHandle &bitmap, int32_t scaleDenominator) {
    Inquiry result;
    const CmiAttribute scale[] = {{"scaleDenominator", scaleDenominator}};
    // The scale pair is counted only when scaleDenominator is above 1, so the default of 1 passes
    // no options. With scaleDenominator 4 one pair is passed and a JPEG comes back at a quarter of
    // its size; the library writes the new handle through bitmap.slot().
    result.value = CmiReadAndParse(file, bitmap.slot(), 1, format, index, scale, scaleDenominator > 1 ? 1 : 0,
                                   &result.status);
    result.cause = result.status != 0 ? errno : 0;
    return result;
}

}  // namespace orvo::cli
