// The reading side of the exported interface: format, page count and
// attribute inquiries, and reading images as packed bitmaps, from files and
// from caller memory.
//
// Every function clears its status, refuses bad arguments with -100 before
// any work, opens its own environment, and closes it before returning; a
// close error replaces the status and zeroes the result.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/format_codes.h"
#include "core/pipeline/packed_bitmaps.h"
#include "core/api/exported.h"
#include "core/data/object.h"
#include "core/data/palette.h"
#include "core/formats/bmp.h"
#include "core/formats/jpeg.h"
#include "core/formats/png.h"
#include "orvo/orvocore.h"
#include "platform/file.h"

namespace orvo {
namespace {

// Where the image file of a call is.
struct Input {
    // fileInput sets only fileName and memoryInput sets only address. A non-null address makes the
    // call a memory call, whatever fileName holds.
    const char *fileName = nullptr;
    const uint8_t *address = nullptr;
    uint64_t size = 0;
    bool inMemory() const { return address != nullptr; }
};

// Working images live in temporary files when the caller asks for any
// repository but 33, else in global memory.
int32_t workingRepository(const CmiAttribute *attrs, int32_t count) {
    // Only an explicit "repository" equal to CMI_REPOSITORY_MEMORY keeps working images in
    // workspace, and so does a missing pair. Any other value, even an unknown one, selects
    // file-backed images.
    const CmiAttribute *pair = findOption(attrs, count, "repository");
    return pair != nullptr && pair->value != CMI_REPOSITORY_MEMORY ? code::kFile : code::kWorkSpace;
}

// "progressive" and "interlacePass" for PNG reads; false when the pass is
// outside 1..7.
bool applyPngOptions(Environment *env, const CmiAttribute *attrs, int32_t count) {
    // The pass is checked before anything is set, so a refused pass leaves the environment
    // untouched. "progressive" is passed on as given, truncated to 32 bits.
    if (const CmiAttribute *pass = findOption(attrs, count, "interlacePass")) {
        if (pass->value < 1 || pass->value > 7) return false;
        setEnvAttr(env, EnvAttr::interlacePass, static_cast<int32_t>(pass->value));
    }
    if (const CmiAttribute *progressive = findOption(attrs, count, "progressive")) {
        setEnvAttr(env, EnvAttr::progressive, static_cast<int32_t>(progressive->value));
    }
    return true;
}

// Memory input reaches parseImage as a null file name plus a list naming the caller's block and
// its size. File input goes by name with an empty list.
int parseInput(Environment *env, const Input &input, DataObject *destination, int32_t format, int32_t mode) {
    if (input.inMemory()) {
        const CmiAttribute list[] = {
            {"applicationAddressSpace", reinterpret_cast<intptr_t>(input.address)},
            {"size", static_cast<intptr_t>(input.size)},
        };
        return parseImage(env, nullptr, destination, format, mode, list);
    }
    return parseImage(env, input.fileName, destination, format, mode, {});
}

// Full reads, header and samples, make the same choice between memory and file. They go through
// readImage or readImageFromMemory instead of parseImage.
int readInput(Environment *env, const Input &input, DataObject *destination, int32_t format) {
    if (input.inMemory()) return readImageFromMemory(env, input.address, input.size, destination, format, {});
    return readImage(env, input.fileName, destination, format, {});
}

// External colour mode of a parsed image, or -1 when it has none.
int32_t colourMode(int32_t format, const DataObject *image) {
    // PBM, PGM and PPM have no case here, so the default rules judge them. For example, a PGM
    // image with precision 8 and one band answers CMI_MODE_256_COLOURS.
    const int32_t precision = image->get32(Attr::dataPrecision);
    const int64_t bands = image->get(Attr::bDimension);
    switch (format) {
    case code::kFormatGIF:
        if (precision == 1) return CMI_MODE_BITMAP;
        if (precision >= 2 && precision <= 4) return CMI_MODE_16_COLOURS;
        if (precision >= 5 && precision <= 8) return CMI_MODE_256_COLOURS;
        return -1;
    case code::kFormatSIA: return precision == 1 ? CMI_MODE_BITMAP : -1;
    case code::kFormatJPEG:
        if (precision == 8 && bands == 3) return CMI_MODE_RGB;
        if (precision == 8 && bands == 1) return CMI_MODE_GRAYSCALE;
        return -1;
    case code::kFormatPCX:
        if (precision == 1) return CMI_MODE_BITMAP;
        if (precision == 4) return CMI_MODE_16_COLOURS;
        if (precision == 8 && bands == 1) return CMI_MODE_256_COLOURS;
        if (precision == 8 && bands == 3) return CMI_MODE_RGB;
        return -1;
    case code::kFormatPNG:
        if (precision == 8 && (bands == 3 || bands == 4)) return CMI_MODE_RGB;
        if (precision == 1) return CMI_MODE_BITMAP;
        if (precision == 2 || precision == 4) return CMI_MODE_16_COLOURS;
        if (precision == 8 && (bands == 1 || bands == 2)) return CMI_MODE_256_COLOURS;
        return -1;
    default:  // TIFF and BMP
        if (precision == 8 && bands == 3) return CMI_MODE_RGB;
        if (precision == 1) return CMI_MODE_BITMAP;
        if (precision == 4) return CMI_MODE_16_COLOURS;
        if (precision == 8 && bands == 1) return CMI_MODE_256_COLOURS;
        return -1;
    }
}

// Fills the value list for image `index` of a parsed image.  Returns 0 or
// -100 when a value cannot be expressed.
int32_t fillValues(int32_t format, const DataObject *image, CmiAttribute *values, int32_t count, int32_t index) {
    // Each entry is an array of int32 words at the caller's address, and index selects this
    // image's word. Unknown names, and names tied to another format, are skipped and their words
    // left alone.
    for (int32_t i = 0; i < count; ++i) {
        const char *name = values[i].name;
        auto *word = reinterpret_cast<int32_t *>(values[i].value);
        if (name == nullptr || word == nullptr) continue;
        word += index;
        if (std::strcmp(name, "compression") == 0) {
            bool answered;
            int32_t value = externalCompression(format, image->get32(Attr::compression), &answered);
            if (!answered) continue;
            // A value of -1 from a format that answers "compression" refuses the whole inquiry
            // with -100. Entries before it keep the values already written.
            if (value < 0) return kRefusedArgument;
            *word = value;
        } else if (std::strcmp(name, "xDimension") == 0) {
            *word = image->get32(Attr::xDimension);
        } else if (std::strcmp(name, "yDimension") == 0) {
            *word = image->get32(Attr::yDimension);
        } else if (std::strcmp(name, "colorMode") == 0) {
            int32_t mode = colourMode(format, image);
            if (mode < 0) return kRefusedArgument;
            *word = mode;
        } else if (std::strcmp(name, "photometricInterpretation") == 0) {
            *word = CMI_PHOTOMETRIC_ANSWER;
        } else if (std::strcmp(name, "predictor") == 0 && format == code::kFormatTIFF) {
            *word = image->get32(Attr::eolState);
        } else if (std::strcmp(name, "interlaced") == 0 &&
                   (format == code::kFormatGIF || format == code::kFormatPNG)) {
            *word = formatWord(image, "interlacedImage") != 0 ? (format == code::kFormatPNG ? 1 : static_cast<int32_t>(formatWord(image, "interlacedImage"))) : 0;
        } else if ((std::strcmp(name, "transparency") == 0 || std::strcmp(name, "transparencyPaletteIndex") == 0) &&
                   format == code::kFormatGIF) {
            *word = static_cast<int32_t>(formatWord(image, name));
        }
    }
    return kOk;
}

// Detection runs in a fresh environment. A format that is detected but has no interface code, such
// as a packed DIB or a DIB header, is reported as -100 rather than returned.
int32_t inquireFormat(const Input &input, int32_t *status) {
    CallEnvironment call(status);
    if (!call.ok()) return 0;
    Environment *env = call.get();
    int32_t internal = input.inMemory() ? detectMemoryFormat(env, input.address, input.size)
                                        : detectFileFormat(env, input.fileName);
    int32_t result = 0;
    // internal 0 means detection failed, and its reason is taken from the environment. For
    // example, a memory image shorter than 10 bytes reports 8.
    if (internal == 0) {
        *status = lastError(env);
    } else if ((result = toExternalFormat(internal)) == 0) {
        *status = kRefusedArgument;  // a format without an external code
    }
    // A close failure has already replaced *status, so the result is dropped. Otherwise 0 comes
    // back whenever the status is not 0.
    if (call.close() != kOk) return 0;
    return *status == kOk ? result : 0;
}

int32_t inquireImageNumber(const Input &input, int32_t format, int32_t *status) {
    // GIF answers 1 without opening an environment or looking at the input, so a null name or
    // address passes. Formats other than GIF and TIFF get -100.
    if (format == CMI_FORMAT_GIF) return 1;
    if (format != CMI_FORMAT_TIFF) {
        *status = kRefusedArgument;
        return 0;
    }
    CallEnvironment call(status);
    if (!call.ok()) return 0;
    Environment *env = call.get();
    int32_t pages = input.inMemory() ? countTiffPagesInMemory(env, input.address, input.size)
                                     : countTiffPages(env, input.fileName);
    // The counter returns 0 on failure and records the reason, so the status takes that reason and
    // 0 is returned.
    if (pages == 0) *status = lastError(env);
    if (call.close() != kOk) return 0;
    return pages;
}

// The page count comes from the file or the memory image, whichever the input names. n =
// min(imageCount, pages), so asking 4 pages of a 2-page file fills words 0 and 1 only.
int32_t inquireTiffValues(Environment *env, const Input &input, int32_t imageCount, int32_t firstImage,
                          CmiAttribute *values, int32_t valueCount) {
    int32_t pages = input.inMemory() ? countTiffPagesInMemory(env, input.address, input.size)
                                     : countTiffPages(env, input.fileName);
    if (pages == 0) return lastError(env);
    int32_t n = std::min(imageCount, pages);
    // xMatchPoint = firstImage makes entry 0 of the composite hold page firstImage.
    const CmiAttribute compositeList[] = {
        {"entries", n}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}, {"xMatchPoint", firstImage}};
    DataObject *composite = createObject(env, "oComposite", ObjectClass::CompositeIDArray, nullptr, compositeList);
    if (composite == nullptr) return lastError(env);
    for (int32_t i = 0; i < n; ++i) {
        const CmiAttribute imageList[] = {{"repository", code::kWorkSpace}};
        DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
        if (image == nullptr) return lastError(env);
        if (int code = compositeSet(env, image, composite, i)) return code;
    }
    // The parse reads headers only, so an inquiry never reads samples.
    if (int code = parseInput(env, input, composite, code::kFormatTIFF, code::kParseHeaderOnly)) return code;
    for (int32_t i = 0; i < n; ++i) {
        DataObject *image;
        if (int code = compositeGet(env, composite, i, &image)) return code;
        if (image == nullptr) return fail(env, kInvalidInstance);
        if (int32_t code = fillValues(code::kFormatTIFF, image, values, valueCount, i)) return code;
    }
    return kOk;
}

int32_t inquireValues(const Input &input, int32_t imageCount, int32_t firstImage, int32_t format,
                      CmiAttribute *values, int32_t valueCount, int32_t *status) {
    // Arguments are checked before any environment exists. An unknown format, a negative
    // valueCount, a null list with entries, or, for TIFF and GIF, an imageCount below 1 or a
    // negative firstImage all give -100. The status is also the return value.
    const int32_t internal = toInternalFormat(format);
    if (internal == 0 || valueCount < 0 || (values == nullptr && valueCount > 0) ||
        ((format == CMI_FORMAT_TIFF || format == CMI_FORMAT_GIF) && (imageCount < 1 || firstImage < 0))) {
        *status = kRefusedArgument;
        return *status;
    }
    CallEnvironment call(status);
    if (!call.ok()) return *status;
    Environment *env = call.get();
    // Only TIFF goes page by page. GIF is checked for imageCount above but still answers its one
    // image into word 0.
    if (internal == code::kFormatTIFF) {
        *status = inquireTiffValues(env, input, imageCount, firstImage, values, valueCount);
    } else {
        DataObject *image = createObject(env, "oImage", ObjectClass::GenericImage, nullptr);
        int code = image == nullptr ? lastError(env) : parseInput(env, input, image, internal, code::kParseHeaderOnly);
        *status = code != kOk ? code : fillValues(internal, image, values, valueCount, 0);
    }
    // Under this module's rule, a close error replaces *status, and *status is what the function
    // returns.
    call.close();
    return *status;
}

// A bitmap file whose packed DIB is the file minus its file header, byte for
// byte: the 40-byte header, a palette of the size the header implies, and
// the pixels right behind it.
bool isCanonicalBitmap(const BmpHeader &h) {
    // A bitmap qualifies only if it has a 40-byte information header, no compression, bottom-up
    // rows and a depth of 1, 4, 8 or 24. For example, an 8-bit file with coloursUsed 0 must have
    // its pixels start at kFileHeaderSize + 40 + 1024.
    if (h.headerSize != kInfoHeaderSize || h.compression != 0 || h.topDown) return false;
    if (h.depth != 1 && h.depth != 4 && h.depth != 8 && h.depth != 24) return false;
    // At depth 24 the palette is coloursUsed entries as given. At depth 1, 4 or 8, more than
    // 2^depth entries refuses the file, and 0 means the full 2^depth.
    uint64_t entries = h.coloursUsed;
    if (h.depth <= 8) {
        if (entries > (1u << h.depth)) return false;
        if (entries == 0) entries = 1u << h.depth;
    }
    // Any gap or overlap between the palette and the pixels fails this test, because the DIB is
    // copied as one run starting behind the file header.
    return h.dataOffset == kFileHeaderSize + kInfoHeaderSize + entries * 4;
}

// Reads the headers of the bitmap in `data`, checked against its bytes.
int bitmapHeader(Environment *env, const uint8_t *data, uint64_t size, BmpHeader *h) {
    // Fewer bytes than a file header is a syntax error, raised before any object exists.
    if (size < kFileHeaderSize) return fail(env, kSyntaxError);
    // The bytes are wrapped as an object over the caller's memory and read through a data access.
    // The header parser therefore reads them the same way whether they came from a file or from
    // memory.
    const CmiAttribute fileList[] = {
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(data)},
        {"size", static_cast<intptr_t>(size)},
    };
    DataObject *file = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, fileList);
    if (file == nullptr) return lastError(env);
    markInited(file, true);
    DataAccess *in;
    int code = openAccess(env, file, AccessMode::Read, 0, {}, &in);
    if (code == kOk) {
        code = parseBmpHeader(in, code::kFormatBMP, h);
        closeAccess(env, in);
    }
    // The wrapper is destroyed whatever the parse gave. The parse code is returned, not the
    // destroy result.
    destroyObject(env, file);
    return code;
}

