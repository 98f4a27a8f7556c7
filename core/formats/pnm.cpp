// Netpbm reading and writing (see pnm.h).  The header is parsed from the
// file's bytes with a bounded cursor; the raster is taken a row at a time,
// binary rows as they stand (their samples scaled through a table when the
// maxval is not 255), plain rows number by number.  The reader writes each
// row into the destination's band planes; the writer frames the planes'
// rows with a binary header.
#include "core/formats/pnm.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/interleave.h"
#include "core/data/palette.h"
#include "core/formats/reader_skeleton.h"

namespace orvo {
namespace {

// The six ASCII whitespace characters that netpbm headers and plain rasters allow between fields.
bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Skips whitespace and, when `comments`, '#' comments up to a line's end.
uint64_t skipSpace(const uint8_t *bytes, uint64_t size, uint64_t at, bool comments) {
    // A comment stops before its line end, which the next pass then skips as whitespace, so "#x\n
    // 12" leaves the position at the 1.
    while (at < size) {
        if (isSpace(bytes[at])) {
            ++at;
        } else if (comments && bytes[at] == '#') {
            while (at < size && bytes[at] != '\n' && bytes[at] != '\r') ++at;
        } else {
            break;
        }
    }
    return at;
}

// A decimal number up to `limit` at *at (after whitespace and comments).
bool number(const uint8_t *bytes, uint64_t size, uint64_t *at, uint64_t limit, uint64_t *value) {
    // The position moves only when a number is read, so a failure leaves *at where it was.
    uint64_t i = skipSpace(bytes, size, *at, true);
    if (i >= size || !isDigit(bytes[i])) return false;
    uint64_t v = 0;
    while (i < size && isDigit(bytes[i])) {
        v = v * 10 + (bytes[i++] - '0');
        // The value is checked after each digit, so it never exceeds limit times ten plus nine and
        // cannot overflow. With limit 65535, "65536" fails on its last digit and "070000" on its
        // sixth.
        if (v > limit) return false;
    }
    *at = i;
    *value = v;
    return true;
}

}  // namespace

int32_t pnmFormatOf(const uint8_t *bytes, uint64_t size) {
    // The magic must be followed by whitespace, so "P6\n" is accepted, while "P61" or a two-byte
    // file is not.
    if (size < 3 || bytes[0] != 'P' || !isSpace(bytes[2])) return 0;
    switch (bytes[1]) {
    case '1':
    case '4': return code::kFormatPBM;
    case '2':
    case '5': return code::kFormatPGM;
    case '3':
    case '6': return code::kFormatPPM;
    default: return 0;
    }
}

int parsePnmHeader(const uint8_t *bytes, uint64_t size, PnmHeader *header, uint64_t fileSize) {
    const int32_t format = pnmFormatOf(bytes, size);
    if (format == 0) return kSyntaxError;
    PnmHeader h;
    h.format = format;
    // '1' to '3' are the plain, decimal magics; '4' to '6' are the binary ones.
    h.plain = bytes[1] <= '3';
    uint64_t at = 2;
    // Sizes past the largest side are refused as such, not as malformed.
    const uint64_t generous = kPnmLargestSide * 1000;
    // Both sides must be positive numbers. They are read with a ceiling a thousand times the
    // largest side, so an oversized but well-formed size reaches the range check below.
    if (!number(bytes, size, &at, generous, &h.width) || !number(bytes, size, &at, generous, &h.height) ||
        h.width == 0 || h.height == 0) {
        return kSyntaxError;
    }
    // PBM has no maxval and keeps the default of 1; the other formats need a maxval of 1 to 65535.
    if (format != code::kFormatPBM && (!number(bytes, size, &at, 65535, &h.maxval) || h.maxval == 0)) {
        return kSyntaxError;
    }
    if (h.width > kPnmLargestSide || h.height > kPnmLargestSide) return kOutOfRange;
    // At most 2^20 by 2^20 by 3, so the product cannot overflow.
    const uint64_t samples = h.width * h.height * static_cast<uint64_t>(h.channels());
    uint64_t needed;
    if (!h.plain) {
        // Exactly one whitespace character ends a binary header. It is consumed here, so a raster
        // whose first byte happens to be whitespace is not skipped.
        if (at >= size || !isSpace(bytes[at])) return kSyntaxError;
        ++at;
        // A P6 header of 100 by 50 with maxval 65535 needs 100 * 50 * 3 * 2 = 30000 raster bytes;
        // a P4 of width 10 needs 2 bytes a row.
        needed = format == code::kFormatPBM ? h.rowBytes() * h.height : samples * (h.maxval > 255 ? 2 : 1);
    } else {
        // At least one character a sample, and whitespace between numbers.
        needed = format == code::kFormatPBM ? samples : 2 * samples - 1;
    }
    // The raster is measured against the larger of the bytes held and the stated file size, so a
    // header read from the first bytes of a file can still be checked.
    if (std::max(size, fileSize) - at < needed) return kInsufficientSize;
    h.rasterAt = at;
    *header = h;
    return kOk;
}

PnmRows::PnmRows(const uint8_t *bytes, uint64_t size, const PnmHeader &header)
    : bytes_(bytes), size_(size), at_(header.rasterAt), h_(header) {
    // PBM rows are bits and maxval 255 needs no change, so only other maxvals build a table, with
    // maxval + 1 entries, one per level.
    if (h_.format != code::kFormatPBM && h_.maxval != 255) {
        scale_.resize(static_cast<size_t>(h_.maxval) + 1);
        for (uint64_t v = 0; v <= h_.maxval; ++v) {
            // 65535 maps by its high byte, 0x1234 to 0x12. Other maxvals round to the nearest of
            // 0..255, so with maxval 15 the level 7 becomes (7 * 255 + 7) / 15 = 119.
            scale_[v] = static_cast<uint8_t>(h_.maxval == 65535 ? v >> 8 : (v * 255 + h_.maxval / 2) / h_.maxval);
        }
    }
}

int PnmRows::next(uint8_t *row) {
    const uint64_t bytes = h_.rowBytes();
    if (h_.format == code::kFormatPBM) {
        if (!h_.plain) {
            // A binary PBM row is taken as it stands: rowBytes bytes of packed bits.
            if (size_ - at_ < bytes) return kInsufficientSize;
            std::memcpy(row, bytes_ + at_, static_cast<size_t>(bytes));
            at_ += bytes;
        } else {
            std::memset(row, 0, static_cast<size_t>(bytes));
            // Plain PBM digits may stand with or without whitespace between them, so "0101" and "0
            // 1 0 1" give the same row. Pixel x sets bit 7 - x % 8 of byte x / 8 in a row cleared
            // first.
            for (uint64_t x = 0; x < h_.width; ++x) {
                at_ = skipSpace(bytes_, size_, at_, true);
                if (at_ >= size_) return kInsufficientSize;
                const uint8_t c = bytes_[at_++];
                if (c != '0' && c != '1') return kSyntaxError;
                row[x / 8] = static_cast<uint8_t>(row[x / 8] | (c - '0') << (7 - x % 8));
            }
        }
        // The bits past the width in the last byte are cleared: for width 10, 0xFF00 >> 2 leaves
        // 0xC0 in its low byte, which keeps the two used bits.
        if (h_.width % 8 != 0) row[bytes - 1] = static_cast<uint8_t>(row[bytes - 1] & (0xFF00 >> (h_.width % 8)));
        return kOk;
    }
    // Binary samples of one byte are copied as they stand at maxval 255; otherwise each one is
    // checked and mapped through the table.
    if (!h_.plain && h_.maxval <= 255) {
        if (size_ - at_ < bytes) return kInsufficientSize;
        const uint8_t *from = bytes_ + at_;
        at_ += bytes;
        if (scale_.empty()) {
            std::memcpy(row, from, static_cast<size_t>(bytes));
            return kOk;
        }
        for (uint64_t i = 0; i < bytes; ++i) {
            // The check keeps each index inside the table's maxval + 1 entries, so with maxval 100
            // a byte of 150 is an error.
            if (from[i] > h_.maxval) return kSyntaxError;
            row[i] = scale_[from[i]];
        }
        return kOk;
    }
    if (!h_.plain) {
        // Halving the remaining count tests that 2 * bytes are present without multiplying.
        if ((size_ - at_) / 2 < bytes) return kInsufficientSize;
        const uint8_t *from = bytes_ + at_;
        at_ += 2 * bytes;
        for (uint64_t i = 0; i < bytes; ++i) {
            // Each sample is two bytes, high byte first. The maxval is above 255 here, so the
            // table always exists.
            const unsigned v = from[2 * i] << 8 | from[2 * i + 1];
            if (v > h_.maxval) return kSyntaxError;
            row[i] = scale_[v];
        }
        return kOk;
    }
    for (uint64_t i = 0; i < bytes; ++i) {
        uint64_t v = 0;
        // Reaching the end before a sample means a short raster, while anything else that is not a
        // number up to the maxval is malformed; testing for the end first keeps the two cases
        // apart.
        if (skipSpace(bytes_, size_, at_, true) >= size_) return kInsufficientSize;
        if (!number(bytes_, size_, &at_, h_.maxval, &v)) return kSyntaxError;
        // With no table the maxval is 255, so the number already fits a byte.
        row[i] = scale_.empty() ? static_cast<uint8_t>(v) : scale_[v];
    }
    return kOk;
}

namespace {

// Generic images take any of the three formats, monochrome images take PBM and PGM, and colour
// images take only PPM.
bool classTakes(const DataObject *destination, int32_t format) {
    switch (destination->cls) {
    case ObjectClass::GenericImage: return true;
    case ObjectClass::MonochromeImage: return format != code::kFormatPPM;
    case ObjectClass::ColourImage: return format == code::kFormatPPM;
    default: return false;
    }
}

int describe(Environment *env, const PnmHeader &h, DataObject *destination) {
    const bool bits = h.format == code::kFormatPBM;
    // Every format gives one plane and one time step. PBM is boolean with 1-bit samples; the
    // others are nonnegative integers of 8 bits, since samples are scaled as they are read.
    const CmiAttribute list[] = {
        {"xDimension", static_cast<intptr_t>(h.width)},
        {"yDimension", static_cast<intptr_t>(h.height)},
        {"zDimension", 1},
        {"tDimension", 1},
        {"bDimension", h.channels()},
        {"dataType", bits ? code::kBoolean : code::kNonnegativeInteger},
        {"dataPrecision", bits ? 1 : 8},
        {"bitOrder", code::kMostSignificantFirst},
        {"byteOrder", code::kMostSignificantFirst},
        {"compression", code::kNoCompression},
    };
    if (int code = setAttributes(env, destination, list)) return code;
    if (h.format == code::kFormatPPM) {
        if (int code = setAttribute(env, destination, "colourSpace", code::kRGB)) return code;
    }
    DataObject *lut = destination->lutObject();
    if (lut == nullptr) return kOk;
    if (int code = checkObject(env, lut)) return code;
    if (h.format == code::kFormatPPM) {
        // A PPM picture takes no palette, so an attached table is emptied to no entries and no
        // bands.
        const CmiAttribute empty[] = {{"xDimension", 0}, {"bDimension", 0}};
        return setAttributes(env, lut, empty);
    }
    PaletteData palette;
    if (bits) {  // 0 white, 1 black
        palette.resize(2);
        palette.red[0] = palette.green[0] = palette.blue[0] = 255;
    } else {
        // PGM gets a grey ramp, entry i being (i, i, i).
        palette.resize(256);
        for (int i = 0; i < 256; ++i) palette.red[i] = palette.green[i] = palette.blue[i] = static_cast<uint8_t>(i);
    }
    return writeTable(env, lut, palette);
}

int readRaster(Environment *env, const uint8_t *bytes, uint64_t size, const PnmHeader &h, DataObject *destination) {
    std::vector<uint8_t> row, planes[3];
    try {
        // Buffers are allocated before the destination is opened, so a failed allocation leaves it
        // unopened.
        row.resize(static_cast<size_t>(h.rowBytes()));
        if (h.channels() == 3) {
            for (auto &p : planes) p.resize(static_cast<size_t>(h.width));
        }
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    DataAccess *out;
    if (int code = openAccess(env, destination, AccessMode::Write, 1, {}, &out)) return code;
    PnmRows rows(bytes, size, h);
    const int64_t width = static_cast<int64_t>(h.width);
    const int64_t plane = width * static_cast<int64_t>(h.height);
    int code = kOk;
    for (int64_t y = 0; code == kOk && y < static_cast<int64_t>(h.height); ++y) {
        if ((code = rows.next(row.data())) != kOk) {
            code = fail(env, code);
            break;
        }
        uint8_t *to;
        if (h.format == code::kFormatPBM) {
            const int64_t element = y * width;
            // A PBM destination is one bit plane, so row y starts at bit element % 8 within the
            // byte at `to`; for width 10, row 1 starts at element 10, bit offset 2.
            if ((code = writeRow(out, element, &to)) == kOk) {
                copyBits(to, static_cast<uint64_t>(element % 8), code::kMostSignificantFirst, row.data(), 0,
                         code::kMostSignificantFirst, h.width);
            }
        } else if (h.channels() == 1) {
            if ((code = writeRow(out, y * width, &to)) == kOk) std::memcpy(to, row.data(), row.size());
        } else {
            // Colour rows arrive as red-green-blue triples and are split into three band rows,
            // each written into its own plane at b * plane + y * width.
            splitTriples(row.data(), static_cast<size_t>(width), planes[0].data(), planes[1].data(),
                         planes[2].data());
            for (int b = 0; code == kOk && b < 3; ++b) {
                if ((code = writeRow(out, b * plane + y * width, &to)) == kOk) {
                    std::memcpy(to, planes[b].data(), static_cast<size_t>(width));
                }
            }
        }
    }
    // Access is closed whatever happened, and an error from the rows is returned before the
    // close's code.
    const int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

}  // namespace

int readPnm(Environment *env, DataObject *file, DataObject *destination, int32_t mode, int32_t format) {
    const bool accepted =
        format == code::kFormatPBM || format == code::kFormatPGM || format == code::kFormatPPM;
    return runReader(env, file, destination, mode, accepted, ReaderDestination::AnyClass, [&](DataAccess *in) -> int {
        // The whole file in one piece: in place for memory repositories.
        const uint64_t size = in->limit;
        std::vector<uint8_t> copy;
        const uint8_t *bytes = in->data;
        // When the repository gives no direct pointer, the whole file is read into a copy that
        // lives until the body returns, since PnmRows reads from it.
        if (bytes == nullptr) {
            try {
                copy.resize(static_cast<size_t>(size));
            } catch (const std::bad_alloc &) {
                return fail(env, kSystemError);
            }
            if (int code = readBytes(in, 0, copy.data(), copy.size())) return code;
            bytes = copy.data();
        }
        PnmHeader h;
        // No file size is passed, so the raster is measured against the bytes held, which here are
        // the whole file.
        if (int code = parsePnmHeader(bytes, size, &h)) return fail(env, code);
        // The magic must name the format the caller asked for, so a P5 file read as PPM is
        // malformed.
        if (h.format != format) return fail(env, kSyntaxError);
        // The class is checked here rather than by runReader, which was given AnyClass, because
        // the classes a destination may be depend on the format.
        if (!classTakes(destination, format)) return fail(env, kMismatchObjectClass);
        if (wantsHeader(mode)) {
            if (int code = describe(env, h, destination)) return code;
        }
        if (wantsSamples(mode)) {
            if (int code = readRaster(env, bytes, size, h, destination)) return code;
            // The destination is marked inited only after its samples were all read.
            markInited(destination, true);
        }
        return kOk;
    });
}

int writePnm(Environment *env, DataObject *source, DataObject *target, int32_t format) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, target)) return code;
    if (format != code::kFormatPBM && format != code::kFormatPGM && format != code::kFormatPPM) {
        return fail(env, kOutOfRange);
    }
    const int64_t bands = source->get(Attr::bDimension);
    // The source must already be in the file's form, uncompressed: one boolean band for PBM, and
    // for PGM one band or for PPM three, of 8-bit nonnegative integers.
    const bool fits = source->get32(Attr::compression) == code::kNoCompression &&
                      (format == code::kFormatPBM ? source->get32(Attr::dataType) == code::kBoolean && bands == 1
                                                  : source->get32(Attr::dataType) == code::kNonnegativeInteger &&
                                                        source->get32(Attr::dataPrecision) == 8 &&
                                                        bands == (format == code::kFormatPPM ? 3 : 1));
    if (!fits) return fail(env, kMismatchDataType);
    const int64_t width = source->get(Attr::xDimension), height = source->get(Attr::yDimension);
    if (width < 1 || height < 1) return fail(env, kOutOfRange);
    const char *magic = format == code::kFormatPBM ? "P4" : format == code::kFormatPGM ? "P5" : "P6";
    // The header takes the shortest binary form, for example "P5\n640 480\n255\n"; PBM has no
    // maxval line.
    std::string header = std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    if (format != code::kFormatPBM) header += "255\n";
    const uint64_t rowBytes = format == code::kFormatPBM ? static_cast<uint64_t>(width + 7) / 8
                                                         : static_cast<uint64_t>(width * bands);
    // A row as written, and for colour the three band rows before merging.
    std::vector<uint8_t> row, bandRows;
    try {
        row.resize(static_cast<size_t>(rowBytes));
        if (bands == 3) bandRows.resize(static_cast<size_t>(rowBytes));
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    DataAccess *out;
    if (int code = openAccess(env, target, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, header.data(), header.size());
    DataAccess *in = nullptr;
    // Source access is opened only after the header was written; samples are then read one band
    // row at a time.
    if (code == kOk) code = openAccess(env, source, AccessMode::Read, 1, {}, &in);
    const int64_t plane = width * height;
    uint64_t at = header.size();
    for (int64_t y = 0; code == kOk && y < height; ++y) {
        for (int64_t b = 0; code == kOk && b < bands; ++b) {
            const uint8_t *p;
            if ((code = readRow(in, b * plane + y * width, &p)) != kOk) break;
            if (format == code::kFormatPBM) {
                std::memset(row.data(), 0, row.size());
                // PBM source rows begin at bit (y * width) % 8 of the byte readRow gives; the row
                // is cleared first so that its padding bits are zero.
                copyBits(row.data(), 0, code::kMostSignificantFirst, p, static_cast<uint64_t>((y * width) % 8),
                         code::kMostSignificantFirst, static_cast<uint64_t>(width));
            } else if (bands == 1) {
                std::memcpy(row.data(), p, row.size());
            } else {
                // Rows of files are valid until the next read: copied aside.
                std::memcpy(bandRows.data() + b * width, p, static_cast<size_t>(width));
            }
        }
        if (code != kOk) break;
        if (bands == 3) {
            mergeTriples(bandRows.data(), bandRows.data() + width, bandRows.data() + 2 * width,
                         static_cast<size_t>(width), row.data());
        }
        // Each row lands just after the previous one, at the header size plus y times rowBytes.
        code = writeBytes(out, at, row.data(), row.size());
        at += rowBytes;
    }
    // Both accesses are closed whatever happened. A failure in the loop is returned first, then
    // the source's close code, then the target's.
    const int closedIn = closeAccess(env, in);
    const int closedOut = closeAccess(env, out);
    if (code != kOk) return code;
    return closedIn != kOk ? closedIn : closedOut;
}

}  // namespace orvo
