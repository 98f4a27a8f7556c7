// Pages written as image files.  TIFF pages get their fields and, for fax
// codings, black as 1; GIF and PCX one-band pages without palette get grey
// levels; JPEG palette pages become grey or three-component pictures.
#include "core/pipeline/write_pages.h"

#include <vector>

#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/packed_bitmaps.h"
#include "core/process/colourmode.h"
#include "core/process/frame.h"
#include "core/process/point.h"

namespace orvo {
namespace {

// True only for a lookup table with at least one entry and at least three bands; a table with
// entries but fewer bands counts as no palette.
bool hasPalette(DataObject *image) {
    DataObject *lut = image->lutObject();
    return lut != nullptr && lut->get(Attr::xDimension) > 0 && lut->get(Attr::bDimension) >= 3;
}

// One-band images without palette are written as grey levels from black
// to white.
int giveGreyPalette(Environment *env, DataObject *image) {
    // Multi-band images and images that already carry a usable palette are left as they are and
    // succeed at once.
    if (image->get(Attr::bDimension) != 1 || hasPalette(image)) return kOk;
    // An existing table that fails hasPalette is reused and filled, so only an image with no table
    // at all gets a new one.
    if (image->lutObject() == nullptr) {
        DataObject *lut = createObject(env, "oLUT", ObjectClass::LookupTable, nullptr);
        if (lut == nullptr) return lastError(env);
        image->put(Attr::lut, reinterpret_cast<intptr_t>(lut));
    }
    return setGreyPalette(env, image, false);
}

}  // namespace

int pagesFromBitmaps(Environment *env, const HGLOBAL *handles, int32_t count, int32_t repository,
                     DataObject **composite) {
    // One Word32 entry per bitmap, held in the work space; entry i receives the page read from
    // handles[i].
    const CmiAttribute compositeList[] = {
        {"entries", count}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}};
    *composite = createObject(env, "oComposite", ObjectClass::CompositeIDArray, nullptr, compositeList);
    if (*composite == nullptr) return lastError(env);
    for (int32_t i = 0; i < count; ++i) {
        // Each page gets its own lookup table before it is read, so a palette in the packed bitmap
        // has somewhere to go.
        DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr);
        if (lut == nullptr) return lastError(env);
        const CmiAttribute imageList[] = {{"repository", repository}, {"lut", reinterpret_cast<intptr_t>(lut)}};
        DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
        if (image == nullptr) return lastError(env);
        const void *dib = GlobalLock(handles[i]);
        // A handle that cannot be locked ends the loop; pages already set stay in the composite.
        if (dib == nullptr) return kRefusedArgument;
        int code = readImageFromMemory(env, dib, GlobalSize(handles[i]), image, code::kFormatPackedDIB, {});
        // Unlocked before the result is checked, so a failed read still releases the lock.
        GlobalUnlock(handles[i]);
        if (code != kOk) return code;
        if (int set = compositeSet(env, image, *composite, i)) return set;
    }
    return kOk;
}

bool blackOnWhitePalette(Environment *env, DataObject *page) {
    if (!hasPalette(page)) return true;
    PaletteData palette;
    // A failed read or a palette of fewer than two entries counts as black on white only when it
    // reports no entries at all.
    if (readPalette(env, page, &palette) != kOk || palette.entries < 2) return palette.entries == 0;
    // Exactly entry 0 = (0,0,0) and entry 1 = (255,255,255); a palette such as white then black
    // gives false.
    return palette.red[0] == 0 && palette.green[0] == 0 && palette.blue[0] == 0 && palette.red[1] == 255 &&
           palette.green[1] == 255 && palette.blue[1] == 255;
}

bool isFax(int32_t compression) {
    return compression == code::kFaxT4OneD || compression == code::kFaxT4TwoD || compression == code::kFaxT6 ||
           compression == code::kFaxModifiedHuffman;
}

