// The writing side of the exported interface: packed bitmaps written as
// image files, into a file, a heap buffer or a global memory handle.
//
// Files are written beside their final name and renamed over it only when
// complete, so a failed write leaves no file behind and an existing file
// unchanged.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/codecs/compression.h"
#include "core/data/byte_order.h"
#include "core/data/packed_bitmap.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/format_codes.h"
#include "core/api/exported.h"
#include "core/data/object.h"
#include "core/data/palette.h"
#include "core/formats/bmp.h"
#include "core/formats/png.h"
#include "core/formats/tiff.h"
#include "core/process/colourmode.h"
#include "core/process/frame.h"
#include "core/process/geometry.h"
#include "core/process/planes.h"
#include "core/process/point.h"
#include "orvo/orvocore.h"
#include "platform/file.h"
#include "platform/safe_file.h"

namespace orvo {
namespace {

// The write options in internal codes, checked.
struct WriteOptions {
    // Internal compression code as internalCompression gives it for the target format; it stays 0
    // when the caller passes no compression option, which is the value generateAndWrite tests
    // before trying the direct BMP path.
    int32_t compression = 0;
    // Defaults to 252, the same value that a caller's newSubfileType of 34 maps to in readOptions.
    int32_t newSubfileType = 252;
    int32_t predictor = 0;
    // Passed unchanged into every TIFF page under the name "k" by preparePage.
    int32_t k = 4;
    // Reaches only JPEG writes, where writePages hands it on as "quarityFactor".
    int32_t quality = 5;
    // The default equals what a samplingFactor option of 39 maps to: 39 - 37 + 238 = 240.
    int32_t samplingFactor = 240;
    bool interlaced = false;
    int32_t transparency = 0;
    int32_t transparencyIndex = 0;
    // Where the pages built from bitmaps are held; readOptions sets it to the work space only for
    // CMI_REPOSITORY_MEMORY.
    int32_t repository = code::kWorkSpace;
};

// Looks up each option by name and converts it into `o`; options that are absent leave their
// defaults. It fails only on a compression the format refuses, a newSubfileType other than 34 or
// 36, or a samplingFactor outside 37 to 39. Every other value is copied as given, with no range
// check.
bool readOptions(int32_t format, const CmiAttribute *attrs, int32_t count, WriteOptions *o) {
    if (const CmiAttribute *p = findOption(attrs, count, "compression")) {
        // The same caller value can be accepted for one target format and refused for another,
        // because the lookup takes the format.
        if (!internalCompression(format, p->value, &o->compression)) return false;
    }
    if (const CmiAttribute *p = findOption(attrs, count, "newSubfileType")) {
        // Only two caller values are recognised: 34 becomes 252 and 36 becomes 254.
        if (p->value == 34) o->newSubfileType = 252;
        else if (p->value == 36) o->newSubfileType = 254;
        else return false;
    }
    // Shifts the caller's range 37..39 onto 238..240.
    if (const CmiAttribute *p = findOption(attrs, count, "samplingFactor")) {
        if (p->value < 37 || p->value > 39) return false;
        // For example, 38 gives 38 - 37 + 238 = 239.
        o->samplingFactor = static_cast<int32_t>(p->value - 37 + 238);
    }
    if (const CmiAttribute *p = findOption(attrs, count, "predictor")) o->predictor = static_cast<int32_t>(p->value);
    if (const CmiAttribute *p = findOption(attrs, count, "k")) o->k = static_cast<int32_t>(p->value);
    if (const CmiAttribute *p = findOption(attrs, count, "quarityFactor")) o->quality = static_cast<int32_t>(p->value);
    // Any nonzero value turns interlacing on.
    if (const CmiAttribute *p = findOption(attrs, count, "interlaced")) o->interlaced = p->value != 0;
    if (const CmiAttribute *p = findOption(attrs, count, "transparency")) o->transparency = static_cast<int32_t>(p->value);
    if (const CmiAttribute *p = findOption(attrs, count, "transparencyPaletteIndex")) {
        o->transparencyIndex = static_cast<int32_t>(p->value);
    }
    if (const CmiAttribute *p = findOption(attrs, count, "repository")) {
        // Any value other than CMI_REPOSITORY_MEMORY, including one with no meaning, selects file
        // storage.
        o->repository = p->value != CMI_REPOSITORY_MEMORY ? code::kFile : code::kWorkSpace;
    }
    return true;
}

// Writes a plain packed bitmap as a BMP file without an environment: the
// file header, then the block (a 24-bit bitmap without palette entries).
// False when the bitmap is not a plain 1, 4, 8 or 24-bit one.
bool writeBitmapFile(HGLOBAL handle, const char *fileName, int32_t *status) {
    // Returns true when it has settled the call, whether it succeeded or not, and writes *status
    // only on failure. It returns false when the block does not pass the check, which sends
    // generateAndWrite on to the environment path.
    auto *dib = static_cast<const uint8_t *>(GlobalLock(handle));
    // A handle that cannot be locked counts as settled and is reported as a refused argument, so
    // no fallback is tried for it.
    if (dib == nullptr) {
        *status = kRefusedArgument;
        return true;
    }
    // The block is copied as it stands, so its colour table may hold no more
    // entries than its depth indexes.
    PackedBitmapLayout l;
    // The check fills `l` with the depth, the offset of the pixels from the start of the block,
    // and the total size. On failure the handle is unlocked before returning false.
    if (checkPackedBitmap(dib, GlobalSize(handle), PackedBitmapCheck::asCopied, &l) != PackedBitmapStatus::ok) {
        GlobalUnlock(handle);
        return false;
    }
    // The palette bytes are the gap between the info header and the pixels. An 8-bit block with
    // 256 four-byte entries has pixelOffset = kInfoHeaderSize + 1024, which gives 1024 here. For
    // 24-bit blocks any gap is dropped, so the gap is never copied.
    const uint32_t palette = l.bitCount == 24 ? 0 : static_cast<uint32_t>(l.pixelOffset - kInfoHeaderSize);
    // Everything from the pixel offset to the end of the block, padding included, is copied as
    // pixels.
    const uint64_t pixels = l.totalBytes - l.pixelOffset;
    // The file is both headers, then the palette, then the pixels, with no gap between them.
    const uint64_t fileSize = kFileHeaderSize + kInfoHeaderSize + palette + pixels;
    // The file header and the block's info header (a 24-bit file lists no
    // palette entries), then the palette and pixels straight from the block.
    uint8_t head[kFileHeaderSize + kInfoHeaderSize] = {'B', 'M'};
    // Bytes 2 and 10 of a BMP file header hold the file size and the offset of the pixel data.
    putLe32(&head[2], static_cast<uint32_t>(fileSize));
    // The pixels start right after the palette, which matches the spans written below.
    putLe32(&head[10], kFileHeaderSize + kInfoHeaderSize + palette);
    InfoHeader info = readInfoHeader(dib);
    // The colour counts are cleared so that the header agrees with the empty palette written for
    // 24-bit files.
    if (l.bitCount == 24) info.coloursUsed = info.coloursImportant = 0;
    writeInfoHeader(&head[kFileHeaderSize], info);
    // The three spans are written in order: the headers built here, the palette straight from the
    // block after its info header, then the pixels.
    const bool written = platform::replaceWholeFile(
        fileName, {std::span<const uint8_t>(head, sizeof head),
                   std::span<const uint8_t>(dib + kInfoHeaderSize, palette),
                   std::span<const uint8_t>(dib + l.pixelOffset, static_cast<size_t>(pixels))});
    // errno is read before GlobalUnlock so that the unlock cannot change it.
    const int error = errno;
    GlobalUnlock(handle);
    if (!written) {
        *status = error == ENOENT || error == EACCES || error == EISDIR || error == ENOTDIR ? kFileOpenFailure
                                                                                            : kSystemError;
    }
    return true;
}

// Turns the packed bitmaps into the pages of a composite.
int pagesFromBitmaps(Environment *env, const HGLOBAL *handles, int32_t count, int32_t repository,
                     DataObject **composite) {
    // The composite holds one 32-bit object identifier per bitmap, in the order of `handles`.
    const CmiAttribute compositeList[] = {
        {"entries", count}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}};
    *composite = createObject(env, "oComposite", ObjectClass::CompositeIDArray, nullptr, compositeList);
    if (*composite == nullptr) return lastError(env);
    for (int32_t i = 0; i < count; ++i) {
        // Each page gets its own new lookup table, attached through the "lut" attribute when the
        // image is created.
        DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr);
        if (lut == nullptr) return lastError(env);
        const CmiAttribute imageList[] = {{"repository", repository}, {"lut", reinterpret_cast<intptr_t>(lut)}};
        DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
        if (image == nullptr) return lastError(env);
        const void *dib = GlobalLock(handles[i]);
        // This returns without unlocking, since no lock was taken for this handle; earlier handles
        // were already unlocked.
        if (dib == nullptr) return kRefusedArgument;
        // The block is read as a packed DIB into the page while it is locked, and it is unlocked
        // whatever the read returns.
        int code = readImageFromMemory(env, dib, GlobalSize(handles[i]), image, code::kFormatPackedDIB, {});
        GlobalUnlock(handles[i]);
        if (code != kOk) return code;
        // On a nonzero code the loop stops and the pages stored so far stay in the composite.
        if (int set = compositeSet(env, image, *composite, i)) return set;
    }
    return kOk;
}

