// Pictures as bands of rows (include/orvo/orvorows.h): readers and writers
// of BMP and binary netpbm files that hold one band of the caller's at a
// time.  A reader reads the header (and colour table) when it opens, checks
// the file is long enough for every row and the picture within the pixel
// limit, then reads each band with one positioned read (turning netpbm
// rows into packed bitmap rows).  A writer writes the header when it is
// created, puts each row where it belongs in the file with positioned
// writes (so rows may come in any order), counts the rows it has been
// given, and gives the file its name only when all have come; until then
// the file has no name (platform::ReplacingFile) and is dropped on failure.
// Netpbm rows are made from bitmap rows by the converter whole writes use,
// so both ways write the same bytes.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/api/exported.h"
#include "core/api/interchange_options.h"
#include "core/api/rows_coders.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/packed_bitmap.h"
#include "core/formats/bmp.h"
#include "core/formats/pnm.h"
#include "core/pipeline/format_codes.h"
#include "core/pipeline/packed_bitmaps.h"
#include "orvo/orvorows.h"
#include "platform/file.h"
#include "platform/safe_file.h"

// Holds one open reader. After opening, either one of jpeg, tiff or png is set and does all the
// reading, or none is set and BMP or netpbm rows are read from file at rasterAt.
struct CmiRowReader {
    orvo::platform::File file;
    CmiRowsInfo info{};
    // File offset of the first stored row. For BMP it comes from the header's offset field at byte
    // 10; for netpbm it comes from the parsed header.
    uint64_t rasterAt = 0;
    uint64_t fileRowBytes = 0;  // bytes of a stored row
    int64_t delivered = 0;      // rows handed out so far, in stored order
    // Scratch space, resized for each band. Netpbm rows are narrower than the caller's stride, so
    // they are read here first and then spread out.
    std::vector<uint8_t> band;  // netpbm rows as stored
    std::unique_ptr<orvo::JpegRowSource, orvo::JpegRowsDeleter> jpeg;
    std::unique_ptr<orvo::TiffRowSource, orvo::TiffRowsDeleter> tiff;
    std::unique_ptr<orvo::PngRowSource, orvo::PngRowsDeleter> png;
};

// Holds one writer. BMP and netpbm rows are placed by offset in any order. Coded formats (JPEG,
// PNG, TIFF) use coder instead and take rows in order from the top.
struct CmiRowWriter {
    // The file gets its name only on commit; deleting the writer without committing drops it.
    orvo::platform::ReplacingFile file;
    CmiRowsInfo info{};
    // The internal format code; info.format keeps the caller's public code.
    int32_t format = 0;
    uint64_t rasterAt = 0;
    uint64_t fileRowBytes = 0;
    // One flag per picture row, indexed from the top, so writing a row again does not count it
    // twice toward missing.
    std::vector<bool> written;
    // Rows still owed. CmiRowsFinish refuses while this is above zero; coded writes lower it by
    // each call's count.
    int64_t missing = 0;
    // Set only for PBM, PGM and PPM; it turns a packed bitmap row into the file's row bytes.
    std::unique_ptr<orvo::PnmRowConverter> converter;
    // Output buffer of fileRowBytes for one converted netpbm row.
    std::vector<uint8_t> row;
    // JPEG and PNG: rows from the top in order, coded as they come and
    // written on at `codedAt`.
    std::unique_ptr<orvo::RowCoder> coder;
    // The next top-based row the coder will accept; writeCodedRows refuses any other firstRow.
    int64_t nextRow = 0;
    uint64_t codedAt = 0;
};