// A new unlocked block of `bytes` bytes that `fill` writes completely.
template <class Fill>
int newBitmapBlock(Environment *env, uint64_t bytes, HGLOBAL *out, Fill &&fill) {
    // Every byte is written below, so the block is not cleared first.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes));
    // Allocation and lock failures are both reported as system errors. A failed fill frees the
    // block, so *out is only ever set to a block that was filled without error. The block comes
    // back unlocked, so it must be locked again to reach its bytes.
    if (block == nullptr) return fail(env, kSystemError);
    auto *target = static_cast<uint8_t *>(GlobalLock(block));
    int code = target == nullptr ? fail(env, kSystemError) : fill(target);
    GlobalUnlock(block);
    if (code != kOk) {
        GlobalFree(block);
        return code;
    }
    *out = block;
    return kOk;
}

// The largest header and palette a bitmap file can have in front of
// pixels that are copied unchanged.
constexpr uint64_t kCanonicalPrefix = kFileHeaderSize + kInfoHeaderSize + 256 * 4;

// Reads a bitmap file whose packed DIB is the file minus its file header
// straight into the returned block; other files are read whole and go the
// general way.
int readBitmapFile(Environment *env, const char *fileName, int32_t repository, HGLOBAL *out);

// The header chooses one of three ways. A canonical bitmap is copied straight into the block.
// Uncompressed or bit-field 16- and 32-bit pixels are converted into a 24-bit DIB. Everything else
// is read through an image object and turned into a DIB by imageToDib.
int readBitmapBmp(Environment *env, const uint8_t *data, uint64_t size, int32_t repository, HGLOBAL *out) {
    *out = nullptr;
    BmpHeader h;
    if (int code = bitmapHeader(env, data, size, &h)) return code;
    // The pixel limit is checked on absolute sizes, because a negative height marks top-down rows.
    if (exceedsPixelLimit(static_cast<uint64_t>(std::llabs(h.width)), static_cast<uint64_t>(std::llabs(h.height)))) {
        return fail(env, kPixelLimit);
    }
    // complete means the data offset plus the pixel bytes fit in the buffer. The first two ways
    // require it, while the general way leaves that judgement to the reader.
    const bool complete = h.dataOffset + h.pixelBytes <= size;

    if (isCanonicalBitmap(h)) {
        if (!complete) return fail(env, kInsufficientSize);
        // The block holds the file without its file header: the information header, the palette
        // and the pixels. Its size is dataOffset - kFileHeaderSize + pixelBytes.
        const uint64_t bytes = h.dataOffset - kFileHeaderSize + h.pixelBytes;
        return newBitmapBlock(env, bytes, out, [&](uint8_t *target) {
            std::memcpy(target, data + kFileHeaderSize, static_cast<size_t>(bytes));
            return kOk;
        });
    }

    // Compression 3 is bit fields. Only depths 16 and 32 take this way, and any other depth with
    // compression 3 goes the general way.
    if ((h.compression == 0 || h.compression == 3) && (h.depth == 16 || h.depth == 32)) {
        // Converted row by row (bit fields scaled, top-down rows turned)
        // straight into the pixel area of a 24-bit DIB.
        if (!complete) return fail(env, kInsufficientSize);
        // The new DIB's rows are 24-bit rows padded to bmpRowLength. The pixel object sees each
        // row as rowBytes bytes of one sample each, with h.height rows.
        const uint64_t rowBytes = bmpRowLength(24, static_cast<uint64_t>(h.width));
        const uint64_t pixels = rowBytes * static_cast<uint64_t>(h.height);
        // Header and pixels together must fit 32-bit sizes, so a larger result is refused before
        // anything is allocated.
        if (kInfoHeaderSize + pixels > UINT32_MAX) return fail(env, kExceedImplementation);
        return newBitmapBlock(env, kInfoHeaderSize + pixels, out, [&](uint8_t *target) {
            // The pixel area behind the header is wrapped as a memory image in DIB row order. The
            // BMP reader's samples-only pass therefore writes the converted rows straight into the
            // block.
            const CmiAttribute pixelList[] = {
                {"repository", code::kApplicationAddressSpace},
                {"applicationAddressSpace", reinterpret_cast<intptr_t>(target + kInfoHeaderSize)},
                {"size", static_cast<intptr_t>(pixels)},
                {"xDimension", static_cast<intptr_t>(rowBytes)},
                {"yDimension", h.height},
                {"dataType", code::kNonnegativeInteger},
                {"pixelInterpretation", code::kDibRowOrder},
            };
            DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, pixelList);
            if (image == nullptr) return lastError(env);
            const CmiAttribute source[] = {
                {"applicationAddressSpace", reinterpret_cast<intptr_t>(data)},
                {"size", static_cast<intptr_t>(size)},
            };
            // This pass reads samples only. The target's shape comes from the list above, and the
            // file is read from the caller's bytes.
            if (int code = parseImage(env, nullptr, image, code::kFormatBMP, code::kParseSamplesOnly, source)) {
                return code;
            }
            // The information header in front of the pixels.
            const CmiAttribute headerList[] = {
                {"xDimension", h.width}, {"yDimension", h.height}, {"bDimension", 3},
                {"dataType", code::kNonnegativeInteger}, {"repository", code::kWorkSpace}};
            // A workspace image with the file's width and height and 3 bands describes the
            // picture. Writing it as kFormatDIBHeader fills the first kInfoHeaderSize bytes of the
            // block, in front of the pixels.
            DataObject *shape = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, headerList);
            if (shape == nullptr) return lastError(env);
            const CmiAttribute where[] = {
                {"applicationAddressSpace", reinterpret_cast<intptr_t>(target)},
                {"size", static_cast<intptr_t>(kInfoHeaderSize)},
            };
            return generateImage(env, shape, nullptr, code::kFormatDIBHeader, where);
        });
    }

    // Everything else (other header kinds, gaps before the pixels, coded
    // pixels) goes through an image object.
    DataObject *lut = createObject(env, "oLUT", ObjectClass::LookupTable, nullptr);
    if (lut == nullptr) return lastError(env);
    const CmiAttribute imageList[] = {{"repository", repository}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *image = createObject(env, "oImage", ObjectClass::GenericImage, nullptr, imageList);
    if (image == nullptr) return lastError(env);
    if (int read = readImageFromMemory(env, data, size, image, code::kFormatBMP, {})) return read;
    return imageToDib(env, image, out);
}