// A palette counts only when a lookup table exists with at least one entry (xDimension) and at
// least three bands (bDimension).
bool hasPalette(DataObject *image) {
    DataObject *lut = image->lutObject();
    return lut != nullptr && lut->get(Attr::xDimension) > 0 && lut->get(Attr::bDimension) >= 3;
}

// A page without palette, or whose palette starts black then white.
bool blackOnWhitePalette(Environment *env, DataObject *page) {
    // A page without palette is taken as black on white.
    if (!hasPalette(page)) return true;
    PaletteData palette;
    // When reading fails or gives fewer than two entries, the result is true only if the entry
    // count is 0.
    if (readPalette(env, page, &palette) != kOk || palette.entries < 2) return palette.entries == 0;
    // Only the exact order black then white passes; a palette of white then black gives false.
    return palette.red[0] == 0 && palette.green[0] == 0 && palette.blue[0] == 0 && palette.red[1] == 255 &&
           palette.green[1] == 255 && palette.blue[1] == 255;
}

// One-band images without palette are written as grey levels from black
// to white.
int giveGreyPalette(Environment *env, DataObject *image) {
    // Multi-band pages and pages that already have a palette are left as they are.
    if (image->get(Attr::bDimension) != 1 || hasPalette(image)) return kOk;
    // An existing but empty lookup table is reused; a new one is created only when the page has
    // none.
    if (image->lutObject() == nullptr) {
        DataObject *lut = createObject(env, "oLUT", ObjectClass::LookupTable, nullptr);
        if (lut == nullptr) return lastError(env);
        image->put(Attr::lut, reinterpret_cast<intptr_t>(lut));
    }
    // The flag is false, as in adjustPage for any photometric other than kMinIsWhite.
    return setGreyPalette(env, image, false);
}

// Pages coded this way are inverted in writePages and editPages and given photometric kMinIsWhite
// with no palette in preparePage.
bool isFax(int32_t compression) {
    return compression == code::kFaxT4OneD || compression == code::kFaxT4TwoD || compression == code::kFaxT6 ||
           compression == code::kFaxModifiedHuffman;
}

// Sets the TIFF attributes of one page before it is written or coded, and returns the code of
// setAttributes.
int preparePage(Environment *env, DataObject *page, const WriteOptions &o) {
    int32_t predictor = o.predictor;
    // With LZW, one-band pages of fewer than 8 bits per sample are written without a predictor,
    // whatever the option says.
    if (o.compression == code::kLZW && page->get(Attr::bDimension) == 1 && page->get32(Attr::dataPrecision) < 8) {
        predictor = 0;
    }
    // The predictor goes in under the name "eolState"; the byte order is always least significant
    // first.
    std::vector<CmiAttribute> list = {
        {"fileFormat", code::kFormatTIFF}, {"eolState", predictor}, {"k", o.k},
        {"byteOrder", code::kLeastSignificantFirst}, {"newSubfileType", o.newSubfileType}};
    // Fax pages also lose their palette, because "lut" is set to 0.
    if (isFax(o.compression)) {
        list.push_back({"photometricInterpretation", code::kMinIsWhite});
        list.push_back({"lut", 0});
    } else if (page->get(Attr::bDimension) == 1 && hasPalette(page)) {
        // One-band palette pages get 157, the same value adjustPage gives to grey TIFF pages after
        // it installs their palette.
        list.push_back({"photometricInterpretation", 157});
    }
    return setAttributes(env, page, list);
}

