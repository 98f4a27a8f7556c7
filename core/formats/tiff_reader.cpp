// Reading TIFF directories (TIFF 6.0 sections 2 and 8) into image objects.
//
// One directory gives an image's attributes, its palette and either its
// samples (uncompressed strips) or the concatenation of its coded strips for
// the compression stage.  A composite destination receives consecutive
// directories, starting at the one its "xMatchPoint" names.  Every offset
// and count taken from the file is checked against the file's size before it
// is used; a directory chain that loops is stopped.  The directories
// themselves are read by tiff_directory_reader.cpp.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "core/codecs/stored_pixels.h"
#include "core/data/byte_order.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/interleave.h"
#include "core/formats/reader_skeleton.h"
#include "core/formats/tiff.h"
#include "core/formats/tiff_directory_reader.h"

namespace orvo {
namespace tiff::reading {
namespace {

// Picks the palette length from the sample precision (1 bit gives 2 entries, 4 gives 16, 8 gives
// 256, any other the map's value count divided by 3), then writes three planes of that many bytes:
// red entries, then green, then blue, each taken as the high byte of the file's 16-bit value, so
// 0xFFFF becomes 255.
int readPalette(Environment *env, const TiffFile &file, const Directory &d, DataObject *lut) {
    const int32_t entries = d.precision == 1 ? 2 : d.precision == 4 ? 16 : d.precision == 8 ? 256
                                                                         : static_cast<int32_t>(d.colourMapCount / 3);
    const CmiAttribute list[] = {{"bitOrder", code::kMostSignificantFirst}, {"dataType", code::kNonnegativeInteger},
                                 {"bDimension", 3}, {"xDimension", entries}};
    if (int code = setAttributes(env, lut, list)) return code;
    std::vector<uint32_t> map;
    if (int code = file.values(d.colourMap, map)) return code;
    // The file's map holds all red values, then all green, then all blue, so one third of its
    // length is each colour's stretch; with 48 values and precision 4, red is map[0..15], green
    // map[16..31] and blue map[32..47].
    const size_t perPlane = map.size() / 3;
    std::vector<uint8_t> planes(static_cast<size_t>(entries) * 3, 0);
    // A map shorter than the palette fills only its first `n` entries and leaves the others zero;
    // a longer map has its surplus ignored.
    const size_t n = std::min<size_t>(perPlane, static_cast<size_t>(entries));
    for (size_t p = 0; p < 3; ++p) {
        for (size_t i = 0; i < n; ++i) planes[p * entries + i] = static_cast<uint8_t>(map[p * perPlane + i] >> 8);
    }
    DataAccess *out;
    if (int code = openAccess(env, lut, AccessMode::Write, 0, {}, &out)) return code;
    int code = writeBytes(out, 0, planes.data(), planes.size());
    // The access is closed even after a failed write; the write's code is returned in preference
    // to the close's.
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

// Sets the destination's image attributes from a parsed directory, adds the TIFF-only record when
// the destination's format is TIFF, and fills the destination's lookup table from the colour map
// when there is one.
int readHeaderPart(Environment *env, const TiffFile &file, const Directory &d, DataObject *file_, DataObject *dest) {
    if (dest->cls != ObjectClass::GenericImage && dest->cls != d.cls) return fail(env, kMismatchObjectClass);
    const bool byteBoundary = envAttr(env, EnvAttr::byteBoundary) != 0;
    int64_t x = d.width;
    // With the byteBoundary setting, uncompressed 1-bit rows are reported padded to a whole byte:
    // a width of 13 becomes 16, and the true width goes into widthByteBoundary below.
    if (byteBoundary && d.precision == 1 && d.compression == code::kNoCompression) x = (x + 7) / 8 * 8;
    std::vector<CmiAttribute> list = {
        {"xDimension", x},
        {"yDimension", d.length},
        {"zDimension", 1},
        {"tDimension", 1},
        {"bDimension", d.bands},
        {"dataType", d.dataType},
        {"dataPrecision", d.precision == 16 ? 8 : d.precision},
        {"bitOrder", d.bitOrder},
        {"byteOrder", file.bigEndian() ? code::kMostSignificantFirst : code::kLeastSignificantFirst},
        {"compression", d.compression},
        {"eolState", d.eolState},
        {"size", d.compression == code::kNoCompression ? 0 : static_cast<intptr_t>(d.codedSize)},
        {"colourSpace", d.colourSpace},
    };
    // samplingFactor is only set when the directory gives a nonzero one.
    if (d.samplingFactor != 0) list.push_back({"samplingFactor", d.samplingFactor});
    if (byteBoundary) list.push_back({"widthByteBoundary", d.width});
    if (int code = setAttributes(env, dest, list)) return code;
    // The record carries the addresses of the directory's strip vectors and resolution values, not
    // copies of them.
    if (dest->format && dest->format->format == code::kFormatTIFF) {
        const std::vector<CmiAttribute> record = {
            {"photometricInterpretation", d.photometric},
            {"resolutionUnit", d.unit},
            {"rowsPerStrip", static_cast<intptr_t>(d.rowsPerStrip)},
            {"orientation", d.orientation},
            {"planarConfiguration", tiff::kChunky},
            {"pageNumber", static_cast<intptr_t>(d.pageNumber)},
            {"newSubfileType", d.subfile},
            {"stripsPerImage", static_cast<intptr_t>(d.stripOffsets.size())},
            {"stripOffsets", reinterpret_cast<intptr_t>(d.stripOffsets.data())},
            {"stripByteCounts", reinterpret_cast<intptr_t>(d.stripByteCounts.data())},
            {"xResolution", d.haveResolution[0] ? reinterpret_cast<intptr_t>(d.resolution[0]) : 0},
            {"yResolution", d.haveResolution[1] ? reinterpret_cast<intptr_t>(d.resolution[1]) : 0},
            {"storedSamplesPerPixel", static_cast<intptr_t>(d.storedSamples)},
            {"storedBitsPerSample", static_cast<intptr_t>(d.sampleBits)},
        };
        if (int code = setAttributes(env, dest, record)) return code;
    }
    (void)file_;
    // A palette is read only if the destination has a lookup table object and the directory holds
    // at least one value per colour.
    if (DataObject *lut = dest->lutObject(); lut != nullptr && d.colourMapCount >= 3) {
        if (int code = checkObject(env, lut)) return code;
        if (int code = readPalette(env, file, d, lut)) return code;
    }
    return kOk;
}

void reduceStoredRow(const Directory &d, bool bigEndian, const uint8_t *stored, uint8_t *out) {
    reduceStoredPixels(stored, d.width, d.storedSamples, d.sampleBits, bigEndian, static_cast<uint32_t>(d.bands), out);
}

// Widens a 5-bit colour value to 8 bits: 0 stays 0, 1 becomes 15 and 31 becomes 255.
inline uint8_t expand5(uint32_t f) { return f == 0 ? 0 : static_cast<uint8_t>(f * 8 + 7); }

// Writes one directory's samples into the destination: compressed pages as their coded strips
// joined end to end, uncompressed pages converted row by row into either a bottom-up padded row
// layout or separate band planes.
int readSamplesPart(Environment *env, const TiffFile &file, const Directory &d, DataObject *dest) {
    if (dest->cls != ObjectClass::GenericImage && dest->cls != d.cls) return fail(env, kMismatchObjectClass);
    if (dest->get32(Attr::dataType) != d.dataType) return fail(env, kMismatchDataType);
    DataAccess *out;
    if (d.compression != code::kNoCompression) {
        // Coded strips, one after the other, for the compression stage.
        if (int code = openAccess(env, dest, AccessMode::Write, 0, {}, &out)) return code;
        // Strips are copied through a 64 KiB block, so a strip of 150000 bytes takes reads of
        // 65536, 65536 and 18928 bytes, each written at the running total `written`.
        std::vector<uint8_t> block(65536);
        uint64_t written = 0;
        int code = kOk;
        for (size_t s = 0; code == kOk && s < d.stripOffsets.size(); ++s) {
            for (uint64_t done = 0; code == kOk && done < d.stripByteCounts[s]; done += block.size()) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), d.stripByteCounts[s] - done));
                code = file.read(uint64_t(d.stripOffsets[s]) + done, block.data(), n);
                if (code == kOk) code = writeBytes(out, written, block.data(), n);
                written += n;
            }
        }
        int closed = closeAccess(env, out);
        return code != kOk ? code : closed;
    }
    const uint64_t rowBytes = storedRowBytes(d);
    // Every strip must hold its rows before anything is allocated for them.
    if (!stripsHoldRows(d, file.size())) return fail(env, kInsufficientSize);
    const bool dibOutput = dest->get32(Attr::pixelInterpretation) == code::kDibRowOrder;
    if (int code = openAccess(env, dest, AccessMode::Write, dibOutput ? 0 : 1, {}, &out)) return code;
    // The destination's own dimensions can be smaller than the page's; only the overlap of `n`
    // samples by `rows` rows is written to the planes.
    const int64_t dx = dest->get(Attr::xDimension);
    const int64_t dy = dest->get(Attr::yDimension);
    const int64_t plane = dx * dy;
    const int64_t n = std::min<int64_t>(d.width, dx);
    const int64_t rows = std::min<int64_t>(d.length, dy);
    const int32_t depth = d.bands >= 3 ? 24 : d.precision;
    // Padded rows are 4-byte multiples: width 10 at depth 24 gives (240 + 31) / 32 * 4 = 32 bytes,
    // and width 10 at depth 1 gives 4 bytes.
    const uint64_t dibRow = ((uint64_t(d.width) * depth + 31) / 32) * 4;
    // Buffers of one row each, for the conversions that need them.
    std::vector<uint8_t> dib(dibOutput ? static_cast<size_t>(dibRow) : 0);
    // The `rgb` row is needed only when stored pixels must first be reduced or 16-bit packed
    // pixels expanded into three bytes each.
    std::vector<uint8_t> rgb(d.precision == 16 || d.reduced ? static_cast<size_t>(3 * uint64_t(d.width)) : 0);
    // Rows are read in chunks of up to about 1 MiB, across strips that follow
    // each other in the file, so that a file parsed in place costs a few
    // reads rather than one per row or strip.
    const uint64_t chunkRows = std::max<uint64_t>(
        1, std::min<uint64_t>(uint64_t(d.length), (1u << 20) / std::max<uint64_t>(rowBytes, 1)));
    // With 3000-byte rows, `chunkRows` is 1048576 / 3000 = 349, capped at the page's length and
    // never below 1.
    std::vector<uint8_t> chunk(static_cast<size_t>(chunkRows * rowBytes));
    int64_t chunkFirst = -1, chunkEnd = -1;  // rows held in `chunk`
    int code = kOk;
    for (int64_t y = 0; code == kOk && y < rows; ++y) {
        // A new chunk is read once the current row lies past the rows held.
        if (y >= chunkEnd) {
            // With 16 rows per strip and y = 40, this is strip 2, ending at row 48 (or the page's
            // length if less); the chunk starts 8 rows into it, at offset 8 * rowBytes from the
            // strip's start.
            const size_t strip = static_cast<size_t>(y / d.rowsPerStrip);
            const int64_t stripEnd = std::min<int64_t>(int64_t(strip + 1) * d.rowsPerStrip, d.length);
            int64_t n = std::min<int64_t>(static_cast<int64_t>(chunkRows), stripEnd - y);
            const uint64_t inStrip = static_cast<uint64_t>(y % d.rowsPerStrip) * rowBytes;
            const uint64_t start = uint64_t(d.stripOffsets[strip]) + inStrip;
            // The strips after it, while they start where the bytes read end.
            for (size_t next = strip + 1; n < static_cast<int64_t>(chunkRows) && next < d.stripOffsets.size() &&
                                          y + n < d.length && uint64_t(d.stripOffsets[next]) == start + uint64_t(n) * rowBytes;
                 ++next) {
                // Each following strip adds its rows, up to the chunk's limit; a strip that starts
                // anywhere else ends the chunk, and the next read begins there.
                const int64_t nextEnd = std::min<int64_t>(int64_t(next + 1) * d.rowsPerStrip, d.length);
                n += std::min<int64_t>(static_cast<int64_t>(chunkRows) - n, nextEnd - (y + n));
            }
            if ((code = file.read(start, chunk.data(), static_cast<size_t>(uint64_t(n) * rowBytes))) != kOk) {
                break;
            }
            chunkFirst = y;
            chunkEnd = y + n;
        }
        // The row's bytes lie at its distance from the chunk's first row, since rows in a chunk
        // are contiguous in the file.
        const uint8_t *src = chunk.data() + static_cast<size_t>(uint64_t(y - chunkFirst) * rowBytes);
        if (d.reduced) {
            reduceStoredRow(d, file.bigEndian(), src, rgb.data());
            src = rgb.data();
        } else if (d.precision == 16) {
            // Packed colour pixels: first byte low; green in bits 14-10,
            // red in 9-5, blue in 4-0.
            for (int64_t i = 0; i < d.width; ++i) {
                // The 16-bit word is read low byte first whatever the file's byte order.
                const uint32_t w = le16At(src + 2 * i);
                rgb[3 * i] = expand5((w >> 5) & 31);
                rgb[3 * i + 1] = expand5((w >> 10) & 31);
                rgb[3 * i + 2] = expand5(w & 31);
            }
            src = rgb.data();
        }
        // After conversion a 16-bit packed pixel has become three bytes; otherwise `src` has one
        // byte per band.
        const int64_t samples = d.precision == 16 ? 3 : d.bands;  // of `src`
        if (dibOutput) {
            // Zeroing keeps the padding at the end of each padded row zero.
            std::fill(dib.begin(), dib.end(), 0);
            // Three-byte pixels are written in reverse order, the third source byte first.
            if (depth == 24) {
                for (int64_t i = 0; i < d.width; ++i) {
                    dib[3 * i] = src[i * samples + 2];
                    dib[3 * i + 1] = src[i * samples + 1];
                    dib[3 * i + 2] = src[i * samples];
                }
            } else if (depth == 1) {
                copyBits(dib.data(), 0, code::kMostSignificantFirst, src, 0, d.bitOrder, d.width);
            } else {
                std::memcpy(dib.data(), src, static_cast<size_t>(rowBytes));
            }
            // Rows go bottom-up: row 0 lands in the last padded row of the page, at (length - 1) *
            // dibRow.
            code = writeBytes(out, static_cast<uint64_t>(d.length - 1 - y) * dibRow, dib.data(), dib.size());
            continue;
        }
        uint8_t *target;
        // One-bit samples are addressed by sample index y * dx; its remainder modulo 8 is the bit
        // at which this row begins in the first byte returned.
        if (d.precision == 1) {
            if ((code = writeRow(out, y * dx, &target)) != kOk) break;
            copyBits(target, static_cast<uint64_t>(y * dx) % 8, dest->get32(Attr::bitOrder), src, 0, d.bitOrder,
                     static_cast<uint64_t>(n));
        } else if (d.precision == 4) {
            if ((code = writeRow(out, y * dx, &target)) != kOk) break;
            // Four-bit samples are unpacked high nibble first: byte 0xAB gives 0xA for the even
            // sample and 0xB for the odd one.
            for (int64_t i = 0; i < n; ++i) target[i] = (i & 1) ? (src[i / 2] & 15) : (src[i / 2] >> 4);
        } else {
            // Band planes lie `plane` samples apart: red at y * dx, green at plane + y * dx, blue
            // at 2 * plane + y * dx.
            if (samples == 3 && d.bands == 3 && out->repository != code::kFile) {
                // Rows of memory repositories stay in place: split RGB in one pass.
                uint8_t *red, *green, *blue;
                if ((code = writeRow(out, y * dx, &red)) != kOk || (code = writeRow(out, plane + y * dx, &green)) != kOk ||
                    (code = writeRow(out, 2 * plane + y * dx, &blue)) != kOk) {
                    break;
                }
                splitTriples(src, static_cast<size_t>(n), red, green, blue);
                continue;
            }
            // Otherwise each band is written as its own row, picking every `samples`-th byte of
            // the converted row.
            for (int64_t b = 0; code == kOk && b < d.bands; ++b) {
                if ((code = writeRow(out, b * plane + y * dx, &target)) != kOk) break;
                for (int64_t i = 0; i < n; ++i) target[i] = src[i * samples + b];
            }
        }
    }
    int closed = closeAccess(env, out);
    return code != kOk ? code : closed;
}