// At first only a prefix of at most kCanonicalPrefix bytes is read. A canonical bitmap whose
// palette ends inside that prefix has its pixels read from the file straight into the block. Any
// other file is loaded whole and handed to readBitmapBmp.
int readBitmapFile(Environment *env, const char *fileName, int32_t repository, HGLOBAL *out) {
    *out = nullptr;
    platform::File file;
    if (!file.open(fileName, platform::FileMode::Read)) return fail(env, kFileOpenFailure);
    const int64_t size = file.size();
    if (size < 0) return fail(env, kSystemError);
    // The buffer is large enough for a file header, a 40-byte header and a 256-entry palette,
    // which is the largest canonical front part.
    uint8_t prefix[kCanonicalPrefix];
    const int64_t got = file.readAt(0, prefix, static_cast<size_t>(std::min<int64_t>(size, sizeof prefix)));
    if (got < 0) return fail(env, kSystemError);
    BmpHeader h;
    // bitmapHeader may fail on the prefix merely because it is short. That failure only sends the
    // file the general way, and its error is cleared below.
    if (bitmapHeader(env, prefix, static_cast<uint64_t>(got), &h) == kOk && isCanonicalBitmap(h) &&
        h.dataOffset <= static_cast<uint64_t>(got)) {
        env->lastError = kOk;
        if (exceedsPixelLimit(static_cast<uint64_t>(std::llabs(h.width)), static_cast<uint64_t>(std::llabs(h.height)))) {
            return fail(env, kPixelLimit);
        }
        // The file's real size, not the prefix, decides whether all the pixels are present.
        if (h.dataOffset + h.pixelBytes > static_cast<uint64_t>(size)) return fail(env, kInsufficientSize);
        const uint64_t headerBytes = h.dataOffset - kFileHeaderSize;
        return newBitmapBlock(env, headerBytes + h.pixelBytes, out, [&](uint8_t *target) {
            std::memcpy(target, prefix + kFileHeaderSize, static_cast<size_t>(headerBytes));
            // A short read is reported as insufficient size, which is distinct from a read error.
            int64_t n = file.readAt(h.dataOffset, target + headerBytes, static_cast<size_t>(h.pixelBytes));
            if (n < 0) return fail(env, kSystemError);
            return static_cast<uint64_t>(n) == h.pixelBytes ? kOk : fail(env, kInsufficientSize);
        });
    }
    // The error left by a failed prefix parse is cleared so that it is not reported.
    env->lastError = kOk;
    // The file is closed before loadFile opens it again by name.
    file.close();
    void *whole;
    const uint8_t *data;
    uint64_t length;
    if (int code = loadFile(env, fileName, &whole, &data, &length)) return code;
    int code = readBitmapBmp(env, data, length, repository, out);
    // The loaded bytes are released once readBitmapBmp has finished, whatever it returned.
    releaseFile(whole);
    return code;
}