// Writes the bitmaps as a file of `format` through an environment.
// Writes the pages of `composite` as a file of `format`: TIFF every page,
// the other formats the first.
int writePages(Environment *env, DataObject *composite, const char *fileName, int32_t format, const WriteOptions &o) {
    // The page count is the composite's xDimension.
    const int32_t count = static_cast<int32_t>(composite->get(Attr::xDimension));
    // For TIFF every page is prepared. A fax page without palette, or with a black-then-white
    // palette, is replaced in the composite by an inverted copy, so the composite that is written
    // holds the copy.
    if (format == code::kFormatTIFF) {
        for (int32_t i = 0; i < count; ++i) {
            DataObject *page;
            if (int code = compositeGet(env, composite, i, &page)) return code;
            if (isFax(o.compression) && blackOnWhitePalette(env, page)) {
                // Fax pages store 1 for black.
                DataObject *inverted = deriveImage(env, page);
                if (inverted == nullptr) return lastError(env);
                if (int code = invertImage(env, page, inverted)) return code;
                if (int code = compositeSet(env, inverted, composite, i)) return code;
                page = inverted;
            }
            if (int code = preparePage(env, page, o)) return code;
        }
        // The compression is given once, for the whole composite, to writeImage.
        const CmiAttribute list[] = {{"compression", o.compression}};
        return writeImage(env, composite, fileName, format, list);
    }
    // For every format except TIFF only page 0 is written; the other pages are ignored.
    DataObject *first;
    if (int code = compositeGet(env, composite, 0, &first)) return code;
    switch (format) {
    case code::kFormatBMP: {
        const CmiAttribute list[] = {{"compression", o.compression}};
        return writeImage(env, first, fileName, format, list);
    }
    case code::kFormatGIF: {
        // GIF takes only one-band pages; any page with more bands is refused.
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
            // Only one-band palette pages reach this point, as checked above.
            if (int code = readPalette(env, first, &palette)) return code;
            bool grey = true;
            // The loop stops at the first entry that is not grey. A palette with no entries counts
            // as grey.
            for (int32_t i = 0; grey && i < palette.entries; ++i) {
                grey = palette.red[i] == palette.green[i] && palette.green[i] == palette.blue[i];
            }
            // A grey palette is converted only at 8 bits per sample; any other precision is
            // refused.
            if (grey && first->get32(Attr::dataPrecision) != 8) return fail(env, kRefusedArgument);
            DataObject *converted;
            // The converted image is written in place of page 0; the composite itself keeps the
            // original page.
            if (int code = convertColourMode(env, first, grey ? kModeGray : kModeRGB, {}, &converted)) return code;
            first = converted;
        }
        const CmiAttribute list[] = {{"quarityFactor", o.quality}, {"samplingFactor", o.samplingFactor}};
        return writeImage(env, first, fileName, format, list);
    }
    case code::kFormatPNG: {
        // Only interlacing comes from the options; colourType and transparency are fixed at 0.
        const CmiAttribute list[] = {
            {"interlacedImage", o.interlaced ? 1 : 0}, {"colourType", 0}, {"transparency", 0}};
        return writeImage(env, first, fileName, format, list);
    }
    case code::kFormatPCX:
        // An 8-bit one-band page without palette gets a grey palette. A page that already has one
        // keeps it, because giveGreyPalette leaves such pages alone.
        if (first->get(Attr::bDimension) == 1 && first->get32(Attr::dataPrecision) == 8) {
            if (int code = giveGreyPalette(env, first)) return code;
        }
        // The test runs after the grey palette step, but that step touches only 8-bit pages, so it
        // cannot affect this 1-bit case.
        if (first->get32(Attr::dataPrecision) == 1 && blackOnWhitePalette(env, first)) {
            // Black and white pictures store 1 for black under the header
            // palette white, black: readers that ignore the palette of
            // two-colour files (ImageMagick) see the same picture.
            DataObject *inverted = deriveImage(env, first);
            if (inverted == nullptr) return lastError(env);
            if (int code = invertImage(env, first, inverted)) return code;
            // The lookup table is cleared before writePalette gives the inverted copy its own
            // two-entry palette.
            inverted->put(Attr::lut, 0);
            PaletteData whiteBlack;
            // Only entry 0 is set, to white, here; entry 1 keeps whatever resize leaves in it.
            whiteBlack.resize(2);
            whiteBlack.red[0] = whiteBlack.green[0] = whiteBlack.blue[0] = 255;
            if (int code = writePalette(env, inverted, whiteBlack)) return code;
            first = inverted;
        }
        return writeImage(env, first, fileName, format, {});
    // Other formats are written from page 0 without options.
    default: return writeImage(env, first, fileName, format, {});
    }
}

int writeThroughEnvironment(Environment *env, const HGLOBAL *handles, int32_t count, const char *fileName,
                            int32_t format, const WriteOptions &o) {
    // The byte boundary is set before the bitmaps are read in pagesFromBitmaps, so it applies to
    // how their rows are held.
    if (format == code::kFormatTIFF) setEnvAttr(env, EnvAttr::byteBoundary, 256);
    DataObject *composite;
    // The pages are held in the repository chosen by the options.
    if (int code = pagesFromBitmaps(env, handles, count, o.repository, &composite)) return code;
    return writePages(env, composite, fileName, format, o);
}

int32_t generateAndWrite(const HGLOBAL *handles, int32_t count, const char *fileName, int32_t format,
                         const CmiAttribute *attrs, int32_t attrCount, int32_t *status) {
    // writableFormat gives 0 for a format that cannot be written, and this is refused below.
    const int32_t internal = writableFormat(format);
    WriteOptions o;
    // Each refusal is stored in *status and also returned.
    if (internal == 0 || count < 1 || handles == nullptr || fileName == nullptr || attrCount < 0 ||
        !readOptions(internal, attrs, attrCount, &o)) {
        return *status = kRefusedArgument;
    }
    for (int32_t i = 0; i < count; ++i) {
        // An empty handle anywhere in the list refuses the whole call before anything is written.
        if (GlobalSize(handles[i]) == 0) return *status = kRefusedArgument;
    }
    // The direct path is tried only for uncompressed BMP and only with handles[0]; the BMP branch
    // of writePages also writes just the first page. When it returns false, the same call goes on
    // through the environment.
    if (internal == code::kFormatBMP && o.compression == 0 && writeBitmapFile(handles[0], fileName, status)) {
        return *status;
    }
    // When setting up the environment fails, *status already holds the reason.
    CallEnvironment call(status);
    if (!call.ok()) return *status;
    // A failing code from the write replaces *status before close, whose result is returned.
    if (int code = writeThroughEnvironment(call.get(), handles, count, fileName, internal, o)) *status = code;
    return call.close();
}

// Page editing operations.
constexpr int32_t kAppend = 56;
// The operation codes that editPages accepts, next to kAppend.
constexpr int32_t kInsert = 85;
constexpr int32_t kDelete = 86;
constexpr int32_t kReplace = 87;

// Makes `page` ready to be stored again as it is: its samples, or its coded
// bytes in one block when it was coded in one strip.  A page coded in
// several strips is decoded and coded again, so that it goes out as one
// strip.
int holdExistingPage(Environment *env, const char *fileName, DataObject *page, int32_t index, DataObject **stored) {
    *stored = page;
    // Pages with a separated photometric interpretation are refused before anything is read.
    if (formatWord(page, "photometricInterpretation") == code::kSeparated) return fail(env, kSyntaxError);
    const int32_t method = page->get32(Attr::compression);
    const CmiAttribute selectorList[] = {
        {"entries", 1}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}, {"xMatchPoint", index}};
    // Uncompressed pages and pages in one strip are parsed for their samples only. This goes
    // through a one-entry selector whose xMatchPoint is the page's index in the file.
    if (method == code::kNoCompression || formatWord(page, "stripsPerImage") <= 1) {
        DataObject *selector = createObject(env, nullptr, ObjectClass::CompositeIDArray, nullptr, selectorList);
        if (selector == nullptr) return lastError(env);
        int code = compositeSet(env, page, selector, 0);
        if (code == kOk) code = parseImage(env, fileName, selector, code::kFormatTIFF, code::kParseSamplesOnly, {});
        // The selector is destroyed whether the parse succeeded or not; the page keeps what the
        // parse stored in it.
        destroyObject(env, selector);
        return code;
    }
    // Decoded into a page of its own, then coded again.
    const CmiAttribute plainList[] = {{"compression", code::kNoCompression}};
    // The plain copy has the class of the page and is built from it, but with no compression, so
    // the full read below decodes the strips.
    DataObject *plain = createObject(env, nullptr, page->cls, page, plainList);
    if (plain == nullptr) return lastError(env);
    const CmiAttribute compositeList[] = {
        {"entries", 1}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}, {"xMatchPoint", index}};
    DataObject *one = createObject(env, nullptr, ObjectClass::CompositeIDArray, nullptr, compositeList);
    if (one == nullptr) return lastError(env);
    if (int code = compositeSet(env, plain, one, 0)) return code;
    // The read picks the same file page through the xMatchPoint of `one`.
    if (int code = readImage(env, fileName, one, code::kFormatTIFF, {})) return code;
    // The coded copy keeps the page's original compression and is stored in the file repository,
    // ready to go out as one block.
    std::vector<CmiAttribute> codedList = {{"compression", method}, {"fileFormat", code::kFormatTIFF},
                                           {"repository", code::kFile}};
    // The two T4 codings are coded again with eolState 0.
    if (method == code::kFaxT4OneD || method == code::kFaxT4TwoD) codedList.push_back({"eolState", 0});
    DataObject *coded = createObject(env, nullptr, page->cls, page, codedList);
    if (coded == nullptr) return lastError(env);
    // *stored stays `page` on every failure; the caller uses it only after a success.
    if (int code = compressImage(env, plain, coded)) return code;
    *stored = coded;
    return kOk;
}