// Parses the directory at `at`, then reads its header, its samples or both according to `mode`,
// and reports the next directory's offset through `next`; the destination is marked inited even
// when parsing fails.
int readOne(Environment *env, const TiffFile &file, uint32_t at, DataObject *fileObject, DataObject *dest,
            int32_t mode, uint32_t *next) {
    Directory d;
    int code = readDirectory(env, file, at, d, next);
    if (code == kOk && mode != code::kParseSamplesOnly) code = readHeaderPart(env, file, d, fileObject, dest);
    if (code == kOk && mode != code::kParseHeaderOnly) code = readSamplesPart(env, file, d, dest);
    markInited(dest, true);
    return code;
}

// The file at `in` into `dest`: one directory, or for a composite its pages
// from the one its "xMatchPoint" names.  The destination is marked inited
// whatever the outcome.
int readTiffFile(Environment *env, DataAccess *in, DataObject *fileObject, DataObject *dest, int32_t mode) {
    uint8_t header[8];
    int code = readBytes(in, 0, header, sizeof header);
    bool big = false;
    if (code == kOk) {
        // The first two bytes fix the byte order for every later value; anything other than "II"
        // or "MM", or a failed read, is a syntax error.
        if (header[0] == 'I' && header[1] == 'I') big = false;
        else if (header[0] == 'M' && header[1] == 'M') big = true;
        else code = fail(env, kSyntaxError);
    } else {
        code = fail(env, kSyntaxError);
    }
    TiffFile file(in, big);
    if (code == kOk && file.u16(header + 2) != tiff::kMagic) code = fail(env, kSyntaxError);
    // Bytes 4 to 7 hold the offset of the first directory; an offset of 0 means there is none.
    uint32_t at = code == kOk ? file.u32(header + 4) : 0;
    std::unordered_set<uint32_t> visited;
    uint32_t next = 0;
    if (code == kOk && dest->cls != ObjectClass::CompositeIDArray) {
        code = at == 0 ? fail(env, kSyntaxError) : readOne(env, file, at, fileObject, dest, mode, &next);
    } else if (code == kOk) {
        // Skipped directories are not parsed: only the entry count is read, and the link to the
        // next directory follows the 12-byte entries, so a count of 10 puts it at at + 122.
        const intptr_t first = dest->get(Attr::xMatchPoint);
        if (first < 0 || at == 0) code = fail(env, kNonPermissibleOption);
        for (intptr_t skip = 0; code == kOk && skip < first; ++skip) {
            // Revisiting a directory while skipping, or reaching the end of the chain before the
            // named page, rejects the option.
            if (!visited.insert(at).second) {
                code = fail(env, kNonPermissibleOption);
                break;
            }
            uint8_t countBytes[2], link[4];
            if (file.read(at, countBytes, 2) != kOk || file.read(uint64_t(at) + 2 + 12u * file.u16(countBytes), link, 4) != kOk) {
                code = fail(env, kSyntaxError);
                break;
            }
            at = file.u32(link);
            if (at == 0) code = fail(env, kNonPermissibleOption);
        }
        const intptr_t wanted = dest->get(Attr::xDimension);
        intptr_t pages = 0;
        // Pages are read until the composite's length is reached, the chain ends, or an offset
        // already seen comes round again; the last two end the loop without an error.
        while (code == kOk && pages < wanted && at != 0 && visited.insert(at).second) {
            DataObject *element;
            if ((code = compositeGet(env, dest, static_cast<int32_t>(pages), &element)) != kOk) break;
            if (element == nullptr) {
                code = fail(env, kInvalidInstance);
                break;
            }
            // Each element is given the TIFF format before reading, so readHeaderPart also sets
            // the TIFF record on it.
            if ((code = setAttribute(env, element, "fileFormat", code::kFormatTIFF)) != kOk) break;
            code = readOne(env, file, at, fileObject, element, mode, &next);
            if (code == kOk) ++pages;
            at = next;
        }
        if (code == kOk && mode != code::kParseSamplesOnly && pages < wanted) {
            // Shortened to the pages read; written directly so that the
            // composite keeps its element references (a change through
            // setAttribute would mark its body as not valid).
            dest->put(Attr::xDimension, pages);
        }
    }
    // Marked inited on every path, including a bad header, so the destination's state does not
    // depend on where reading stopped.
    markInited(dest, true);
    return code;
}

}  // namespace
}  // namespace tiff::reading

// Runs the generic reader with TIFF acceptance set by whether `format` is TIFF, handing the opened
// input to readTiffFile.
int readTiff(Environment *env, DataObject *fileObject, DataObject *dest, int32_t mode, int32_t format) {
    return runReader(env, fileObject, dest, mode, format == code::kFormatTIFF, ReaderDestination::AnyClass,
                     [&](DataAccess *in) { return tiff::reading::readTiffFile(env, in, fileObject, dest, mode); });
}

}  // namespace orvo