// Pages of a TIFF file as bitmaps: reads min(count, pages) pages from
// `first` on and stores one bitmap per page.
int readBitmapsTiff(Environment *env, const Input &input, HGLOBAL *handles, int32_t count, int32_t first,
                    int32_t repository, int32_t *stored) {
    *stored = 0;
    // Each handle up to n is cleared before reading, so a failure partway leaves nulls behind the
    // stored handles. readAndParse frees the first *stored handles.
    const int32_t pages = input.inMemory() ? countTiffPagesInMemory(env, input.address, input.size)
                                           : countTiffPages(env, input.fileName);
    if (pages == 0) return lastError(env);
    const int32_t n = std::min(count, pages);
    for (int32_t i = 0; i < n; ++i) handles[i] = nullptr;
    DataObject *composite;
    if (int code = emptyPages(env, n, first, repository, &composite)) return code;
    if (int code = readInput(env, input, composite, code::kFormatTIFF)) return code;
    // The loop runs over the composite's xDimension as the read leaves it, not over n.
    for (int32_t i = 0; i < composite->get(Attr::xDimension); ++i) {
        DataObject *image;
        if (int code = compositeGet(env, composite, i, &image)) return code;
        if (image == nullptr) return fail(env, kInvalidInstance);
        const intptr_t photometric = formatWord(image, "photometricInterpretation");
        // Four-band and separated pages are refused as syntax errors, and no bitmap is built for
        // them.
        if (image->get(Attr::bDimension) == 4 || photometric == code::kSeparated) return fail(env, kSyntaxError);
        // One-band min-is-white and min-is-black pages get a grey palette before conversion. For
        // min-is-white the second argument is true, so 0 maps to white.
        if (image->get(Attr::bDimension) == 1 &&
            (photometric == code::kMinIsWhite || photometric == code::kMinIsBlack)) {
            if (int code = setGreyPalette(env, image, photometric == code::kMinIsWhite)) return code;
        }
        // stored counts the converted pages. A failure on the third page leaves 2 handles, which
        // readAndParse frees.
        if (int code = imageToDib(env, image, &handles[i])) return code;
        ++*stored;
    }
    return kOk;
}