int32_t editPages(const HGLOBAL *handles, int32_t count, const char *fileName, int32_t operation, int32_t index,
                  const CmiAttribute *attrs, int32_t attrCount, int32_t *status) {
    // The operation is checked first, before the file name or the file's existence.
    if (operation != kAppend && operation != kInsert && operation != kDelete && operation != kReplace) {
        return *status = kRefusedArgument;
    }
    if (fileName == nullptr || attrCount < 0) return *status = kRefusedArgument;
    // When the file does not exist, only appending is allowed, and it writes a new TIFF from the
    // handles. generateAndWrite then checks the handles and count itself.
    if (!platform::fileExists(fileName)) {
        if (operation != kAppend) return *status = kFileNotFound;
        return generateAndWrite(handles, count, fileName, CMI_FORMAT_TIFF, attrs, attrCount, status);
    }
    // A count of at least 1 is needed for every operation, deletion included. The index is checked
    // for every operation except append, which replaces it. Only deletion may pass no handles.
    if (count < 1 || (operation != kAppend && index < 0) || (operation != kDelete && handles == nullptr)) {
        return *status = kRefusedArgument;
    }
    // A page count of 0 means the inquiry failed, and it has already set *status.
    const int32_t pages = CmiInquireImageNumber(fileName, CMI_FORMAT_TIFF, nullptr, 0, status);
    if (pages == 0) return *status;
    if (operation == kAppend) index = pages;
    // Insert and append may go up to one past the last page. Delete and replace need index + count
    // ≤ pages, computed in 64 bits. With 5 pages, replace at 3 with count 2 gives 5 ≤ 5; count 3
    // gives 6 and is refused.
    const bool inRange = (operation == kAppend || operation == kInsert) ? index <= pages
                                                                        : int64_t(index) + count <= pages;
    if (!inRange) return *status = kRefusedArgument;
    // Deleting every page removes the file rather than writing a TIFF with no pages.
    if (operation == kDelete && index == 0 && count == pages) {
        if (!platform::removeFile(fileName)) *status = kSystemError;
        return *status;
    }
    WriteOptions o;
    // Options are read only when pages are added; for deletion they are ignored.
    if (operation != kDelete && !readOptions(code::kFormatTIFF, attrs, attrCount, &o)) return *status = kRefusedArgument;

    CallEnvironment call(status);
    if (!call.ok()) return *status;
    Environment *env = call.get();
    // The byte boundary is set before any page is read, for both the new pages and the pages
    // already in the file.
    setEnvAttr(env, EnvAttr::byteBoundary, 256);
    auto run = [&]() -> int {
        // The new pages, prepared and coded as they will be stored.
        std::vector<DataObject *> added;
        // The new pages get the same inversion and preparation as in writePages. Here the inverted
        // copy is kept only in `added`, and a page is coded into a file-repository object whenever
        // a compression is set.
        if (operation != kDelete) {
            DataObject *fresh;
            if (int code = pagesFromBitmaps(env, handles, count, o.repository, &fresh)) return code;
            for (int32_t i = 0; i < count; ++i) {
                DataObject *page;
                if (int code = compositeGet(env, fresh, i, &page)) return code;
                if (isFax(o.compression) && blackOnWhitePalette(env, page)) {
                    // Fax pages store 1 for black.
                    DataObject *inverted = deriveImage(env, page);
                    if (inverted == nullptr) return lastError(env);
                    if (int code = invertImage(env, page, inverted)) return code;
                    page = inverted;
                }
                if (int code = preparePage(env, page, o)) return code;
                if (o.compression != code::kNoCompression) {
                    const CmiAttribute codedList[] = {{"compression", o.compression}, {"repository", code::kFile}};
                    DataObject *coded = createObject(env, nullptr, page->cls, page, codedList);
                    if (coded == nullptr) return lastError(env);
                    if (int code = compressImage(env, page, coded)) return code;
                    page = coded;
                }
                added.push_back(page);
            }
        }
        // The pages already in the file.
        const CmiAttribute compositeList[] = {
            {"entries", pages}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}, {"xMatchPoint", 0}};
        // One composite holds all existing pages, with xMatchPoint 0 so that its entries line up
        // with the file's pages from the first one on.
        DataObject *old = createObject(env, nullptr, ObjectClass::CompositeIDArray, nullptr, compositeList);
        if (old == nullptr) return lastError(env);
        for (int32_t i = 0; i < pages; ++i) {
            // Each existing page gets its own lookup table, file storage and
            // least-significant-first byte order before its header is parsed.
            DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr);
            if (lut == nullptr) return lastError(env);
            const CmiAttribute pageList[] = {{"repository", code::kFile},
                                             {"byteOrder", code::kLeastSignificantFirst},
                                             {"lut", reinterpret_cast<intptr_t>(lut)}};
            DataObject *page = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, pageList);
            if (page == nullptr) return lastError(env);
            if (int code = compositeSet(env, page, old, i)) return code;
        }
        // Only the headers are parsed here; holdExistingPage then fetches what each page needs.
        if (int code = parseImage(env, fileName, old, code::kFormatTIFF, code::kParseHeaderOnly, {})) return code;
        std::vector<DataObject *> kept;
        for (int32_t i = 0; i < pages; ++i) {
            DataObject *page, *stored;
            if (int code = compositeGet(env, old, i, &page)) return code;
            // A slot the parse left empty is reported as an invalid instance.
            if (page == nullptr) return fail(env, kInvalidInstance);
            if (int code = holdExistingPage(env, fileName, page, i, &stored)) return code;
            kept.push_back(stored);
        }
        // The new page list.
        std::vector<DataObject *> list;
        // The new list is the kept pages before `at`, then the added pages, then the kept pages
        // after the removed ones. With 5 kept pages, replacing 2 at index 1 gives kept[0],
        // added[0..1], kept[3..4]. Inserting 3 at index 2 gives 8 pages.
        const size_t at = static_cast<size_t>(index);
        // Append and insert remove nothing; delete and replace drop `count` pages starting at
        // `at`.
        const size_t removed = operation == kDelete || operation == kReplace ? static_cast<size_t>(count) : 0;
        list.insert(list.end(), kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(at));
        list.insert(list.end(), added.begin(), added.end());
        list.insert(list.end(), kept.begin() + static_cast<std::ptrdiff_t>(at + removed), kept.end());
        const CmiAttribute resultList[] = {
            {"entries", static_cast<intptr_t>(list.size())}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}};
        // The result composite holds the spliced pages in their new order.
        DataObject *result = createObject(env, nullptr, ObjectClass::CompositeIDArray, nullptr, resultList);
        if (result == nullptr) return lastError(env);
        for (size_t i = 0; i < list.size(); ++i) {
            if (int code = compositeSet(env, list[i], result, static_cast<int32_t>(i))) return code;
        }
        // Written beside the file and renamed over it only when complete: the
        // file is never left half rewritten.
        return generateFile(env, result, fileName, code::kFormatTIFF, {});
    };
    // A failing code from the editing replaces *status, and close gives the result.
    if (int code = run()) *status = code;
    return call.close();
}

