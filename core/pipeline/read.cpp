// Reading images as packed bitmaps: BMP files through their own fast paths
// (bitmap_files.h), PNG and JPEG decoded straight into the bitmap block, TIFF
// pages, GIF, PCX and SIA through image objects turned into bitmaps.
#include "core/pipeline/read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/formats/jpeg.h"
#include "core/formats/png.h"
#include "core/formats/pnm.h"
#include "core/pipeline/bitmap_files.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/packed_bitmaps.h"

namespace orvo {

// A source in memory reaches parseImage with no file name and its address and size as attributes;
// a named file reaches it by name with no attributes. inMemory looks only at the address, so a
// non-null address with size 0 still goes the memory way.
int parseSource(Environment *env, const ImageSource &source, DataObject *destination, int32_t format,
                int32_t mode) {
    if (source.inMemory()) {
        const CmiAttribute list[] = {
            {"applicationAddressSpace", reinterpret_cast<intptr_t>(source.address)},
            {"size", static_cast<intptr_t>(source.size)},
        };
        return parseImage(env, nullptr, destination, format, mode, list);
    }
    return parseImage(env, source.fileName, destination, format, mode, {});
}

// Both ways end in the read pipeline: readImage loads the named file whole and hands its bytes to
// readImageFromMemory.
int readSource(Environment *env, const ImageSource &source, DataObject *destination, int32_t format) {
    if (source.inMemory()) return readImageFromMemory(env, source.address, source.size, destination, format, {});
    return readImage(env, source.fileName, destination, format, {});
}

// Counts the TIFF directories of the source; either way a failure shows as 0.
int32_t countSourcePages(Environment *env, const ImageSource &source) {
    return source.inMemory() ? countTiffPagesInMemory(env, source.address, source.size)
                             : countTiffPages(env, source.fileName);
}

namespace {

// Pages of a TIFF file as bitmaps: reads min(count, pages) pages from
// `first` on and stores one bitmap per page.
int readBitmapsTiff(Environment *env, const ImageSource &source, HGLOBAL *handles, int32_t count, int32_t first,
                    int32_t repository, int32_t *stored) {
    *stored = 0;
    const int32_t pages = countSourcePages(env, source);
    // A count of 0 is taken as failure and the error already recorded is returned; no handle has
    // been touched yet.
    if (pages == 0) return lastError(env);
    // Never more pages than the file holds: asking for 5 of a 3-page file reads 3.
    const int32_t n = std::min(count, pages);
    // Handles are cleared first so that slots a failure leaves unfilled read as null.
    for (int32_t i = 0; i < n; ++i) handles[i] = nullptr;
    DataObject *composite;
    // Builds a composite of n image objects, each with a three-band LUT and the caller's
    // repository, whose xMatchPoint `first` is the directory the page read starts from.
    if (int code = emptyPages(env, n, first, repository, &composite)) return code;
    if (int code = readSource(env, source, composite, code::kFormatTIFF)) return code;
    // Runs over the composite's xDimension as the read leaves it, not over n.
    for (int32_t i = 0; i < composite->get(Attr::xDimension); ++i) {
        DataObject *image;
        if (int code = compositeGet(env, composite, i, &image)) return code;
        if (image == nullptr) return fail(env, kInvalidInstance);
        const intptr_t photometric = formatWord(image, "photometricInterpretation");
        // Four-band or separated images are refused before a bitmap is made for them; blocks
        // already made for earlier pages stay in handles and are counted in *stored.
        if (image->get(Attr::bDimension) == 4 || photometric == code::kSeparated) return fail(env, kSyntaxError);
        // One-band min-is-white or min-is-black pages get a grey palette, with 0 as white when the
        // page is min-is-white.
        if (image->get(Attr::bDimension) == 1 &&
            (photometric == code::kMinIsWhite || photometric == code::kMinIsBlack)) {
            if (int code = setGreyPalette(env, image, photometric == code::kMinIsWhite)) return code;
        }
        if (int code = imageToDib(env, image, &handles[i])) return code;
        ++*stored;
    }
    return kOk;
}

// Reads one image of a format read through an image object.
int readBitmapGeneral(Environment *env, const ImageSource &source, int32_t format, int32_t repository, HGLOBAL *out,
                      int32_t scaleDenominator) {
    // PNG and JPEG decode straight into the bitmap block; ORVO_FORCE_DECODE
    // (set to anything but "0") sends JPEG through an image object instead,
    // so that tests can compare the two.  Reduced JPEG reads always go
    // straight into the block.
    const char *force = std::getenv("ORVO_FORCE_DECODE");
    const bool netpbm = format == code::kFormatPBM || format == code::kFormatPGM || format == code::kFormatPPM;
    // With ORVO_FORCE_DECODE set to 1, a JPEG read at scale 2 still goes straight into the block,
    // while one at scale 1 goes through an image object.
    const bool direct = format == code::kFormatPNG || netpbm ||
                        (format == code::kFormatJPEG &&
                         (force == nullptr || std::strcmp(force, "0") == 0 || scaleDenominator > 1));
    if (direct) {
        auto read = [&](const uint8_t *data, uint64_t size) {
            if (netpbm) {
                // Compared only after a successful read: asking for PGM and getting a P6 file
                // decodes it as 24 bits, then frees that block and refuses it.
                const int code = readPnmBitmap(env, data, size, out);
                // A file of another netpbm kind than the caller named.
                if (code == kOk && pnmFormatOf(data, size) != format) {
                    GlobalFree(*out);
                    *out = nullptr;
                    return fail(env, kSyntaxError);
                }
                return code;
            }
            return format == code::kFormatPNG ? readPngBitmap(env, data, size, repository, out)
                                              : readJpegBitmap(env, data, size, repository, out, scaleDenominator);
        };
        if (source.inMemory()) return read(source.address, source.size);
        void *handle;
        const uint8_t *data;
        uint64_t size;
        // The loaded file is released after the read whatever its result.
        if (int code = loadFile(env, source.fileName, &handle, &data, &size)) return code;
        int code = read(data, size);
        releaseFile(handle);
        return code;
    }
    DataObject *lut = nullptr;
    // Formats other than JPEG read into an image object with a three-band LUT attached; a JPEG
    // image object has none.
    if (format != code::kFormatJPEG) {
        const CmiAttribute lutList[] = {{"bDimension", 3}};
        lut = createObject(env, "oLUT", ObjectClass::LookupTable, nullptr, lutList);
        if (lut == nullptr) return lastError(env);
    }
    const CmiAttribute imageList[] = {{"repository", repository}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *image = createObject(env, "oImage", ObjectClass::GenericImage, nullptr, imageList);
    if (image == nullptr) return lastError(env);
    if (int code = readSource(env, source, image, format)) return code;
    if (format == code::kFormatSIA) {
        if (int code = setGreyPalette(env, image, true)) return code;  // 0 white, 1 black
    }
    return imageToDib(env, image, out);
}

}  // namespace

int readBitmaps(Environment *env, const ImageSource &source, int32_t format, int32_t count, int32_t first,
                int32_t repository, HGLOBAL *handles, int32_t *stored, int32_t scaleDenominator) {
    *stored = 0;
    int code;
    if (format == code::kFormatBMP) {
        handles[0] = nullptr;
        if (source.inMemory()) {
            code = readBitmapBmp(env, source.address, source.size, repository, &handles[0]);
        } else {
            code = readBitmapFile(env, source.fileName, repository, &handles[0]);
        }
        *stored = code == kOk ? 1 : 0;
    } else if (format == code::kFormatTIFF) {
        code = readBitmapsTiff(env, source, handles, count, first, repository, stored);
    } else if (first == 0 || format == code::kFormatGIF) {
        // GIF is read whatever `first` is, and `first` is not passed on; other single-image
        // formats reach here only with first 0.
        handles[0] = nullptr;
        code = readBitmapGeneral(env, source, format, repository, &handles[0], scaleDenominator);
        *stored = code == kOk ? 1 : 0;
    } else {
        code = kRefusedArgument;
    }
    return code;
}

}  // namespace orvo