int preparePage(Environment *env, DataObject *page, const WriteOptions &o) {
    int32_t predictor = o.predictor;
    // LZW on one band below 8 bits drops the predictor: for example, a 1-bit page with predictor 2
    // is prepared with 0.
    if (o.compression == code::kLZW && page->get(Attr::bDimension) == 1 && page->get32(Attr::dataPrecision) < 8) {
        predictor = 0;
    }
    std::vector<CmiAttribute> list = {
        {"fileFormat", code::kFormatTIFF}, {"eolState", predictor}, {"k", o.k},
        {"byteOrder", code::kLeastSignificantFirst}, {"newSubfileType", o.newSubfileType}};
    // Fax pages are marked min-is-white, and their lut is set to 0 so that no palette goes out
    // with them.
    if (isFax(o.compression)) {
        list.push_back({"photometricInterpretation", code::kMinIsWhite});
        list.push_back({"lut", 0});
    } else if (page->get(Attr::bDimension) == 1 && hasPalette(page)) {
        list.push_back({"photometricInterpretation", 157});
    }
    return setAttributes(env, page, list);
}

int writePages(Environment *env, DataObject *composite, const char *fileName, int32_t format, const WriteOptions &o) {
    // The composite's xDimension is its number of entries, and so its number of pages.
    const int32_t count = static_cast<int32_t>(composite->get(Attr::xDimension));
    if (format == code::kFormatTIFF) {
        for (int32_t i = 0; i < count; ++i) {
            DataObject *page;
            if (int code = compositeGet(env, composite, i, &page)) return code;
            // The inverted copy replaces page i in the composite, so both preparePage and the
            // writer see the inverted samples rather than the original.
            if (isFax(o.compression) && blackOnWhitePalette(env, page)) {
                // Fax pages store 1 for black.
                DataObject *inverted = deriveImage(env, page);
                if (inverted == nullptr) return lastError(env);
                if (int code = invertImage(env, page, inverted)) return code;
                if (int code = compositeSet(env, inverted, composite, i)) return code;
                page = inverted;
            }
            // Called after any inversion, so the TIFF fields land on the object that is actually
            // written.
            if (int code = preparePage(env, page, o)) return code;
        }
        // The compression goes to writeImage once for the whole composite, which codes every page
        // with it.
        const CmiAttribute list[] = {{"compression", o.compression}};
        return writeImage(env, composite, fileName, format, list);
    }
    DataObject *first;
    // Every format other than TIFF writes only page 0; any further pages are ignored.
    if (int code = compositeGet(env, composite, 0, &first)) return code;
    switch (format) {
    case code::kFormatBMP: {
        const CmiAttribute list[] = {{"compression", o.compression}};
        return writeImage(env, first, fileName, format, list);
    }
    case code::kFormatGIF: {
        // GIF takes only one-band pages; multi-band pages are refused before anything is written.
        if (first->get(Attr::bDimension) > 1) return fail(env, kMismatchDataType);
        if (int code = giveGreyPalette(env, first)) return code;
        const CmiAttribute list[] = {{"interlacedImage", o.interlaced ? 1 : 0}};
        return writeImage(env, first, fileName, format, list);
    }
    case code::kFormatJPEG: {
        if (first->get(Attr::bDimension) == 1 && hasPalette(first)) {
            // Palette pictures go out as three components unless every
            // entry of the palette is a grey level; those keep one.
            PaletteData palette;
            if (int code = readPalette(env, first, &palette)) return code;
            // A ramp needs exactly 256 entries with red[i] == i; for example, 16 grey entries are
            // grey but not a ramp, so that page is converted to grey.
            bool grey = true, ramp = palette.entries == 256;
            for (int32_t i = 0; grey && i < palette.entries; ++i) {
                grey = palette.red[i] == palette.green[i] && palette.green[i] == palette.blue[i];
                ramp = ramp && palette.red[i] == i;
            }
            // A grey palette on samples that are not 8 bits is refused instead of converted.
            if (grey && first->get32(Attr::dataPrecision) != 8) return fail(env, kRefusedArgument);
            // Under the grey ramp the indices are the grey levels already:
            // they are coded as they stand.
            if (!(grey && ramp)) {
                DataObject *converted;
                // Only the local pointer moves to the converted image; the composite keeps the
                // palette page.
                if (int code = convertColourMode(env, first, grey ? kModeGray : kModeRGB, {}, &converted)) return code;
                first = converted;
            }
        }
        const CmiAttribute list[] = {{"quarityFactor", o.quality}, {"samplingFactor", o.samplingFactor}};
        return writeImage(env, first, fileName, format, list);
    }
    case code::kFormatPNG: {
        const CmiAttribute list[] = {
            {"interlacedImage", o.interlaced ? 1 : 0}, {"colourType", 0}, {"transparency", 0}};
        return writeImage(env, first, fileName, format, list);
    }
    case code::kFormatPCX:
        // 8-bit one-band PCX pages without a palette get the grey ramp; 1-bit pages are handled by
        // the next step.
        if (first->get(Attr::bDimension) == 1 && first->get32(Attr::dataPrecision) == 8) {
            if (int code = giveGreyPalette(env, first)) return code;
        }
        if (first->get32(Attr::dataPrecision) == 1 && blackOnWhitePalette(env, first)) {
            // Black and white pictures store 1 for black under the header
            // palette white, black: readers that ignore the palette of
            // two-colour files (ImageMagick) see the same picture.
            DataObject *inverted = deriveImage(env, first);
            if (inverted == nullptr) return lastError(env);
            if (int code = invertImage(env, first, inverted)) return code;
            // The inverted copy's lut reference is cleared before writePalette gives it the
            // two-entry white, black palette.
            inverted->put(Attr::lut, 0);
            PaletteData whiteBlack;
            whiteBlack.resize(2);
            // Only entry 0 is set to white here; entry 1 keeps whatever resize left in it.
            whiteBlack.red[0] = whiteBlack.green[0] = whiteBlack.blue[0] = 255;
            if (int code = writePalette(env, inverted, whiteBlack)) return code;
            first = inverted;
        }
        return writeImage(env, first, fileName, format, {});
    case code::kFormatPBM:
    case code::kFormatPGM:
    case code::kFormatPPM: {
        // Through the packed bitmap, whose pixels the netpbm writer converts.
        HGLOBAL dib;
        // The page is turned into a packed bitmap in a global handle, which is unlocked and freed
        // whatever the writer returns.
        if (int code = imageToDib(env, first, &dib)) return code;
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
        // A handle that will not lock is reported through fail as kSystemError.
        const int code = bytes == nullptr ? fail(env, kSystemError)
                                          : writePnmFromBitmap(env, bytes, GlobalSize(dib), fileName, format);
        GlobalUnlock(dib);
        GlobalFree(dib);
        return code;
    }
    default: return writeImage(env, first, fileName, format, {});
    }
}