// The options of a conversion beyond those of writing.
struct ConvertOptions {
    // Each value must be between 0 and INT32_MAX after readConvertOptions.
    int64_t width = 0, height = 0;  // canvas, 0 keeps the size
    Box rectangle;                  // where the page is scaled to on the canvas
    // Replaced through interpolationCode when the caller gives an interpolation option.
    int32_t interpolation = kNearest;
    // Replaced through morphologyCode; it is set on the environment only when a page is scaled.
    int32_t morphology = 0;
    int32_t colourMode = 0;         // 0 keeps the mode
    int32_t operation = 46;         // 46 scale then convert, 47 convert then scale
    // One fill level per band for the first three bands; a negative level asks makeCanvas for
    // defaultFillLevel.
    int32_t levels[3] = {-1, -1, -1};
    int32_t index = 0, entries = 1; // pages of a TIFF source
};

// Reads the canvas, rectangle, fill, colour mode, order and page range from the same attribute
// list that readOptions uses. It returns false on any value outside its accepted set.
bool readConvertOptions(int32_t source, int32_t target, const CmiAttribute *attrs, int32_t count, ConvertOptions *c) {
    if (const CmiAttribute *p = findOption(attrs, count, "xDimension")) c->width = p->value;
    if (const CmiAttribute *p = findOption(attrs, count, "yDimension")) c->height = p->value;
    if (c->width < 0 || c->height < 0 || c->width > INT32_MAX || c->height > INT32_MAX) return false;
    if (const CmiAttribute *p = findOption(attrs, count, "interpolation")) {
        // Only caller values 8 to 11 are accepted.
        if (p->value < 8 || p->value > 11) return false;
        c->interpolation = interpolationCode(static_cast<int32_t>(p->value));
    }
    if (const CmiAttribute *p = findOption(attrs, count, "morphologicalOperation")) {
        // Only 0, 12 and 13 are accepted.
        if (p->value != 0 && p->value != 12 && p->value != 13) return false;
        c->morphology = morphologyCode(static_cast<int32_t>(p->value));
    }
    int64_t rect[4] = {0, 0, 0, 0};
    const char *const rectNames[4] = {"destinationXPoint", "destinationYPoint", "destinationWidth",
                                      "destinationHeight"};
    for (int i = 0; i < 4; ++i) {
        // Rectangle values the caller does not give stay 0.
        if (const CmiAttribute *p = findOption(attrs, count, rectNames[i])) rect[i] = static_cast<int32_t>(p->value);
    }
    // A width or height of 0 or less falls back to the canvas size. With xDimension 800 and no
    // destinationWidth, the rectangle is 800 wide; when the canvas width is also 0,
    // fileFormatConvert fills it per page.
    c->rectangle = {rect[0], rect[1], rect[2] > 0 ? rect[2] : c->width, rect[3] > 0 ? rect[3] : c->height};
    readFillLevels(attrs, count, c->levels);
    if (const CmiAttribute *p = findOption(attrs, count, "colorMode")) {
        // The mode must be 0 or lie between CMI_MODE_BITMAP and CMI_MODE_RGB.
        if (p->value != 0 && (p->value < CMI_MODE_BITMAP || p->value > CMI_MODE_RGB)) return false;
        // JPEG targets refuse the bitmap-to-256-colour range, and GIF targets refuse RGB.
        if (target == code::kFormatJPEG && p->value >= CMI_MODE_BITMAP && p->value <= CMI_MODE_256_COLOURS) return false;
        if (target == code::kFormatGIF && p->value == CMI_MODE_RGB) return false;
        c->colourMode = static_cast<int32_t>(p->value);
    }
    if (const CmiAttribute *p = findOption(attrs, count, "internalOperation")) {
        if (p->value != 46 && p->value != 47) return false;
        c->operation = static_cast<int32_t>(p->value);
    }
    // The page range is read only for TIFF sources; other sources keep index 0 and one entry.
    if (source == code::kFormatTIFF) {
        if (const CmiAttribute *p = findOption(attrs, count, "index")) c->index = static_cast<int32_t>(p->value);
        if (const CmiAttribute *p = findOption(attrs, count, "entries")) c->entries = static_cast<int32_t>(p->value);
        if (c->index < 0 || c->entries < 1) return false;
    }
    return true;
}

// Palettes the pages of a source format need before they are written as
// another.
int adjustPage(Environment *env, DataObject *page, int32_t source) {
    const int64_t bands = page->get(Attr::bDimension);
    switch (source) {
    case code::kFormatTIFF: {
        const intptr_t photometric = formatWord(page, "photometricInterpretation");
        // TIFF pages with four bands or a separated interpretation are refused with a syntax
        // error.
        if (bands == 4 || photometric == code::kSeparated) return fail(env, kSyntaxError);
        // Grey pages get a grey palette, reversed for kMinIsWhite, and then photometric 157. Other
        // TIFF pages pass unchanged.
        if (bands == 1 && (photometric == code::kMinIsWhite || photometric == code::kMinIsBlack)) {
            if (int code = setGreyPalette(env, page, photometric == code::kMinIsWhite)) return code;
            return setAttribute(env, page, "photometricInterpretation", 157);
        }
        return kOk;
    }
    // One-band JPEG pages get a grey palette, and multi-band pages have their palette cleared.
    case code::kFormatJPEG: return bands == 1 ? setGreyPalette(env, page, false) : clearPalette(env, page);
    // SIA pages always get the grey palette with the flag set.
    case code::kFormatSIA: return setGreyPalette(env, page, true);
    case code::kFormatPNG: return preparePngForBitmap(env, page);
    default: return kOk;
    }
}

// A new image of the canvas size derived from `page`, filled with the
// levels when the rectangle does not cover it.  Bitmaps read with byte
// boundaries keep their rows a multiple of 8 wide.
int makeCanvas(Environment *env, DataObject *page, const ConvertOptions &c, DataObject **canvas) {
    *canvas = nullptr;
    // Rows are padded only when the environment has a byte boundary and the page holds boolean
    // samples.
    const bool padded = envAttr(env, EnvAttr::byteBoundary) != 0 && page->get32(Attr::dataType) == code::kBoolean;
    // A width of 13 is stored as (13 + 7) / 8 * 8 = 16, with widthByteBoundary 13; unpadded
    // canvases get widthByteBoundary 0.
    const int64_t stored = padded ? (c.width + 7) / 8 * 8 : c.width;
    const CmiAttribute list[] = {{"xDimension", static_cast<intptr_t>(stored)},
                                 {"yDimension", static_cast<intptr_t>(c.height)},
                                 {"widthByteBoundary", padded ? static_cast<intptr_t>(c.width) : 0}};
    DataObject *image = deriveImage(env, page, list);
    if (image == nullptr) return lastError(env);
    const Box &r = c.rectangle;
    // The fill happens only when the rectangle leaves part of the canvas uncovered; a full
    // rectangle leaves the derived image as it comes.
    if (r.x != 0 || r.y != 0 || r.width != c.width || r.height != c.height) {
        Planes planes;
        if (int code = planes.open(env, image, true)) return code;
        const int32_t precision = image->get32(Attr::dataPrecision);
        for (int64_t b = 0; b < planes.bands(); ++b) {
            // Bands past the third always use the default level.
            int32_t level = b < 3 ? c.levels[b] : -1;
            if (level < 0) level = defaultFillLevel(env, image);
            uint8_t sample = static_cast<uint8_t>(level);
            // A 1-bit canvas takes 1 for any nonzero level. A 4-bit canvas keeps the low four
            // bits, so level 200 gives 200 & 15 = 8. Otherwise the level is cut to one byte.
            if (precision == 1) sample = level != 0 ? 1 : 0;
            else if (precision == 4) sample = static_cast<uint8_t>(level & 15);
            // Padding columns of bitmap rows stay clear.
            for (int64_t y = 0; y < planes.height(); ++y) {
                // Each row gets c.width bytes, which stops at the true width of a padded bitmap.
                std::memset(planes.row(b, y), sample, static_cast<size_t>(c.width));
            }
        }
        // The result of closing the planes is returned as the result of the fill.
        if (int code = planes.close()) return code;
    }
    *canvas = image;
    return kOk;
}