namespace orvo {
namespace {

// Headers past this many bytes are left to the whole-picture calls.
constexpr size_t kHeaderWindow = 64 * 1024;

// Succeeds only when readAt returns exactly count bytes, so a short read at the end of the file
// counts as failure.
bool preadAll(platform::File &file, uint64_t offset, void *buffer, size_t count) {
    return file.readAt(offset, buffer, count) == static_cast<int64_t>(count);
}

// Loops because pwrite may write fewer bytes than asked. EINTR is retried, and a zero-byte write
// is treated as failure so the loop cannot spin.
bool pwriteAll(int fd, const uint8_t *data, size_t count, uint64_t offset) {
    while (count > 0) {
        const ssize_t done = ::pwrite(fd, data, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        count -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

// Little-endian 32-bit read: bytes 01 02 00 00 give 0x0201 = 513. The cast on p[3] keeps the top
// byte's shift unsigned.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The BMP header at `head` (`got` bytes of a `fileSize`-byte file).
int describeBmp(const uint8_t *head, size_t got, uint64_t fileSize, CmiRowReader *r) {
    // Both fixed headers must be inside the bytes read, and the file must start with "BM".
    if (got < kFileHeaderSize + kInfoHeaderSize || head[0] != 'B' || head[1] != 'M') return kSyntaxError;
    // The info header's first field is its own size; any size other than kInfoHeaderSize is
    // refused here.
    if (le32(head + kFileHeaderSize) != kInfoHeaderSize) return kRefusedArgument;  // other headers: whole
    const InfoHeader h = readInfoHeader(head + kFileHeaderSize);
    // INT32_MIN is excluded because negating it at the height line would overflow.
    if (h.width < 1 || h.height == 0 || h.height == INT32_MIN || h.planes != 1) return kSyntaxError;
    if (h.compression != 0 || (h.bitCount != 1 && h.bitCount != 8 && h.bitCount != 24)) return kRefusedArgument;
    CmiRowsInfo &info = r->info;
    info.width = h.width;
    // A negative height marks a top-down file: rows are stored from the top.
    info.height = h.height < 0 ? -h.height : h.height;
    info.bitCount = h.bitCount;
    info.bottomUp = h.height > 0;
    info.format = CMI_FORMAT_BMP;
    info.xPixelsPerMetre = h.xPixelsPerMetre;
    info.yPixelsPerMetre = h.yPixelsPerMetre;
    info.imageSize = h.imageSize;
    info.coloursUsed = h.coloursUsed;
    info.coloursImportant = h.coloursImportant;
    // The table length is capped at 2^bitCount. A 1-bit file declaring 300 colours keeps 2, and
    // 24-bit files have no table.
    const uint64_t colours = h.bitCount == 24 ? 0 : std::min<uint64_t>(declaredColourCount(h.bitCount, h.coloursUsed),
                                                                       uint64_t{1} << h.bitCount);
    // The whole colour table must lie inside the bytes read from the file's start.
    if (kFileHeaderSize + kInfoHeaderSize + 4 * colours > got) return kInsufficientSize;
    info.colours = static_cast<int32_t>(colours);
    std::memcpy(info.palette, head + kFileHeaderSize + kInfoHeaderSize, static_cast<size_t>(4 * colours));
    r->fileRowBytes = packedRowStride(h.bitCount, static_cast<uint64_t>(info.width));
    r->rasterAt = le32(head + 10);
    // Dividing instead of multiplying avoids overflow. With fileSize 1000, rasterAt 62 and 8-byte
    // rows, 938 / 8 = 117 rows fit, so a height of 120 fails.
    if (r->rasterAt > fileSize || (fileSize - r->rasterAt) / r->fileRowBytes < static_cast<uint64_t>(info.height)) {
        return kInsufficientSize;
    }
    return kOk;
}

// Sniffs the first bytes (up to kHeaderWindow) and chooses a path: JPEG, TIFF and PNG go to their
// row sources, while netpbm and BMP are described here. r owns the reader, so every early return
// frees it; it passes to *out only on success.
int32_t openRows(const char *fileName, int32_t scale, CmiRowsInfo *info, CmiRowReader **out) {
    *out = nullptr;
    if (fileName == nullptr || info == nullptr) return kRefusedArgument;
    auto r = std::unique_ptr<CmiRowReader>(new (std::nothrow) CmiRowReader);
    if (!r) return kSystemError;
    if (!r->file.open(fileName, platform::FileMode::Read)) return kFileOpenFailure;
    const int64_t size = r->file.size();
    if (size < 0) return kSystemError;
    const uint64_t fileSize = static_cast<uint64_t>(size);
    // The window is the smaller of the file and kHeaderWindow; an empty file gives an empty head.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(fileSize, kHeaderWindow)));
    if (!preadAll(r->file, 0, head.data(), head.size())) return kSystemError;
    // JPEG is tested before the scale check because it is the only format that accepts a scale
    // other than 1.
    if (startsJpeg(head.data(), head.size())) {
        if (int code = openJpegRows(fileName, scale, &r->info, &r->jpeg)) return code;
        *info = r->info;
        *out = r.release();
        return kOk;
    }
    // Only JPEG files are read reduced.
    if (scale != 1) return kRefusedArgument;
    if (startsTiff(head.data(), head.size())) {
        if (int code = openTiffRows(fileName, &r->info, &r->tiff)) return code;
        *info = r->info;
        *out = r.release();
        return kOk;
    }
    if (startsPng(head.data(), head.size())) {
        if (int code = openPngRows(fileName, &r->info, &r->png)) return code;
        *info = r->info;
        *out = r.release();
        return kOk;
    }
    int code;
    // Nonzero only when the head starts with a netpbm signature.
    const int32_t netpbm = pnmFormatOf(head.data(), head.size());
    if (netpbm != 0) {
        PnmHeader h;
        code = parsePnmHeader(head.data(), head.size(), &h, fileSize);
        // A header cut by the window is left to the whole-picture calls.
        if (code == kSyntaxError && head.size() < fileSize) code = kRefusedArgument;
        // Plain (text) files are refused. PGM and PPM must have maxval 255 so each sample is one
        // byte; PBM has no maxval.
        if (code == kOk && (h.plain || (h.format != code::kFormatPBM && h.maxval != 255))) code = kRefusedArgument;
        if (code == kOk) {
            r->rasterAt = h.rasterAt;
            r->fileRowBytes = h.rowBytes();
            // Uses the same division form as the BMP length check, so a huge height cannot
            // overflow.
            if ((fileSize - h.rasterAt) / r->fileRowBytes < h.height) code = kInsufficientSize;
        }
        if (code == kOk) {
            CmiRowsInfo &i = r->info;
            i.width = static_cast<int32_t>(h.width);
            i.height = static_cast<int32_t>(h.height);
            // PBM becomes 1 bit, PGM 8 bits, and anything else (PPM) 24 bits.
            i.bitCount = h.format == code::kFormatPBM ? 1 : h.format == code::kFormatPGM ? 8 : 24;
            i.colours = i.bitCount == 1 ? 2 : i.bitCount == 8 ? 256 : 0;
            if (i.bitCount == 1) {
                // Only entry 0 is set, to white. Entry 1 stays all zero (black) from info's
                // value-initialisation.
                std::memset(i.palette[0], 0xFF, 3);  // 0 white, 1 black
            } else if (i.bitCount == 8) {
                // Grey ramp: entry k is (k, k, k).
                for (int k = 0; k < 256; ++k) std::memset(i.palette[k], k, 3);
            }
            // Netpbm stores rows from the top.
            i.bottomUp = 0;
            // The size the picture would take as packed bitmap rows, not the size of the netpbm
            // raster.
            i.imageSize = static_cast<uint32_t>(packedRowStride(static_cast<uint32_t>(i.bitCount), h.width) * h.height);
            i.coloursUsed = static_cast<uint32_t>(i.colours);
            i.format = h.format == code::kFormatPBM ? CMI_FORMAT_PBM
                       : h.format == code::kFormatPGM ? CMI_FORMAT_PGM
                                                      : CMI_FORMAT_PPM;
        }
    } else {
        code = describeBmp(head.data(), head.size(), fileSize, r.get());
    }
    if (code != kOk) return code;
    // The caller's row stride. Only BMP and netpbm reach this line; the coded sources fill their
    // own info.
    r->info.rowBytes = static_cast<int32_t>(packedRowStride(static_cast<uint32_t>(r->info.bitCount),
                                                            static_cast<uint64_t>(r->info.width)));
    // Checked after the file is described, so an oversized but valid picture gives kPixelLimit.
    if (exceedsPixelLimit(static_cast<uint64_t>(r->info.width), static_cast<uint64_t>(r->info.height))) {
        return kPixelLimit;
    }
    *info = r->info;
    *out = r.release();
    return kOk;
}

// Returns the number of rows placed in rows, or 0 at the end or on failure. In the BMP and netpbm
// paths, status is written only on failure.
int32_t readRows(CmiRowReader *r, uint8_t *rows, int32_t count, int32_t *firstRow, int32_t *status) {
    const CmiRowsInfo &info = r->info;
    // Clamps to the rows left: with height 100, 96 delivered and count 10, n is 4. Once all rows
    // are delivered, the call returns 0 and leaves firstRow untouched.
    const int64_t n = std::min<int64_t>(count, info.height - r->delivered);
    if (n <= 0) return 0;
    // The coded sources hand out rows from the top, so firstRow equals the count already
    // delivered.
    if (r->jpeg || r->tiff || r->png) {
        int32_t got = 0;
        *status = r->jpeg  ? readJpegRows(*r->jpeg, rows, static_cast<int32_t>(n), info.rowBytes, &got)
                  : r->tiff ? readTiffRows(*r->tiff, rows, static_cast<int32_t>(n), info.rowBytes, &got)
                            : readPngRows(*r->png, rows, static_cast<int32_t>(n), info.rowBytes, &got);
        if (*status != kOk) return 0;
        *firstRow = static_cast<int32_t>(r->delivered);
        r->delivered += got;
        return got;
    }
    const uint64_t stride = static_cast<uint64_t>(info.rowBytes);
    // Offset of the next stored row; delivered counts rows in stored order, not picture order.
    const uint64_t at = r->rasterAt + static_cast<uint64_t>(r->delivered) * r->fileRowBytes;
    // For BMP, fileRowBytes and the caller's stride both come from packedRowStride with the same
    // bits and width, so the band reads straight into rows.
    const size_t bytes = static_cast<size_t>(n * r->fileRowBytes);
    if (info.format == CMI_FORMAT_BMP) {
        if (!preadAll(r->file, at, rows, bytes)) {
            *status = kInsufficientSize;
            return 0;
        }
    } else {
        r->band.resize(bytes);
        if (!preadAll(r->file, at, r->band.data(), bytes)) {
            *status = kInsufficientSize;
            return 0;
        }
        for (int64_t k = 0; k < n; ++k) {
            const uint8_t *from = r->band.data() + k * r->fileRowBytes;
            uint8_t *to = rows + k * stride;
            // PPM stores each pixel's three bytes in the reverse of the packed 24-bit order, so
            // bytes 0 and 2 are swapped.
            if (info.bitCount == 24) {
                for (int64_t x = 0; x < info.width; ++x) {
                    to[3 * x] = from[3 * x + 2];
                    to[3 * x + 1] = from[3 * x + 1];
                    to[3 * x + 2] = from[3 * x];
                }
            } else {
                // PBM and PGM rows already match the packed layout (1 is black, samples index the
                // grey ramp) and are copied as they are.
                std::memcpy(to, from, static_cast<size_t>(r->fileRowBytes));
            }
            // Zeroes the padding between the end of the file's row and the caller's stride, so no
            // stale bytes are left there.
            std::memset(to + r->fileRowBytes, 0, static_cast<size_t>(stride - r->fileRowBytes));
        }
    }
    *firstRow = static_cast<int32_t>(info.bottomUp ? info.height - 1 - r->delivered : r->delivered);
    r->delivered += n;
    return static_cast<int32_t>(n);
}

// Validates the request, builds the chosen format's header, opens an unnamed file and writes the
// header at offset 0. Rows then go after rasterAt.
int32_t createRows(const char *fileName, int32_t format, const CmiRowsInfo *info, const WriteOptions &o,
                   CmiRowWriter **out) {
    *out = nullptr;
    if (fileName == nullptr || info == nullptr || info->width < 1 || info->height < 1) return kRefusedArgument;
    const int32_t bits = info->bitCount;
    if (bits != 1 && bits != 8 && bits != 24) return kRefusedArgument;
    // A palette may not have more entries than the bit depth can index; for 24-bit the count is
    // ignored.
    if (bits != 24 && (info->colours < 0 || info->colours > (1 << bits))) return kRefusedArgument;
    int32_t internal = 0;
    // Maps the public format code to the internal one; any other code is refused.
    switch (format) {
    case CMI_FORMAT_BMP: internal = code::kFormatBMP; break;
    case CMI_FORMAT_PBM: internal = code::kFormatPBM; break;
    case CMI_FORMAT_PGM: internal = code::kFormatPGM; break;
    case CMI_FORMAT_PPM: internal = code::kFormatPPM; break;
    case CMI_FORMAT_JPEG: internal = code::kFormatJPEG; break;
    case CMI_FORMAT_PNG: internal = code::kFormatPNG; break;
    case CMI_FORMAT_TIFF: internal = code::kFormatTIFF; break;
    default: return kRefusedArgument;
    }
    const uint64_t width = static_cast<uint64_t>(info->width), height = static_cast<uint64_t>(info->height);
    if (exceedsPixelLimit(width, height)) return kPixelLimit;
    const uint64_t stride = packedRowStride(static_cast<uint32_t>(bits), width);
    const bool coded =
        internal == code::kFormatJPEG || internal == code::kFormatPNG || internal == code::kFormatTIFF;
    // Uncompressed rasters must stay at least 1024 bytes under 4 GiB, since the BMP header stores
    // the file size as 32 bits.
    if (!coded && stride * height > (uint64_t{1} << 32) - 1024) return kRefusedArgument;
    auto w = std::unique_ptr<CmiRowWriter>(new (std::nothrow) CmiRowWriter);
    if (!w) return kSystemError;
    w->info = *info;
    w->info.rowBytes = static_cast<int32_t>(stride);
    // 24-bit pictures carry no palette.
    w->info.colours = bits == 24 ? 0 : info->colours;
    w->info.format = format;
    w->format = internal;
    std::vector<uint8_t> header;
    if (internal == code::kFormatBMP) {
        const uint32_t palette = 4 * static_cast<uint32_t>(w->info.colours);
        header.resize(kFileHeaderSize + kInfoHeaderSize + palette);
        // The file size is the header plus stride × height; the header's own size doubles as the
        // raster offset.
        writeBmpFileHeader(header.data(), static_cast<uint32_t>(header.size() + stride * height),
                           static_cast<uint32_t>(header.size()));
        InfoHeader h;
        h.width = info->width;
        // A positive height makes the BMP bottom-up, which is why writeRows stores picture row y
        // at height-1-y.
        h.height = info->height;
        h.bitCount = static_cast<uint16_t>(bits);
        h.imageSize = info->imageSize;
        h.coloursImportant = info->coloursImportant;
        h.coloursUsed = info->coloursUsed;
        h.xPixelsPerMetre = info->xPixelsPerMetre;
        h.yPixelsPerMetre = info->yPixelsPerMetre;
        writeInfoHeader(header.data() + kFileHeaderSize, h);
        std::memcpy(header.data() + kFileHeaderSize + kInfoHeaderSize, info->palette, palette);
        // BMP file rows are exactly the caller's stride, so rows are written as given.
        w->fileRowBytes = stride;
    } else if (coded) {
        w->info.rowBytes = static_cast<int32_t>(stride);
        const int code = internal == code::kFormatJPEG ? createJpegRows(w->info, o, &w->coder)
                         : internal == code::kFormatPNG ? createPngRows(w->info, &w->coder)
                                                        : createTiffRows(w->info, o, &w->coder);
        if (code != kOk) return code;
        // The coder's first bytes become the header. Swapping with the empty header vector leaves
        // the coder's buffer empty for the first row.
        header.swap(w->coder->bytes());
    } else {
        // make_unique can throw bad_alloc; it is turned into a status here because this code sits
        // behind a C interface.
        try {
            w->converter = std::make_unique<PnmRowConverter>(internal, static_cast<uint32_t>(bits),
                                                             &info->palette[0][0], static_cast<uint64_t>(w->info.colours),
                                                             width);
        } catch (const std::bad_alloc &) {
            return kSystemError;
        }
        const std::string text = w->converter->header(height);
        header.assign(text.begin(), text.end());
        w->fileRowBytes = w->converter->outRowBytes();
        w->row.resize(static_cast<size_t>(w->fileRowBytes));
    }
    // Both offsets start just past the header. Placed rows use rasterAt; coded bytes are appended
    // at codedAt.
    w->rasterAt = header.size();
    w->codedAt = header.size();
    w->written.assign(static_cast<size_t>(height), false);
    w->missing = static_cast<int64_t>(height);
    // Path errors (missing, forbidden, directory) map to kFileOpenFailure; other errno values map
    // to kSystemError.
    if (!w->file.begin(fileName)) {
        return errno == ENOENT || errno == EACCES || errno == EISDIR || errno == ENOTDIR ? kFileOpenFailure
                                                                                        : kSystemError;
    }
    // Devices and pipes are written through as they come: rows in any
    // order need a file.
    if (w->file.descriptor() < 0) return kRefusedArgument;
    // The header goes in before any row, at offset 0.
    if (!pwriteAll(w->file.descriptor(), header.data(), header.size(), 0)) return kSystemError;
    *out = w.release();
    return kOk;
}

// Rows of a coded format: coded as they come, the bytes written on.
int32_t writeCodedRows(CmiRowWriter *w, const uint8_t *rows, int32_t count, int32_t firstRow, int32_t upward) {
    if (count == 0) return kOk;
    // Coded rows must continue from nextRow going down. Upward is accepted only for a single row,
    // which has no direction.
    if (firstRow != w->nextRow || (upward && count > 1)) return kRefusedArgument;
    if (int code = w->coder->write(rows, count, w->info.rowBytes)) return code;
    w->nextRow += count;
    w->missing -= count;
    std::vector<uint8_t> &bytes = w->coder->bytes();
    // Only the bytes coded by this call are in the buffer. They are appended at codedAt and
    // cleared, so the next call sees only its own bytes.
    if (!pwriteAll(w->file.descriptor(), bytes.data(), bytes.size(), w->codedAt)) return kSystemError;
    w->codedAt += bytes.size();
    bytes.clear();
    // After the last row, finalHead overwrites the file's start with header bytes the coder could
    // complete only at the end.
    if (w->missing == 0) {
        const std::vector<uint8_t> &head = w->coder->finalHead();
        if (!pwriteAll(w->file.descriptor(), head.data(), head.size(), 0)) return kSystemError;
    }
    return kOk;
}

// Rows are given from firstRow, stepping down one picture row each, or up when upward is set.
int32_t writeRows(CmiRowWriter *w, const uint8_t *rows, int32_t count, int32_t firstRow, int32_t upward) {
    const CmiRowsInfo &info = w->info;
    const int64_t step = upward ? -1 : 1;
    // With firstRow 10, count 3 and upward set, last is 8, so rows 10, 9 and 8 are written.
    const int64_t last = int64_t{firstRow} + step * (count - 1);
    // When count is 0, last is one step before firstRow and may be out of range; any count-0 call
    // returns kOk without change.
    if (rows == nullptr || count < 0 || firstRow < 0 || firstRow >= info.height || last < 0 || last >= info.height) {
        return count == 0 ? kOk : kRefusedArgument;
    }
    if (w->coder) return writeCodedRows(w, rows, count, firstRow, upward);
    for (int64_t k = 0; k < count; ++k) {
        const int64_t y = firstRow + step * k;
        const uint8_t *from = rows + k * info.rowBytes;
        // BMP stores the bottom row first; netpbm stores the top row first.
        const uint64_t stored = w->format == code::kFormatBMP ? static_cast<uint64_t>(info.height - 1 - y)
                                                              : static_cast<uint64_t>(y);
        const uint8_t *bytes = from;
        if (w->converter) {
            w->converter->convert(from, w->row.data());
            bytes = w->row.data();
        }
        if (!pwriteAll(w->file.descriptor(), bytes, static_cast<size_t>(w->fileRowBytes),
                       w->rasterAt + stored * w->fileRowBytes)) {
            return kSystemError;
        }
        // Writing a row again overwrites its bytes but leaves missing unchanged.
        if (!w->written[static_cast<size_t>(y)]) {
            w->written[static_cast<size_t>(y)] = true;
            --w->missing;
        }
    }
    return kOk;
}

}  // namespace
}  // namespace orvo

using namespace orvo;

extern "C" {

int32_t CmiRowsVersion(void) { return ORVOROWS_VERSION; }

CmiRowReader *CmiRowsOpen(const char *fileName, CmiRowsInfo *info, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> CmiRowReader * {
        CmiRowReader *reader = nullptr;
        *st = openRows(fileName, 1, info, &reader);
        return reader;
    });
}

CmiRowReader *CmiRowsOpenWith(const char *fileName, CmiRowsInfo *info, const CmiAttribute *options, int32_t count,
                              int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> CmiRowReader * {
        int32_t scale = 1;
        // A scale is read from the options; a positive count needs an options array.
        if (count < 0 || (count > 0 && options == nullptr) || !readScaleDenominator(options, count, &scale)) {
            *st = kRefusedArgument;
            return nullptr;
        }
        CmiRowReader *reader = nullptr;
        *st = openRows(fileName, scale, info, &reader);
        return reader;
    });
}

int32_t CmiRowsRead(CmiRowReader *reader, uint8_t *rows, int32_t count, int32_t *firstRow, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (reader == nullptr || rows == nullptr || firstRow == nullptr || count < 0) {
            *st = kRefusedArgument;
            return 0;
        }
        return readRows(reader, rows, count, firstRow, st);
    });
}

