// GIF files (GIF89a specification, CompuServe 1990).
//
// Header, logical screen descriptor, global colour table, extensions, the
// first image descriptor with its local colour table, the LZW minimum code
// size and the data sub-blocks, then the extensions up to the next image or
// the trailer.  Every length comes from a byte of the file and is checked
// against the bytes present before it is read.
#include "core/formats/gif.h"

#include <algorithm>
#include <vector>

#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/palette.h"
#include "core/formats/reader_skeleton.h"

namespace orvo {
namespace {

// These are the values stored in the "version" attribute. generateGif writes the 89a signature
// only for the second one.
constexpr int32_t kVersion87a = 236;
constexpr int32_t kVersion89a = 237;
// These are the GIF extension introducer, the graphic control label, the image separator and the
// trailer.
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kGraphicControl = 0xF9;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;

// Reads forward through the file, every read checked against its end.
class Cursor {
public:
    explicit Cursor(DataAccess *in) : in_(in), end_(in->limit) {}
    // 8 (recorded unless quiet) when fewer than `count` bytes remain.
    int take(void *out, size_t count) {
        // The count is compared with the bytes left before reading, so at_ never passes end_. In
        // quiet mode the shortfall is returned without calling fail.
        if (count > end_ - at_) return quiet ? static_cast<int>(kInsufficientSize) : fail(in_->env, kInsufficientSize);
        if (int code = readBytes(in_, at_, out, count)) return code;
        at_ += count;
        return kOk;
    }
    // Looks at the next byte without advancing; false at the end or when the read fails.
    bool peek(uint8_t *byte) const { return at_ < end_ && readBytes(in_, at_, byte, 1) == kOk; }
    uint64_t at() const { return at_; }
    uint64_t remaining() const { return end_ - at_; }
    bool quiet = false;

private:
    DataAccess *in_;
    uint64_t end_;
    uint64_t at_ = 0;
};

// Data sub-blocks up to the 0 terminator; each payload goes to `sink` (may
// be null).  The payload total into *total.
template <class Sink>
int walkSubBlocks(Cursor &in, uint64_t *total, Sink &&sink) {
    // A length is a single byte, so no sub-block exceeds 255 bytes.
    uint8_t block[255];
    *total = 0;
    for (;;) {
        uint8_t length;
        if (int code = in.take(&length, 1)) return code;
        // The zero-length block ends the chain; for blocks of 3 and then 0 bytes, total ends as 3.
        if (length == 0) return kOk;
        if (int code = in.take(block, length)) return code;
        if (int code = sink(block, length)) return code;
        *total += length;
    }
}

struct GraphicControl {
    bool seen = false;
    bool transparent = false;
    uint8_t index = 0;
};

// One extension after its introducer; a graphic control extension updates
// `control`.
int readExtension(Cursor &in, GraphicControl *control) {
    uint8_t label;
    if (int code = in.take(&label, 1)) return code;
    bool first = true;
    uint64_t total;
    return walkSubBlocks(in, &total, [&](const uint8_t *block, size_t length) {
        // Only the first sub-block of a graphic control extension counts, and it needs at least 4
        // bytes. Bit 0 of byte 0 is the transparency flag and byte 3 is the transparent index; the
        // delay in bytes 1 and 2 is ignored.
        if (first && label == kGraphicControl && length >= 4) {
            control->seen = true;
            control->transparent = (block[0] & 1) != 0;
            control->index = block[3];
        }
        first = false;
        return static_cast<int>(kOk);
    });
}

// The same without recording a failure: for what follows the image.
bool readExtensionQuietly(Cursor &in, GraphicControl *control) {
    in.quiet = true;
    // The cursor stays advanced past whatever was read even when this fails.
    const int code = readExtension(in, control);
    in.quiet = false;
    return code == kOk;
}

// The palette of a file without global colour table: black and white, four
// greys, or a colour cube of the size field's levels (red slowest).
PaletteData defaultPalette(int size) {
    PaletteData palette;
    if (size == 0) {
        palette.resize(2);
        palette.red[1] = palette.green[1] = palette.blue[1] = 255;
        return palette;
    }
    if (size == 1) {
        static constexpr uint8_t kGreys[4] = {0, 128, 192, 255};
        palette.resize(4);
        for (int i = 0; i < 4; ++i) palette.red[i] = palette.green[i] = palette.blue[i] = kGreys[i];
        return palette;
    }
    // Red, green and blue levels for sizes 2 to 7, whose product is 2 << size. Size 3 gives 4*2*2
    // = 16 entries, with red at 0, 64, 128 and 192.
    static constexpr int kLevels[8][3] = {{}, {}, {2, 2, 2}, {4, 2, 2}, {4, 4, 2}, {4, 4, 4}, {8, 4, 4}, {8, 8, 4}};
    const int nr = kLevels[size][0], ng = kLevels[size][1], nb = kLevels[size][2];
    palette.resize(nr * ng * nb);
    int i = 0;
    for (int r = 0; r < nr; ++r) {
        for (int g = 0; g < ng; ++g) {
            for (int b = 0; b < nb; ++b, ++i) {
                palette.red[i] = static_cast<uint8_t>(r * (256 / nr));
                palette.green[i] = static_cast<uint8_t>(g * (256 / ng));
                palette.blue[i] = static_cast<uint8_t>(b * (256 / nb));
            }
        }
    }
    return palette;
}

int readColourTable(Cursor &in, int size, PaletteData *palette) {
    // The table holds 2 << size colours of three bytes each: 2 for size 0, 256 for size 7.
    const int colours = 2 << size;
    std::vector<uint8_t> triples(static_cast<size_t>(colours) * 3);
    if (int code = in.take(triples.data(), triples.size())) return code;
    palette->resize(colours);
    for (int i = 0; i < colours; ++i) {
        palette->red[i] = triples[3 * static_cast<size_t>(i)];
        palette->green[i] = triples[3 * static_cast<size_t>(i) + 1];
        palette->blue[i] = triples[3 * static_cast<size_t>(i) + 2];
    }
    return kOk;
}

// The palette in the table size the image's kind uses: 2, 16 or 256 entries.
PaletteData tableOf(const PaletteData &colours, int size) {
    PaletteData table;
    // Size 0 gives 2 entries, sizes 1 to 3 give 16, and larger sizes 256; extra colours are
    // dropped by the min below.
    table.resize(size == 0 ? 2 : size <= 3 ? 16 : 256);
    const int n = std::min(colours.entries, table.entries);
    std::copy_n(colours.red.begin(), n, table.red.begin());
    std::copy_n(colours.green.begin(), n, table.green.begin());
    std::copy_n(colours.blue.begin(), n, table.blue.begin());
    return table;
}

// The picture of the stream at `in` into `image`: its header (and palette)
// unless the mode reads samples only, its coded data unless it reads the
// header only.
int readGifBody(Environment *env, DataAccess *in, DataObject *image, int32_t mode) {
    // out lives outside run so that it is closed after every return path, including failures after
    // copyData has opened it.
    DataAccess *out = nullptr;
    auto run = [&]() -> int {
        Cursor cursor(in);
        uint8_t header[13];
        // A stream shorter than a signature is a syntax error rather than a shortage of bytes.
        if (cursor.remaining() < 6) return fail(env, kSyntaxError);
        if (int code = cursor.take(header, 6)) return code;
        int32_t version;
        if (std::equal(header, header + 6, "GIF87a")) version = kVersion87a;
        else if (std::equal(header, header + 6, "GIF89a")) version = kVersion89a;
        else return fail(env, kSyntaxError);
        if (int code = cursor.take(header + 6, 7)) return code;
        int32_t screenWidth = le16At(header + 6), screenDepth = le16At(header + 8);
        // In the packed byte at offset 10, bit 7 flags a global table and the low three bits give
        // its size.
        int size = header[10] & 7;
        PaletteData colours;
        if (header[10] & 0x80) {
            if (int code = readColourTable(cursor, size, &colours)) return code;
        } else {
            colours = defaultPalette(size);
        }
        GraphicControl control;
        uint8_t next = 0;
        for (;;) {
            if (int code = cursor.take(&next, 1)) return code;
            if (next != kExtension) break;
            if (int code = readExtension(cursor, &control)) return code;
        }
        // The first byte that is not an extension must start an image; a trailer or any other byte
        // fails here.
        if (next != kImageSeparator) return fail(env, kSyntaxError);
        uint8_t descriptor[9];
        if (int code = cursor.take(descriptor, sizeof descriptor)) return code;
        const int32_t left = le16At(descriptor), top = le16At(descriptor + 2);
        const int32_t width = le16At(descriptor + 4), height = le16At(descriptor + 6);
        const bool interlaced = (descriptor[8] & 0x40) != 0;
        if (width == 0 || height == 0) return fail(env, kSyntaxError);
        // A local table replaces the global colours, and its size field then sets the precision.
        if (descriptor[8] & 0x80) {
            size = descriptor[8] & 7;
            if (int code = readColourTable(cursor, size, &colours)) return code;
        }
        uint8_t codeSize;
        if (int code = cursor.take(&codeSize, 1)) return code;
        // The minimum code size must be one more than the table size, for example 4 for 16
        // colours; 1-bit images may also use 2.
        if (codeSize != size + 1 && !(size == 0 && codeSize == 2)) return fail(env, kSyntaxError);

        // Counted first, copied after the attributes are set (a coded object
        // in work space grows only once it carries its method).
        const Cursor data = cursor;
        // The copy of the cursor marks where the sub-blocks start. The first pass only adds up
        // their payload for the "size" attribute.
        uint64_t payload = 0;
        auto nothing = [](const uint8_t *, size_t) { return static_cast<int>(kOk); };
        if (int code = walkSubBlocks(cursor, &payload, nothing)) return code;
        // Extensions after the image (a graphic control extension there
        // still counts); whatever cannot be read here is not the image's.
        while (cursor.peek(&next) && next == kExtension) {
            uint8_t introducer;
            if (cursor.take(&introducer, 1) != kOk) break;
            // The extension is read into a copy, so one that fails partway leaves control as it
            // was.
            GraphicControl after = control;
            if (readExtensionQuietly(cursor, &after)) control = after;
            else break;
        }
        auto copyData = [&]() -> int {
            if (int code = openAccess(env, image, AccessMode::Write, 0, {}, &out)) return code;
            Cursor again = data;
            uint64_t written = 0, total = 0;
            // Payloads are written back to back without their length bytes, so the object holds
            // only the LZW stream.
            return walkSubBlocks(again, &total, [&](const uint8_t *block, size_t length) {
                int c = writeBytes(out, written, block, length);
                written += length;
                return c;
            });
        };
        // In samples-only mode neither attributes nor the lut are touched.
        if (mode == code::kParseSamplesOnly) return copyData();
        if (DataObject *lut = image->lutObject()) {
            if (int c = checkObject(env, lut)) return c;
            if (int c = writeTable(env, lut, tableOf(colours, size))) return c;
        }
        const CmiAttribute list[] = {
            {"xDimension", width},
            {"yDimension", height},
            {"zDimension", 1},
            {"tDimension", 1},
            {"bDimension", 1},
            {"dataType", size == 0 ? code::kBoolean : code::kNonnegativeInteger},
            {"dataPrecision", size + 1},
            {"bitOrder", code::kMostSignificantFirst},
            {"compression", code::kLZW},
            {"size", static_cast<intptr_t>(payload)},
        };
        if (int c = setAttributes(env, image, list)) return c;
        if (image->get32(Attr::fileFormat) == code::kFormatGIF) {
            const CmiAttribute record[] = {
                {"version", version},
                {"screenWidth", screenWidth != 0 ? screenWidth : width},
                {"screenDepth", screenDepth != 0 ? screenDepth : height},
                {"left", left},
                {"top", top},
                {"codeSize", codeSize},
                {"interlacedImage", interlaced ? 1 : 0},
                {"transparency", control.seen && control.transparent ? 1 : 0},
                {"transparencyPaletteIndex", control.seen && control.transparent ? control.index : 0},
            };
            if (int c = setAttributes(env, image, record)) return c;
        }
        return mode == code::kParseAll ? copyData() : kOk;
    };
    int code = run();
    int closedOut = closeAccess(env, out);
    // The image counts as inited only when copyData opened the output, that is, when samples were
    // written.
    if (code == kOk && out != nullptr) markInited(image, true);
    return code != kOk ? code : closedOut;
}

}  // namespace

int parseGif(Environment *env, DataObject *file, DataObject *image, int32_t mode, int32_t format) {
    return runReader(env, file, image, mode, format == code::kFormatGIF, ReaderDestination::GenericOrMonochrome,
                     [&](DataAccess *in) { return readGifBody(env, in, image, mode); });
}

int generateGif(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    if (format != code::kFormatGIF) return fail(env, kOutOfRange);
    if (source->cls != target->cls ||
        (source->cls != ObjectClass::GenericImage && source->cls != ObjectClass::MonochromeImage)) {
        return fail(env, kMismatchObjectClass);
    }
    // The source must already hold LZW-coded data; this writer only frames it.
    if (source->get32(Attr::compression) != code::kLZW) return fail(env, kNonPermissibleOption);
    const int32_t p = source->get32(Attr::dataPrecision);
    const int64_t width = source->get(Attr::xDimension), height = source->get(Attr::yDimension);
    if (p < 1 || p > 8) return fail(env, kNonPermissibleOption);
    // Width, height and screen size are 16-bit fields in GIF.
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return fail(env, kOutOfRange);
    const int32_t version = static_cast<int32_t>(formatWord(source, "version"));
    const intptr_t screenWidth = formatWord(source, "screenWidth"), screenDepth = formatWord(source, "screenDepth");
    PaletteData palette;
    DataObject *lut = source->lutObject();
    if (lut != nullptr && checkObject(env, lut) == kOk && lut->get32(Attr::dataType) == code::kNonnegativeInteger) {
        if (int code = readTable(env, lut, &palette)) return code;
    }
    std::vector<uint8_t> head;
    const char *signature = version == kVersion89a ? "GIF89a" : "GIF87a";
    head.insert(head.end(), signature, signature + 6);
    uint8_t screen[7] = {};
    putLe16(screen, static_cast<uint32_t>(screenWidth > 0 && screenWidth <= 0xFFFF ? screenWidth : width));
    putLe16(screen + 2, static_cast<uint32_t>(screenDepth > 0 && screenDepth <= 0xFFFF ? screenDepth : height));
    // Bits 0–2 hold the table size and bits 4–6 the colour resolution, both p - 1, and bit 7 is
    // set when there is a table; for p = 8 the byte is 0xF7.
    screen[4] = static_cast<uint8_t>((p - 1) | ((p - 1) << 4) | (palette.entries > 0 ? 0x80 : 0));
    head.insert(head.end(), screen, screen + 7);
    if (palette.entries > 0) {
        // A table always has 1 << p entries; palette entries that are missing are written as
        // black.
        const int colours = 1 << p;
        for (int i = 0; i < colours; ++i) {
            const bool present = i < palette.entries;
            head.push_back(present ? palette.red[static_cast<size_t>(i)] : 0);
            head.push_back(present ? palette.green[static_cast<size_t>(i)] : 0);
            head.push_back(present ? palette.blue[static_cast<size_t>(i)] : 0);
        }
    }
    if (version == kVersion89a && formatWord(source, "transparency") != 0) {
        // This is a graphic control extension with block size 4, only the transparency flag set,
        // zero delay, the recorded index and a block terminator.
        const uint8_t control[8] = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00,
                                    static_cast<uint8_t>(formatWord(source, "transparencyPaletteIndex")), 0x00};
        head.insert(head.end(), control, control + 8);
    }
    uint8_t descriptor[10] = {kImageSeparator};
    putLe16(descriptor + 1, static_cast<uint32_t>(formatWord(source, "left")));
    putLe16(descriptor + 3, static_cast<uint32_t>(formatWord(source, "top")));
    putLe16(descriptor + 5, static_cast<uint32_t>(width));
    putLe16(descriptor + 7, static_cast<uint32_t>(height));
    // The local table flag stays clear, since only the global table is written.
    descriptor[9] = static_cast<uint8_t>((p - 1) | (formatWord(source, "interlacedImage") != 0 ? 0x40 : 0));
    head.insert(head.end(), descriptor, descriptor + 10);
    // The minimum code size is p, or 2 for 1-bit images, as the reader accepts.
    head.push_back(static_cast<uint8_t>(p == 1 ? 2 : p));

    const uint64_t coded = static_cast<uint64_t>(std::max<intptr_t>(source->get(Attr::size), 0));
    DataAccess *out;
    if (int code = openAccess(env, target, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, head.data(), head.size());
    uint64_t at = head.size();
    DataAccess *in = nullptr;
    if (code == kOk) code = openAccess(env, source, AccessMode::Read, 0, {}, &in);
    uint8_t block[256];
    for (uint64_t done = 0; code == kOk && done < coded;) {
        // The stream is cut into sub-blocks of at most 255 bytes, each after its length byte; 600
        // coded bytes become blocks of 255, 255 and 90.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(255, coded - done));
        block[0] = static_cast<uint8_t>(n);
        code = readBytes(in, done, block + 1, n);
        if (code == kOk) code = writeBytes(out, at, block, n + 1);
        at += n + 1;
        done += n;
    }
    // A zero-length block closes the data, then the trailer ends the file.
    const uint8_t end[2] = {0x00, kTrailer};
    if (code == kOk) code = writeBytes(out, at, end, 2);
    int closedIn = closeAccess(env, in);
    int closedOut = closeAccess(env, out);
    if (code != kOk) return code;
    return closedIn != kOk ? closedIn : closedOut;
}

}  // namespace orvo