// Gives the width without padding: boolean images with a positive widthByteBoundary report it, and
// all others report xDimension. A page stored 16 wide with a bound of 13 gives 13.
int64_t trueWidth(const DataObject *image) {
    const intptr_t bounded = image->get(Attr::widthByteBoundary);
    return bounded > 0 && image->get32(Attr::dataType) == code::kBoolean ? bounded : image->get(Attr::xDimension);
}

// Scales the whole page into the rectangle of a canvas; pages that already
// fill it pass unchanged.
int scalePage(Environment *env, DataObject *page, const ConvertOptions &c, DataObject **scaled) {
    const Box &r = c.rectangle;
    // The page passes unchanged only when it already has the canvas size and the rectangle covers
    // the whole canvas.
    if (trueWidth(page) == c.width && page->get(Attr::yDimension) == c.height && r.x == 0 && r.y == 0 &&
        r.width == c.width && r.height == c.height) {
        *scaled = page;
        return kOk;
    }
    DataObject *canvas;
    if (int code = makeCanvas(env, page, c, &canvas)) return code;
    // The interpolation and morphology are set on the environment before the resize, and they stay
    // set afterwards.
    setEnvAttr(env, EnvAttr::interpolation, c.interpolation);
    setEnvAttr(env, EnvAttr::morphologicalOperation, c.morphology);
    // The source box uses the true width, so padding columns are never scaled into the canvas.
    const Box whole{0, 0, trueWidth(page), page->get(Attr::yDimension)};
    if (int code = resizeImage(env, page, canvas, &whole, &r)) return code;
    *scaled = canvas;
    return kOk;
}

