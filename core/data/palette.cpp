// Palettes of images: the "lut" LookupTable objects, three planes of
// entries (red, green, blue).
#include "core/data/palette.h"

#include <algorithm>
#include <vector>

#include "core/data/access.h"
#include "core/data/codes.h"

namespace orvo {

// Reads and writes an image's palette, kept in the LookupTable object that lutObject returns, as
// consecutive planes of byte entries: all red entries, then all green, then all blue. readPalette
// and writePalette work on the image and hand the table to readTable and writeTable. Those set the
// table's attributes and move every plane in one byte transfer, through an access that is opened
// and closed around it. setGreyPalette and clearPalette rewrite the table in place. Each function
// returns the first failing status, and a transfer's error takes precedence over the close's
// status.
int setGreyPalette(Environment *env, DataObject *image, bool whiteFirst) {
    if (int code = checkObject(env, image)) return code;
    DataObject *lut = image->lutObject();
    if (lut == nullptr) return kOk;
    const int32_t precision = image->get32(Attr::dataPrecision);
    // Precision 1 gives 2 entries, 4 gives 16, and any other precision gives 256, so there are
    // always at least 2 entries.
    const int32_t entries = precision == 1 ? 2 : precision == 4 ? 16 : 256;
    const CmiAttribute list[] = {{"bitOrder", code::kMostSignificantFirst}, {"dataType", code::kNonnegativeInteger},
                                 {"bDimension", 3}, {"xDimension", entries}};
    if (int code = setAttributes(env, lut, list)) return code;
    std::vector<uint8_t> planes(static_cast<size_t>(entries) * 3);
    for (int32_t i = 0; i < entries; ++i) {
        // Spreads the levels evenly from 0 to 255. With 16 entries, i = 1 gives 1*255/15 = 17 and
        // i = 15 gives 255. The divisor entries-1 is never zero.
        const int32_t level = i * 255 / (entries - 1);
        const uint8_t value = static_cast<uint8_t>(whiteFirst ? 255 - level : level);
        // Every plane gets the same value; entry i of plane p sits at p*entries+i.
        for (int p = 0; p < 3; ++p) planes[static_cast<size_t>(p * entries + i)] = value;
    }
    DataAccess *out;
    if (int code = openAccess(env, lut, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, planes.data(), planes.size());
    // The access is closed even when the write failed, and the write's code wins over the close's.
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

int clearPalette(Environment *env, DataObject *image) {
    if (int code = checkObject(env, image)) return code;
    DataObject *lut = image->lutObject();
    if (lut == nullptr) return kOk;
    const CmiAttribute list[] = {{"xDimension", 0}, {"bDimension", 0}};
    return setAttributes(env, lut, list);
}

int readTable(Environment *env, DataObject *lut, PaletteData *palette) {
    // Emptied first, so every early return, including errors and an empty table, leaves the caller
    // with 0 entries.
    palette->resize(0);
    if (int code = checkObject(env, lut)) return code;
    const intptr_t entries = lut->get(Attr::xDimension);
    const intptr_t planes = lut->get(Attr::bDimension);
    // A table with no entries, no planes, or one never written counts as an empty palette, not as
    // an error.
    if (entries <= 0 || planes <= 0 || !lut->inited()) return kOk;
    // Only byte-wide nonnegative entries are accepted, at most 65536 of them, which keeps the
    // int32_t resize below in range.
    if (entries > 65536 || storagePrecision(env, lut) != 8 || lut->get32(Attr::dataType) != code::kNonnegativeInteger) {
        return fail(env, kMismatchDataType);
    }
    const size_t n = static_cast<size_t>(entries);
    // At most three planes are read, and planes beyond the third are ignored.
    std::vector<uint8_t> bytes(n * static_cast<size_t>(std::min<intptr_t>(planes, 3)));
    DataAccess *in;
    if (int code = openAccess(env, lut, AccessMode::Read, 0, {}, &in)) return code;
    int code = readBytes(in, 0, bytes.data(), bytes.size());
    int closed = closeAccess(env, in);
    if (code != kOk || closed != kOk) return code != kOk ? code : closed;
    // Resized only after a successful read, so a failed read leaves the palette empty.
    palette->resize(static_cast<int32_t>(entries));
    const uint8_t *r = bytes.data();
    // With one or two planes, green and blue both repeat the first plane.
    const uint8_t *g = planes >= 3 ? r + n : r;
    const uint8_t *b = planes >= 3 ? r + 2 * n : r;
    std::copy(r, r + n, palette->red.begin());
    std::copy(g, g + n, palette->green.begin());
    std::copy(b, b + n, palette->blue.begin());
    return kOk;
}

int writeTable(Environment *env, DataObject *lut, const PaletteData &palette) {
    if (int code = checkObject(env, lut)) return code;
    const CmiAttribute list[] = {{"bitOrder", code::kMostSignificantFirst}, {"dataType", code::kNonnegativeInteger},
                                 {"dataPrecision", 8}, {"bDimension", 3}, {"xDimension", palette.entries}};
    if (int code = setAttributes(env, lut, list)) return code;
    // copy_n takes `entries` bytes from each colour vector, so each must hold at least that many,
    // as resize ensures.
    const size_t n = static_cast<size_t>(palette.entries);
    std::vector<uint8_t> planes(n * 3);
    std::copy_n(palette.red.begin(), n, planes.begin());
    std::copy_n(palette.green.begin(), n, planes.begin() + static_cast<ptrdiff_t>(n));
    std::copy_n(palette.blue.begin(), n, planes.begin() + static_cast<ptrdiff_t>(2 * n));
    DataAccess *out;
    if (int code = openAccess(env, lut, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, planes.data(), planes.size());
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

int readPalette(Environment *env, const DataObject *image, PaletteData *palette) {
    palette->resize(0);
    if (int code = checkObject(env, image)) return code;
    DataObject *lut = image->lutObject();
    // An invalid lut object is treated like a missing one: the palette is empty and the call
    // succeeds.
    if (lut == nullptr || checkObject(env, lut) != kOk) return kOk;
    return readTable(env, lut, palette);
}

int writePalette(Environment *env, DataObject *image, const PaletteData &palette) {
    if (int code = checkObject(env, image)) return code;
    DataObject *lut = image->lutObject();
    if (lut == nullptr || checkObject(env, lut) != kOk) {
        // A missing or invalid lut is replaced by a new LookupTable, whose address is stored in
        // the image's lut attribute.
        lut = createObject(env, "oLUT", ObjectClass::LookupTable, nullptr);
        if (lut == nullptr) return lastError(env);
        image->put(Attr::lut, reinterpret_cast<intptr_t>(lut));
    }
    // An empty palette clears the table; clearPalette finds the lut just stored on the image.
    if (palette.entries <= 0) return clearPalette(env, image);
    return writeTable(env, lut, palette);
}

}  // namespace orvo