// Reads one image of a format read through an image object.
int readBitmapGeneral(Environment *env, const Input &input, int32_t format, int32_t repository, HGLOBAL *out) {
    // PNG and JPEG decode straight into the bitmap block; ORVO_FORCE_DECODE
    // (set to anything but "0") sends JPEG through an image object instead,
    // so that tests can compare the two.
    const char *force = std::getenv("ORVO_FORCE_DECODE");
    const bool direct = format == code::kFormatPNG ||
                        (format == code::kFormatJPEG && (force == nullptr || std::strcmp(force, "0") == 0));
    if (direct) {
        // Both direct readers take bytes, so a named file is loaded whole first. Its bytes are
        // released after the reader finishes, whatever it returned.
        auto read = format == code::kFormatPNG ? readPngBitmap : readJpegBitmap;
        if (input.inMemory()) return read(env, input.address, input.size, repository, out);
        void *handle;
        const uint8_t *data;
        uint64_t size;
        if (int code = loadFile(env, input.fileName, &handle, &data, &size)) return code;
        int code = read(env, data, size, repository, out);
        releaseFile(handle);
        return code;
    }
    // JPEG is read with a null lut. Every other format gets a 3-band table.
    DataObject *lut = nullptr;
    if (format != code::kFormatJPEG) {
        const CmiAttribute lutList[] = {{"bDimension", 3}};
        lut = createObject(env, "oLUT", ObjectClass::LookupTable, nullptr, lutList);
        if (lut == nullptr) return lastError(env);
    }
    const CmiAttribute imageList[] = {{"repository", repository}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *image = createObject(env, "oImage", ObjectClass::GenericImage, nullptr, imageList);
    if (image == nullptr) return lastError(env);
    if (int code = readInput(env, input, image, format)) return code;
    if (format == code::kFormatSIA) {
        if (int code = setGreyPalette(env, image, true)) return code;  // 0 white, 1 black
    }
    return imageToDib(env, image, out);
}

// Arguments are refused before any environment is opened. handles must hold at least imageCount
// entries for TIFF and one entry otherwise.
int32_t readAndParse(const Input &input, HGLOBAL *handles, int32_t imageCount, int32_t format, int32_t firstImage,
                     const CmiAttribute *attrs, int32_t count, int32_t *status) {
    const int32_t internal = toInternalFormat(format);
    if (internal == 0 || handles == nullptr || imageCount < 1 || firstImage < 0 || count < 0) {
        *status = kRefusedArgument;
        return 0;
    }
    CallEnvironment call(status);
    if (!call.ok()) return 0;
    Environment *env = call.get();
    const int32_t repository = workingRepository(attrs, count);
    int32_t stored = 0;
    int code = kOk;
    // The PNG options are checked inside the environment. A pass outside 1 to 7 refuses the call
    // with -100 and reads nothing.
    if (internal == code::kFormatPNG && !applyPngOptions(env, attrs, count)) {
        code = kRefusedArgument;
    } else if (internal == code::kFormatBMP) {
        handles[0] = nullptr;
        if (input.inMemory()) {
            code = readBitmapBmp(env, input.address, input.size, repository, &handles[0]);
        } else {
            code = readBitmapFile(env, input.fileName, repository, &handles[0]);
        }
        stored = code == kOk ? 1 : 0;
    } else if (internal == code::kFormatTIFF) {
        code = readBitmapsTiff(env, input, handles, imageCount, firstImage, repository, &stored);
    } else if (firstImage == 0 || internal == code::kFormatGIF) {
        handles[0] = nullptr;
        code = readBitmapGeneral(env, input, internal, repository, &handles[0]);
        stored = code == kOk ? 1 : 0;
    } else {
        code = kRefusedArgument;
    }
    // A close error also sets *status. So after either a read failure or a close failure, every
    // stored handle is freed and nulled, and the caller gets all bitmaps or none.
    if (code != kOk) *status = code;
    if (call.close() != kOk || *status != kOk) {
        for (int32_t i = 0; i < stored; ++i) {
            GlobalFree(handles[i]);
            handles[i] = nullptr;
        }
        return 0;
    }
    // The result is the number of bitmaps stored: 1 for single-image formats, and up to
    // min(imageCount, pages) for TIFF.
    return stored;
}

// Negative sizes become 0. The exported functions refuse them first, except the image-number
// inquiry for formats other than TIFF.
Input memoryInput(const void *address, int32_t size) {
    Input input;
    input.address = static_cast<const uint8_t *>(address);
    input.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    return input;
}

Input fileInput(const char *fileName) {
    Input input;
    input.fileName = fileName;
    return input;
}

}  // namespace
}  // namespace orvo