// Scaling into a canvas and colour-mode conversion of one page, in the
// order the options ask for.
int transformPage(Environment *env, DataObject *page, const ConvertOptions &c, std::span<const CmiAttribute> options,
                  DataObject **result) {
    // Scaling is on when either canvas dimension is nonzero; fileFormatConvert has already filled
    // in the other one from the page.
    const bool scale = c.width != 0 || c.height != 0;
    DataObject *current = page;
    auto convert = [&]() -> int {
        if (c.colourMode == 0) return kOk;
        return convertColourMode(env, current, c.colourMode, options, &current);
    };
    // Operation 47 converts first and then scales; any other value, 46 included, scales first.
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
        // The repaint is needed only when scaling and a conversion both happened, produced a new
        // image, and the rectangle leaves fill around it.
        if (scale && c.colourMode != 0 && current != page &&
            (r.x != 0 || r.y != 0 || r.width != c.width || r.height != c.height)) {
            // Conversions that spread across pixels (dithering) reach into
            // the fill: the rectangle goes onto a clean canvas.
            DataObject *fresh, *part;
            if (int code = makeCanvas(env, current, c, &fresh)) return code;
            // The rectangle is clipped to the canvas. On a 100×80 canvas, x = -10, y = 20, 50 wide
            // and 100 high becomes x 0, y 20, 40 wide and 60 high.
            Box clipped{std::max<int64_t>(r.x, 0), std::max<int64_t>(r.y, 0), 0, 0};
            clipped.width = std::min<int64_t>(r.x + r.width, c.width) - clipped.x;
            clipped.height = std::min<int64_t>(r.y + r.height, c.height) - clipped.y;
            // A rectangle wholly outside the canvas leaves only the fill on the clean canvas.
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

// Set (to anything but "0") to make every conversion read its pages into
// images, so that tests can compare the copy of stored rows with it.
bool storedRowsDisabled() {
    // Any set value other than exactly "0" disables the copy of stored rows.
    const char *value = std::getenv("ORVO_FORCE_DECODE");
    return value != nullptr && std::strcmp(value, "0") != 0;
}

// A TIFF to TIFF conversion that changes nothing but the file around the
// samples: uncompressed or PackBits pages written uncompressed or with
// PackBits.  The stored rows are copied from the mapped source into the new
// file (PackBits rows decoded, rows coded, row by row) without reading them
// into images first; the pages are described,
// adjusted, prepared and coded objects made for them as the general path
// does it, so the file comes out byte for byte the same.  *done is false,
// with nothing reported, when some page does not allow it (another coding,
// strips short of their rows, samples that would be repacked, PackBits data
// that ends early); the general path then does the conversion, and reports.
// Errors it would report before the point of the difference are reported
// here alike.
int copyStoredPages(Environment *env, const char *from, const char *to, int32_t pages, const ConvertOptions &c,
                    const WriteOptions &o, bool *done) {
    *done = false;
    // The target compression, which is either none or PackBits when fileFormatConvert calls this.
    const int32_t method = o.compression;
    void *handle;
    const uint8_t *data;
    uint64_t size;
    // The source is loaded once, and the handle is released after `run`, also when `run` fails.
    if (int code = loadFile(env, from, &handle, &data, &size)) return code;
    auto run = [&]() -> int {
        DataObject *composite;
        // The same page objects the general path would make, covering `pages` pages from c.index.
        if (int code = emptyPages(env, pages, c.index, o.repository, &composite)) return code;
        if (int code = readTiffPageHeaders(env, data, size, composite)) return code;
        const int32_t count = static_cast<int32_t>(composite->get(Attr::xDimension));
        std::vector<DataObject *> list(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            if (int code = compositeGet(env, composite, i, &list[i])) return code;
            DataObject *page = list[i];
            // A missing page, or a coding other than none or PackBits, ends the attempt with kOk
            // and *done false, so the general path takes over.
            if (page == nullptr) return kOk;
            const int32_t stored = page->get32(Attr::compression);
            if (stored != code::kNoCompression && stored != code::kPackBits) return kOk;
            if (stored != code::kNoCompression) {
                // As the decoding would check it.
                uint64_t samples = 0;
                // A negative declared size is counted as 0.
                const uint64_t declared = static_cast<uint64_t>(std::max<intptr_t>(page->get(Attr::size), 0));
                if (!dataSize(env, page, &samples) || !plausibleExpansion(method, declared, samples)) return kOk;
            }
        }
        std::vector<TiffStoredRows> rows;
        bool found = false;
        // Row positions are found for all pages; when they cannot all be found, the general path
        // takes over.
        if (int code = locateTiffRows(env, data, size, c.index, count, &rows, &found)) return code;
        if (!found) return kOk;
        // The pages are marked uncompressed and adjusted, then prepared in a separate loop, in the
        // same order the general path uses through fileFormatConvert and writePages. This keeps
        // the attributes the writer sees the same.
        for (DataObject *page : list) {
            if (page->get32(Attr::compression) != code::kNoCompression) {
                // What the decoding leaves: the page holds samples.
                if (int code = setAttribute(env, page, "compression", code::kNoCompression)) return code;
            }
            if (int code = adjustPage(env, page, code::kFormatTIFF)) return code;
        }
        for (DataObject *page : list) {
            if (int code = preparePage(env, page, o)) return code;
        }
        const CmiAttribute writeList[] = {{"compression", method}};
        // Uncompressed targets write the rows straight from the page composite.
        if (method == code::kNoCompression) return generateTiffFromRows(env, composite, to, rows, writeList, done);
        // The coded pages the compression stage would fill.
        const CmiAttribute codedList[] = {
            {"entries", count}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}};
        // One coded object per page stands in for what compressImage would give in the general
        // path.
        DataObject *codedPages = createObject(env, nullptr, ObjectClass::CompositeIDArray, nullptr, codedList);
        if (codedPages == nullptr) return lastError(env);
        const CmiAttribute options[] = {
            {"fileFormat", code::kFormatTIFF}, {"repository", code::kFile}, {"compression", method}};
        for (int32_t i = 0; i < count; ++i) {
            DataObject *page = list[i];
            DataObject *coded = createObject(env, nullptr, page->cls, page, options);
            if (coded == nullptr) return lastError(env);
            // Coded objects of pages not held in the file repository are moved to the work space.
            if (page->get32(Attr::repository) != code::kFile) coded->put(Attr::repository, code::kWorkSpace);
            if (coded->get(Attr::size) <= 0) {
                // Rows stored uncoded: their size stands in for the coded
                // size until the coding gives it.
                uint64_t samples = 0;
                // A sample size that cannot be computed or exceeds UINT32_MAX hands the page back
                // to the general path.
                if (!dataSize(env, page, &samples) || samples > UINT32_MAX) return kOk;
                coded->put(Attr::size, static_cast<intptr_t>(samples));
            }
            if (int code = compositeSet(env, coded, codedPages, i)) return code;
        }
        // *done is set by generateTiffFromRows, which codes the rows as it writes them.
        return generateTiffFromRows(env, codedPages, to, rows, writeList, done);
    };
    int code;
    // Allocation failures inside `run` become a system error, so the file is still released.
    try {
        code = run();
    } catch (const std::bad_alloc &) {
        code = fail(env, kSystemError);
    }
    releaseFile(handle);
    return code;
}

int32_t fileFormatConvert(const char *from, const char *to, int32_t sourceFormat, int32_t targetFormat,
                          const CmiAttribute *attrs, int32_t count, int32_t *status) {
    // readableFormat and writableFormat give 0 for formats they do not handle, and such formats
    // are refused.
    const int32_t source = readableFormat(sourceFormat);
    const int32_t target = writableFormat(targetFormat);
    WriteOptions o;
    ConvertOptions c;
    // Both readers take the same attribute list: readOptions checks against the target format, and
    // readConvertOptions against the source and target.
    if (source == 0 || target == 0 || from == nullptr || to == nullptr || count < 0 ||
        !readOptions(target, attrs, count, &o) || !readConvertOptions(source, target, attrs, count, &c)) {
        return *status = kRefusedArgument;
    }
    CallEnvironment call(status);
    if (!call.ok()) return *status;
    Environment *env = call.get();
    auto run = [&]() -> int {
        // Bitmap mode between TIFF and BMP reads with a byte boundary, so 1-bit rows keep their
        // padding through makeCanvas and trueWidth.
        if (c.colourMode == CMI_MODE_BITMAP && (source == code::kFormatTIFF || source == code::kFormatBMP) &&
            (target == code::kFormatTIFF || target == code::kFormatBMP)) {
            setEnvAttr(env, EnvAttr::byteBoundary, 256);
        }
        int32_t pages = 1;
        if (source == code::kFormatTIFF) {
            // A count of 0 is treated as a failure already recorded in the environment.
            const int32_t inFile = countTiffPages(env, from);
            if (inFile == 0) return lastError(env);
            // The number of pages asked for is capped at the file's count: 10 entries from a
            // 3-page file gives 3.
            pages = std::min(c.entries, inFile);
        }
        // The row copy is tried only for a TIFF-to-TIFF conversion with no scaling and no colour
        // change, to no compression or PackBits, and only when it is not disabled by the
        // environment variable.
        if (source == code::kFormatTIFF && target == code::kFormatTIFF && c.width == 0 && c.height == 0 &&
            c.colourMode == 0 && (o.compression == code::kNoCompression || o.compression == code::kPackBits) &&
            !storedRowsDisabled()) {
            bool done = false;
            if (int code = copyStoredPages(env, from, to, pages, c, o, &done)) return code;
            // When the copy declines, the general path below runs in the same environment.
            if (done) return kOk;
        }
        DataObject *composite;
        if (int code = emptyPages(env, pages, c.index, o.repository, &composite)) return code;
        // The general path reads every page into an image.
        if (int code = readImage(env, from, composite, source, {})) return code;
        for (int32_t i = 0; i < composite->get(Attr::xDimension); ++i) {
            DataObject *page;
            if (int code = compositeGet(env, composite, i, &page)) return code;
            if (int code = adjustPage(env, page, source)) return code;
        }
        // Pages are transformed only when a canvas or a colour mode is asked for.
        if (c.width != 0 || c.height != 0 || c.colourMode != 0) {
            // A canvas size of 0 on one axis keeps the page's size on it.
            const std::span<const CmiAttribute> options(attrs, attrs != nullptr ? static_cast<size_t>(count) : 0);
            for (int32_t i = 0; i < composite->get(Attr::xDimension); ++i) {
                DataObject *page, *done;
                if (int code = compositeGet(env, composite, i, &page)) return code;
                // Each page gets its own copy of the options, so missing sizes come from that
                // page. With yDimension 600 alone and an 800×1000 page, the canvas becomes 800×600
                // and the rectangle defaults to 800 wide.
                ConvertOptions own = c;
                if (own.width != 0 || own.height != 0) {
                    if (own.width == 0) own.width = trueWidth(page);
                    if (own.height == 0) own.height = page->get(Attr::yDimension);
                    if (own.rectangle.width <= 0) own.rectangle.width = own.width;
                    if (own.rectangle.height <= 0) own.rectangle.height = own.height;
                }
                if (int code = transformPage(env, page, own, options, &done)) return code;
                // The composite is updated only when the transform produced a new object.
                if (done != page) {
                    if (int code = compositeSet(env, done, composite, i)) return code;
                }
            }
        }
        return writePages(env, composite, to, target, o);
    };
    if (int code = run()) *status = code;
    return call.close();
}

// Runs a conversion between two temporary files: the source bytes written
// to the first, the result read from the second and handed to `take`.
template <class Take>
int32_t convertInMemory(const void *address, int32_t size, int32_t sourceFormat, int32_t targetFormat,
                        int32_t *resultSize, const CmiAttribute *attrs, int32_t count, int32_t *status,
                        Take &&take) {
    // A null address, a negative size or a null resultSize is refused before any file is made.
    if (address == nullptr || size < 0 || resultSize == nullptr) return *status = kRefusedArgument;
    // Both files are nameless work files, reached through their descriptors.
    platform::WorkFile in, out;
    // If either work file cannot be made, the result is a system error.
    if (!in.create() || !out.create()) return *status = kSystemError;
    // Failing to store the source bytes is reported as a failure to open the file.
    if (!platform::replaceWholeFile(in.path(), {std::span<const uint8_t>(static_cast<const uint8_t *>(address),
                                                                         static_cast<size_t>(size))})) {
        *status = kFileOpenFailure;
    } else if (fileFormatConvert(in.path(), out.path(), sourceFormat, targetFormat, attrs, count, status) == kOk) {
        platform::File file;
        // A length of -1 marks an output file that could not be opened.
        const int64_t length = file.open(out.path(), platform::FileMode::Read) ? file.size() : -1;
        // A result larger than INT32_MAX cannot be described by the int32 size, so it is a system
        // error.
        if (length < 0 || length > INT32_MAX) {
            *status = length < 0 ? kFileOpenFailure : kSystemError;
        } else if (take(file, static_cast<size_t>(length), status)) {
            *resultSize = static_cast<int32_t>(length);
        }
    }
    // *resultSize is set only when `take` succeeds; the status is returned in every case.
    return *status;
}

// Reads the whole file into a new heap buffer or movable block.
bool takeIntoHeap(platform::File &file, size_t length, int32_t *status, void **buffer) {
    *buffer = std::malloc(length > 0 ? length : 1);
    // At least one byte is allocated, so an empty result still gives a buffer that is not null. A
    // short read frees it and clears it.
    if (*buffer != nullptr && file.read(*buffer, length) == static_cast<int64_t>(length)) return true;
    std::free(*buffer);
    *buffer = nullptr;
    *status = kSystemError;
    return false;
}

bool takeIntoHandle(platform::File &file, size_t length, int32_t *status, HGLOBAL *handle) {
    *handle = GlobalAlloc(GMEM_MOVEABLE, length);
    // The block is read while the handle is locked, and the handle is unlocked before the result
    // is judged.
    void *block = *handle != nullptr ? GlobalLock(*handle) : nullptr;
    const bool ok = block != nullptr && file.read(block, length) == static_cast<int64_t>(length);
    if (*handle != nullptr) GlobalUnlock(*handle);
    if (!ok) {
        // On failure the handle is freed and cleared, so the caller gets null.
        GlobalFree(*handle);
        *handle = nullptr;
        *status = kSystemError;
    }
    return ok;
}

// Writes into a temporary file and hands its bytes to `take`.
template <class Take>
int32_t generateAndExport(const HGLOBAL *handles, int32_t count, int32_t format, int32_t *size,
                          const CmiAttribute *attrs, int32_t attrCount, int32_t *status, Take &&take) {
    // Returns 1 when the bytes were handed over and 0 otherwise; the reason is in *status.
    if (size == nullptr) {
        *status = kRefusedArgument;
        return 0;
    }
    platform::WorkFile work;
    if (!work.create()) {
        *status = kSystemError;
        return 0;
    }
    int32_t result = 0;
    // The image is written through generateAndWrite into a work file, and only a kOk result goes
    // on to reading it back.
    if (generateAndWrite(handles, count, work.path(), format, attrs, attrCount, status) == kOk) {
        platform::File file;
        if (!file.open(work.path(), platform::FileMode::Read)) {
            *status = kFileOpenFailure;
        } else {
            const int64_t length = file.size();
            // A length over INT32_MAX cannot be reported through *size.
            if (length < 0 || length > INT32_MAX) {
                *status = kSystemError;
            } else {
                result = take(file, static_cast<size_t>(length), status) ? 1 : 0;
                // *size is set only when `take` succeeded.
                if (result) *size = static_cast<int32_t>(length);
            }
        }
    }
    return result;
}

}  // namespace
}  // namespace orvo

