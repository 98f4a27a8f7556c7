// File conversion: the general path reads every page into an image, the
// TIFF row copy (row_copy.h) takes the pages it can.  A conversion that
// spreads across pixels (dithering) over a rectangle smaller than the canvas
// goes onto a clean canvas, so that the fill stays unchanged.
#include "core/pipeline/convert.h"

#include <algorithm>
#include <cstring>

#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/formats/png.h"
#include "core/pipeline/bitmap_files.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/packed_bitmaps.h"
#include "core/pipeline/row_copy.h"
#include "core/process/colourmode.h"
#include "core/process/planes.h"
#include "orvo/orvocore.h"
#include "platform/file.h"

namespace orvo {

// Each source format gets its own fix-up. A TIFF page with four bands or separated samples is
// refused with a syntax error. A one-band TIFF in either min-is polarity gets a grey palette,
// inverted for min-is-white, and its photometric word is then rewritten. A JPEG page gets a grey
// palette when it has one band and loses its palette otherwise. SIA pages get the grey palette
// with the same flag that min-is-white TIFF passes, and PNG pages are handed to the PNG
// preparation. Every other format passes unchanged.
int adjustPage(Environment *env, DataObject *page, int32_t source) {
    const int64_t bands = page->get(Attr::bDimension);
    switch (source) {
    case code::kFormatTIFF: {
        const intptr_t photometric = formatWord(page, "photometricInterpretation");
        if (bands == 4 || photometric == code::kSeparated) return fail(env, kSyntaxError);
        if (bands == 1 && (photometric == code::kMinIsWhite || photometric == code::kMinIsBlack)) {
            if (int code = setGreyPalette(env, page, photometric == code::kMinIsWhite)) return code;
            // The palette is set first, and a failure there returns before the photometric word is
            // touched.
            return setAttribute(env, page, "photometricInterpretation", 157);
        }
        return kOk;
    }
    case code::kFormatJPEG: return bands == 1 ? setGreyPalette(env, page, false) : clearPalette(env, page);
    case code::kFormatSIA: return setGreyPalette(env, page, true);
    case code::kFormatPNG: return preparePngForBitmap(env, page);
    default: return kOk;
    }
}

namespace {

// A new image of the canvas size derived from `page`, filled with the
// levels when the rectangle does not cover it.  Bitmaps read with byte
// boundaries keep their rows a multiple of 8 wide.
int makeCanvas(Environment *env, DataObject *page, const ConvertOptions &c, DataObject **canvas) {
    *canvas = nullptr;
    // Padding applies only when the environment asks for byte boundaries and the page is boolean.
    // For example, a width of 13 is stored as 16 columns, and widthByteBoundary keeps 13 so that
    // trueWidth still reports the real width.
    const bool padded = envAttr(env, EnvAttr::byteBoundary) != 0 && page->get32(Attr::dataType) == code::kBoolean;
    const int64_t stored = padded ? (c.width + 7) / 8 * 8 : c.width;
    const CmiAttribute list[] = {{"xDimension", static_cast<intptr_t>(stored)},
                                 {"yDimension", static_cast<intptr_t>(c.height)},
                                 {"widthByteBoundary", padded ? static_cast<intptr_t>(c.width) : 0}};
    // The canvas is derived from the page, so it takes the page's other attributes; only the size
    // and boundary come from the list.
    DataObject *image = deriveImage(env, page, list);
    if (image == nullptr) return lastError(env);
    const Box &r = c.rectangle;
    // A fill is needed only when the rectangle leaves part of the canvas uncovered; a rectangle
    // that covers it all is overwritten entirely by the resize.
    if (r.x != 0 || r.y != 0 || r.width != c.width || r.height != c.height) {
        Planes planes;
        if (int code = planes.open(env, image, true)) return code;
        const int32_t precision = image->get32(Attr::dataPrecision);
        for (int64_t b = 0; b < planes.bands(); ++b) {
            // Only the first three bands have caller levels. A negative level, or any band past
            // the third, takes the environment's default fill level.
            int32_t level = b < 3 ? c.levels[b] : -1;
            if (level < 0) level = defaultFillLevel(env, image);
            uint8_t sample = static_cast<uint8_t>(level);
            // The level is reduced to the sample precision: at 1 bit any nonzero level becomes 1,
            // and at 4 bits only the low nibble is kept, so 200 becomes 8.
            if (precision == 1) sample = level != 0 ? 1 : 0;
            else if (precision == 4) sample = static_cast<uint8_t>(level & 15);
            // Padding columns of bitmap rows stay clear.
            for (int64_t y = 0; y < planes.height(); ++y) {
                std::memset(planes.row(b, y), sample, static_cast<size_t>(c.width));
            }
        }
        if (int code = planes.close()) return code;
    }
    *canvas = image;
    return kOk;
}

// This is the real width of a page. For boolean pages with a positive widthByteBoundary it is that
// boundary, so 13 rather than the 16 stored columns; every other page reports xDimension.
int64_t trueWidth(const DataObject *image) {
    const intptr_t bounded = image->get(Attr::widthByteBoundary);
    return bounded > 0 && image->get32(Attr::dataType) == code::kBoolean ? bounded : image->get(Attr::xDimension);
}

// Scales the whole page into the rectangle of a canvas; pages that already
// fill it pass unchanged.
int scalePage(Environment *env, DataObject *page, const ConvertOptions &c, DataObject **scaled) {
    const Box &r = c.rectangle;
    // The page is returned as it is only when its real size equals the canvas and the rectangle is
    // the whole canvas at the origin.
    if (trueWidth(page) == c.width && page->get(Attr::yDimension) == c.height && r.x == 0 && r.y == 0 &&
        r.width == c.width && r.height == c.height) {
        *scaled = page;
        return kOk;
    }
    DataObject *canvas;
    if (int code = makeCanvas(env, page, c, &canvas)) return code;
    // These settings are written into the environment before the resize and stay there after this
    // call returns.
    setEnvAttr(env, EnvAttr::interpolation, c.interpolation);
    setEnvAttr(env, EnvAttr::morphologicalOperation, c.morphology);
    // The source box uses the real width, so padding columns of a bitmap page are not scaled into
    // the rectangle.
    const Box whole{0, 0, trueWidth(page), page->get(Attr::yDimension)};
    if (int code = resizeImage(env, page, canvas, &whole, &r)) return code;
    *scaled = canvas;
    return kOk;
}

// Scaling into a canvas and colour-mode conversion of one page, in the
// order the options ask for.
int transformPage(Environment *env, DataObject *page, const ConvertOptions &c, std::span<const CmiAttribute> options,
                  DataObject **result) {
    // convertFile fills in any zero axis before the call, so this test only tells whether a canvas
    // was asked for at all.
    const bool scale = c.width != 0 || c.height != 0;
    DataObject *current = page;
    // A successful conversion replaces `current` with the converted object. A colour mode of 0
    // leaves it as it is.
    auto convert = [&]() -> int {
        if (c.colourMode == 0) return kOk;
        return convertColourMode(env, current, c.colourMode, options, &current);
    };
    // Operation 47 converts first and then scales; any other value scales first and then converts.
    if (c.operation == 47) {
        if (int code = convert()) return code;
        if (scale) {
            if (int code = scalePage(env, current, c, &current)) return code;
        }
    } else {
        if (scale) {
            if (int code = scalePage(env, current, c, &current)) return code;
        }
        if (int code = convert()) return code;
        const Box &r = c.rectangle;
        // This applies only when the page was scaled onto a partly filled canvas and also
        // converted, and the conversion gave a new object.
        if (scale && c.colourMode != 0 && current != page &&
            (r.x != 0 || r.y != 0 || r.width != c.width || r.height != c.height)) {
            // Conversions that spread across pixels (dithering) reach into
            // the fill: the rectangle goes onto a clean canvas.
            DataObject *fresh, *part;
            if (int code = makeCanvas(env, current, c, &fresh)) return code;
            // The rectangle is clipped to the canvas. For example, x=-10, y=5 and 50×50 on a 30×40
            // canvas gives x=0, y=5, width min(40,30)-0=30 and height min(55,40)-5=35.
            Box clipped{std::max<int64_t>(r.x, 0), std::max<int64_t>(r.y, 0), 0, 0};
            clipped.width = std::min<int64_t>(r.x + r.width, c.width) - clipped.x;
            clipped.height = std::min<int64_t>(r.y + r.height, c.height) - clipped.y;
            // A rectangle that lies wholly outside the canvas leaves the fresh canvas holding only
            // the fill.
            if (clipped.width > 0 && clipped.height > 0) {
                if (int code = extractRegion(env, current, clipped, &part)) return code;
                if (int code = pasteRegion(env, part, fresh, clipped.x, clipped.y)) return code;
            }
            current = fresh;
        }
    }
    *result = current;
    return kOk;
}

}  // namespace

// The fast paths run first: the stored-row TIFF copy, BMP to JPEG and Netpbm to JPEG. Each one
// that reports done ends the call. Otherwise the pages are read, adjusted, transformed and
// written.
int convertFile(Environment *env, const char *from, const char *to, int32_t source, int32_t target,
                const ConvertOptions &c, const WriteOptions &o, std::span<const CmiAttribute> options) {
    // The byte boundary is set in the environment, where makeCanvas reads it, and it stays set
    // after the conversion.
    if (c.colourMode == CMI_MODE_BITMAP && (source == code::kFormatTIFF || source == code::kFormatBMP) &&
        (target == code::kFormatTIFF || target == code::kFormatBMP)) {
        setEnvAttr(env, EnvAttr::byteBoundary, 256);
    }
    int32_t pages = 1;
    if (source == code::kFormatTIFF) {
        // A count of 0 means the count failed, and the environment's last error is returned. Only
        // the first c.entries pages are taken, and sources other than TIFF read one page.
        const int32_t inFile = countTiffPages(env, from);
        if (inFile == 0) return lastError(env);
        pages = std::min(c.entries, inFile);
    }
    // The stored rows are copied only when neither the size nor the colour mode changes and the
    // compression is none or PackBits. If the copy is not done, the general path follows.
    if (source == code::kFormatTIFF && target == code::kFormatTIFF && c.width == 0 && c.height == 0 &&
        c.colourMode == 0 && (o.compression == code::kNoCompression || o.compression == code::kPackBits) &&
        !storedRowsDisabled()) {
        bool done = false;
        if (int code = copyStoredPages(env, from, to, pages, c, o, &done)) return code;
        if (done) return kOk;
    }
    // convertBitmapToJpeg returns kOk with done false for files it does not take, so those fall
    // through to the general path.
    if (source == code::kFormatBMP && target == code::kFormatJPEG && c.width == 0 && c.height == 0 &&
        c.colourMode == 0 && c.index == 0) {
        bool done = false;
        if (int code = convertBitmapToJpeg(env, from, to, o, &done)) return code;
        if (done) return kOk;
    }
    // A file that cannot be mapped also falls through to the general path, since done stays false.
    if ((source == code::kFormatPGM || source == code::kFormatPPM) && target == code::kFormatJPEG && c.width == 0 &&
        c.height == 0 && c.colourMode == 0 && c.index == 0) {
        platform::MappedFile file;
        bool done = false;
        if (file.open(from)) {
            if (int code = writeJpegFromNetpbm(env, file.data(), file.size(), to, o, &done)) return code;
        }
        if (done) return kOk;
    }
    DataObject *composite;
    // The composite holds `pages` empty pages starting at c.index, and readImage fills them.
    if (int code = emptyPages(env, pages, c.index, o.repository, &composite)) return code;
    if (int code = readImage(env, from, composite, source, {})) return code;
    // The composite's xDimension is its page count.
    for (int32_t i = 0; i < composite->get(Attr::xDimension); ++i) {
        DataObject *page;
        if (int code = compositeGet(env, composite, i, &page)) return code;
        if (int code = adjustPage(env, page, source)) return code;
    }
    if (c.width != 0 || c.height != 0 || c.colourMode != 0) {
        // A canvas size of 0 on one axis keeps the page's size on it.
            for (int32_t i = 0; i < composite->get(Attr::xDimension); ++i) {
            DataObject *page, *done;
            if (int code = compositeGet(env, composite, i, &page)) return code;
            // Each page gets its own copy of the options, so a zero axis takes that page's own
            // size. A rectangle side of zero or less then spans the whole canvas. For example,
            // width 200 and height 0 on a 640×480 page give a 200×480 canvas and rectangle.
            ConvertOptions own = c;
            if (own.width != 0 || own.height != 0) {
                if (own.width == 0) own.width = trueWidth(page);
                if (own.height == 0) own.height = page->get(Attr::yDimension);
                if (own.rectangle.width <= 0) own.rectangle.width = own.width;
                if (own.rectangle.height <= 0) own.rectangle.height = own.height;
            }
            if (int code = transformPage(env, page, own, options, &done)) return code;
            // The composite entry is replaced only when scaling or conversion made a new object.
            if (done != page) {
                if (int code = compositeSet(env, done, composite, i)) return code;
            }
        }
    }
    return writePages(env, composite, to, target, o);
}

}  // namespace orvo