// Deleting the reader closes its file and frees any coded source through its deleter.
void CmiRowsClose(CmiRowReader *reader) { delete reader; }

CmiRowWriter *CmiRowsCreate(const char *fileName, int32_t format, const CmiRowsInfo *info, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> CmiRowWriter * {
        CmiRowWriter *writer = nullptr;
        *st = createRows(fileName, format, info, WriteOptions{}, &writer);
        return writer;
    });
}

CmiRowWriter *CmiRowsCreateWith(const char *fileName, int32_t format, const CmiRowsInfo *info,
                                const CmiAttribute *options, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> CmiRowWriter * {
        WriteOptions o;
        // Zero for formats that cannot be written, which are refused.
        const int32_t internal = writableFormat(format);
        // Only JPEG and TIFF files have options their rows can take.
        const bool takesOptions = format == CMI_FORMAT_JPEG || format == CMI_FORMAT_TIFF;
        if (count < 0 || (count > 0 && (options == nullptr || !takesOptions)) || internal == 0 ||
            !readWriteOptions(internal, options, count, &o)) {
            *st = kRefusedArgument;
            return nullptr;
        }
        CmiRowWriter *writer = nullptr;
        *st = createRows(fileName, format, info, o, &writer);
        return writer;
    });
}

int32_t CmiRowsWrite(CmiRowWriter *writer, const uint8_t *rows, int32_t count, int32_t firstRow, int32_t upward,
                     int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        // The status is also the return value.
        if (writer == nullptr) return *st = kRefusedArgument;
        return *st = writeRows(writer, rows, count, firstRow, upward);
    });
}

int32_t CmiRowsFinish(CmiRowWriter *writer, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (writer == nullptr) return *st = kRefusedArgument;
        // owned takes the writer on every path, so the writer is freed even on failure and must
        // not be used after this call.
        std::unique_ptr<CmiRowWriter> owned(writer);
        if (owned->missing > 0) return *st = kInsufficientSize;  // the unnamed file goes with the writer
        // commit gives the finished file its name.
        if (!owned->file.commit()) return *st = kSystemError;
        return *st;
    });
}

// Deletes the writer without commit, so its unnamed file is dropped.
void CmiRowsAbandon(CmiRowWriter *writer) { delete writer; }

}  // extern "C"