using namespace orvo;

extern "C" {

int32_t CmiGenerateAndWrite(HGLOBAL *handles, int32_t count, const char *fileName, int32_t format,
                            const CmiAttribute *attrs, int32_t attrCount, int32_t *status) {
    // exportedCall runs the lambda with the status pointer it passes in.
    return exportedCall(status, [&](int32_t *st) {
        return generateAndWrite(handles, count, fileName, format, attrs, attrCount, st);
    });
}

void *CmiGenerateAndExport(HGLOBAL *handles, int32_t count, int32_t format, int32_t *size, const CmiAttribute *attrs,
                           int32_t attrCount, int32_t *status) {
    // The result stays null unless takeIntoHeap succeeds; CmiReleaseBuffer frees it.
    void *buffer = nullptr;
    exportedCall(status, [&](int32_t *st) {
        return generateAndExport(handles, count, format, size, attrs, attrCount, st,
                                 [&](platform::File &file, size_t length, int32_t *s) {
                                     // The buffer is allocated with malloc, which matches the
                                     // std::free in CmiReleaseBuffer.
                                     return takeIntoHeap(file, length, s, &buffer);
                                 });
    });
    return buffer;
}

HGLOBAL CmiGenerateAndExportHandle(HGLOBAL *handles, int32_t count, int32_t format, int32_t *size,
                                   const CmiAttribute *attrs, int32_t attrCount, int32_t *status) {
    // Null unless takeIntoHandle succeeds; the handle is a movable global block.
    HGLOBAL handle = nullptr;
    exportedCall(status, [&](int32_t *st) {
        return generateAndExport(handles, count, format, size, attrs, attrCount, st,
                                 [&](platform::File &file, size_t length, int32_t *s) {
                                     return takeIntoHandle(file, length, s, &handle);
                                 });
    });
    return handle;
}

int32_t CmiFileFormatConvert(const char *sourceFile, const char *targetFile, int32_t sourceFormat,
                             int32_t targetFormat, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) {
        return fileFormatConvert(sourceFile, targetFile, sourceFormat, targetFormat, attrs, count, st);
    });
}

// Converts bytes held in memory and returns a malloc buffer, or null, with the result length in
// *resultSize.
void *CmiAddressSpaceFormatConvert(const void *address, int32_t sourceFormat, int32_t targetFormat, int32_t size,
                                   int32_t *resultSize, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    void *buffer = nullptr;
    exportedCall(status, [&](int32_t *st) {
        return convertInMemory(address, size, sourceFormat, targetFormat, resultSize, attrs, count, st,
                               [&](platform::File &file, size_t length, int32_t *s) {
                                   return takeIntoHeap(file, length, s, &buffer);
                               });
    });
    return buffer;
}

HGLOBAL CmiHandleFormatConvert(HGLOBAL source, int32_t sourceFormat, int32_t targetFormat, int32_t size,
                               int32_t *resultSize, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    HGLOBAL handle = nullptr;
    exportedCall(status, [&](int32_t *st) {
        // The source is locked for the whole conversion, because its bytes are read from the
        // locked address.
        const void *address = GlobalLock(source);
        // The size given must fit inside the global block, and a negative size is refused.
        if (address == nullptr || size < 0 || static_cast<SIZE_T>(size) > GlobalSize(source)) {
            if (address != nullptr) GlobalUnlock(source);
            return *st = kRefusedArgument;
        }
        int32_t result = convertInMemory(address, size, sourceFormat, targetFormat, resultSize, attrs, count, st,
                                         [&](platform::File &file, size_t length, int32_t *s) {
                                             return takeIntoHandle(file, length, s, &handle);
                                         });
        // The unlock comes after the conversion has copied the bytes into the work file.
        GlobalUnlock(source);
        return result;
    });
    return handle;
}

int32_t CmiGenerateAndWriteAndControl(HGLOBAL *handles, int32_t count, const char *fileName, int32_t format,
                                      int32_t operation, int32_t index, const CmiAttribute *attrs, int32_t attrCount,
                                      int32_t *status) {
    return exportedCall(status, [&](int32_t *st) {
        // Page editing is offered only for TIFF files.
        if (format != CMI_FORMAT_TIFF) return *st = kRefusedArgument;
        return editPages(handles, count, fileName, operation, index, attrs, attrCount, st);
    });
}

// Frees the buffers returned by CmiGenerateAndExport and CmiAddressSpaceFormatConvert, both
// allocated with malloc.
void CmiReleaseBuffer(void *buffer) { std::free(buffer); }

}  // extern "C"