using namespace orvo;

extern "C" {

// A null name or a negative count gives -100 before any environment is opened. attrs is not read.
int32_t CmiInquireFileFormat(const char *fileName, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (fileName == nullptr || count < 0) {
            *st = kRefusedArgument;
            return 0;
        }
        return inquireFormat(fileInput(fileName), st);
    });
}

int32_t CmiInquireAddressSpaceFormat(const void *address, int32_t size, const CmiAttribute *attrs, int32_t count,
                                     int32_t *status) {
    // attrs is not consulted. A size of 0 is allowed and goes on to detection, which reports 8 for
    // images shorter than 10 bytes.
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (address == nullptr || size < 0 || count < 0) {
            *st = kRefusedArgument;
            return 0;
        }
        return inquireFormat(memoryInput(address, size), st);
    });
}

int32_t CmiInquireImageNumber(const char *fileName, int32_t format, const CmiAttribute *attrs, int32_t count,
                              int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        // Only TIFF needs the name. GIF answers 1 and other formats answer -100 without it.
        if (format == CMI_FORMAT_TIFF && fileName == nullptr) {
            *st = kRefusedArgument;
            return 0;
        }
        return inquireImageNumber(fileInput(fileName), format, st);
    });
}

int32_t CmiInquireImageNumberAddressSpace(const void *address, int32_t format, int32_t size,
                                          const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (format == CMI_FORMAT_TIFF && (address == nullptr || size < 0)) {
            *st = kRefusedArgument;
            return 0;
        }
        return inquireImageNumber(memoryInput(address, size), format, st);
    });
}