int writeBitmaps(Environment *env, const HGLOBAL *handles, int32_t count, const char *fileName, int32_t format,
                 const WriteOptions &o) {
    // Netpbm formats are written straight from the first packed bitmap, without making any pages.
    if (format == code::kFormatPBM || format == code::kFormatPGM || format == code::kFormatPPM) {
        const auto *dib = static_cast<const uint8_t *>(GlobalLock(handles[0]));
        if (dib == nullptr) return kRefusedArgument;
        const int code = writePnmFromBitmap(env, dib, GlobalSize(handles[0]), fileName, format);
        GlobalUnlock(handles[0]);
        return code;
    }
    // A single bitmap first tries the direct JPEG writer; when it reports nothing written, its
    // code is dropped and the general path below runs.
    if (format == code::kFormatJPEG && count == 1) {
        const auto *dib = static_cast<const uint8_t *>(GlobalLock(handles[0]));
        if (dib == nullptr) return kRefusedArgument;
        bool written = false;
        const int code = writeJpegFromBitmap(env, dib, GlobalSize(handles[0]), fileName, o, &written);
        GlobalUnlock(handles[0]);
        if (written) return code;
    }
    // The environment's byte boundary is set before the bitmaps are read into pages, and only for
    // TIFF.
    if (format == code::kFormatTIFF) setEnvAttr(env, EnvAttr::byteBoundary, 256);
    DataObject *composite;
    if (int code = pagesFromBitmaps(env, handles, count, o.repository, &composite)) return code;
    // The pages just made from the bitmaps go through the same per-format preparation as any other
    // composite.
    return writePages(env, composite, fileName, format, o);
}

}  // namespace orvo