int32_t CmiInquireValues(const char *fileName, int32_t imageCount, int32_t firstImage, int32_t format,
                         CmiAttribute *values, int32_t valueCount, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        // The status is also the return value, so -100 comes back both ways.
        if (fileName == nullptr) return *st = kRefusedArgument;
        return inquireValues(fileInput(fileName), imageCount, firstImage, format, values, valueCount, st);
    });
}

int32_t CmiInquireValuesAddressSpace(const void *address, int32_t imageCount, int32_t firstImage, int32_t format,
                                     int32_t size, CmiAttribute *values, int32_t valueCount, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (address == nullptr || size < 0) return *st = kRefusedArgument;
        return inquireValues(memoryInput(address, size), imageCount, firstImage, format, values, valueCount, st);
    });
}

int32_t CmiReadAndParse(const char *fileName, HGLOBAL *handles, int32_t imageCount, int32_t format,
                        int32_t firstImage, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    // imageCount, firstImage and the handle array are checked later, in readAndParse.
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (fileName == nullptr) {
            *st = kRefusedArgument;
            return 0;
        }
        return readAndParse(fileInput(fileName), handles, imageCount, format, firstImage, attrs, count, st);
    });
}

int32_t CmiImportAndParse(const void *address, HGLOBAL *handles, int32_t imageCount, int32_t format,
                          int32_t firstImage, int32_t size, const CmiAttribute *attrs, int32_t count,
                          int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        // size is an int32, so a memory image can be at most 2^31 - 1 bytes.
        if (address == nullptr || size < 0) {
            *st = kRefusedArgument;
            return 0;
        }
        return readAndParse(memoryInput(address, size), handles, imageCount, format, firstImage, attrs, count, st);
    });
}

}  // extern "C"
