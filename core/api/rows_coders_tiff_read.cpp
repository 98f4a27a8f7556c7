// TIFF files read as bands of rows (rows_coders.h), the first page only.
// The reader parses the file's header as the whole-picture reader does (header only, so the same checks give the same statuses),
// and takes the information header and colour table of the packed bitmap
// from that parse, as a whole read gives them.  It then walks the strips
// itself with positioned reads, so only the rows in hand are resident:
// uncompressed rows one at a time, PackBits rows (TIFF 6.0 section 9)
// decoded one after the other across the strips, fax rows (ITU-T T.4 and
// T.6, TIFF 6.0 sections 10 and 11) a strip at a time, each as the
// compression stage decodes them.  Each stored row becomes a packed
// bitmap row the way the whole reader makes one (red, green, blue turned
// around; bilevel rows in the top-bit-first order).  Only pages whose rows
// come out that simply are taken: 1-bit, 8-bit one-sample and 8-bit RGB
// pages, chunky, without a predictor and not reduced; other pages are
// left to the whole-picture calls (-100).
#include <algorithm>
#include <cstring>
#include <new>

#include "core/api/rows_coders.h"
#include "core/codecs/compression.h"
#include "core/codecs/fax.h"
#include "core/codecs/packbits.h"
#include "core/data/access.h"
#include "core/data/byte_reader.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/packed_bitmap.h"
#include "core/data/palette.h"
#include "core/formats/tiff_directory_reader.h"
#include "core/formats/tiff_tags.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/packed_bitmaps.h"
#include "platform/file.h"

namespace orvo {

// The strips of a PackBits page one after the other, read from the file a
// block at a time (for ByteReader); a read that comes short ends the data.
class StripRuns {
public:
    StripRuns(platform::File *file, const std::vector<uint32_t> *offsets, const std::vector<uint32_t> *counts)
        : file_(file), offsets_(offsets), counts_(counts), block_(kBlock) {}
    bool nextRun(std::span<const uint8_t> *run) {
        while (strip_ < offsets_->size()) {
            const uint64_t count = (*counts_)[strip_];
            if (done_ < count) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, count - done_));
                if (file_->readAt(uint64_t((*offsets_)[strip_]) + done_, block_.data(), n) != static_cast<int64_t>(n)) {
                    strip_ = offsets_->size();
                    return false;
                }
                done_ += n;
                *run = {block_.data(), n};
                return true;
            }
            ++strip_;
            done_ = 0;
        }
        return false;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    platform::File *file_;
    const std::vector<uint32_t> *offsets_, *counts_;
    std::vector<uint8_t> block_;
    size_t strip_ = 0;
    uint64_t done_ = 0;
};

struct TiffRowSource {
    platform::File file;
    Environment *env = nullptr;
    tiff::reading::Directory d;
    uint64_t storedBytes = 0;  // of one stored row
    uint32_t next = 0;         // the next stored row
    std::unique_ptr<ByteReader<StripRuns>> coded;  // PackBits pages
    std::vector<uint8_t> row;  // one stored row
    bool ended = false;        // the end-of-data code came: zeros from here
    // Fax pages: each strip a stream of its own, read whole when its first
    // row is wanted.
    std::unique_ptr<fax::Decoder> fax;
    std::vector<uint8_t> strip;
    size_t nextStrip = 0;
    bool pageEnded = false;
    ~TiffRowSource() {
        coded.reset();
        if (env != nullptr) closeEnvironment(env);
    }
};

void TiffRowsDeleter::operator()(TiffRowSource *source) const { delete source; }

bool startsTiff(const uint8_t *head, uint64_t size) {
    return size >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42));
}

namespace {

// The first directory of the file `data`, read as the whole reader reads it.
int firstDirectory(Environment *env, const char *fileName, const uint8_t *head, tiff::reading::Directory *d) {
    const CmiAttribute list[] = {
        {"repository", code::kFile},
        {"fileName", reinterpret_cast<intptr_t>(fileName)},
        {"size", 0},
    };
    DataObject *fileObject = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    if (fileObject == nullptr) return lastError(env);
    markInited(fileObject, true);
    DataAccess *in;
    int code = openAccess(env, fileObject, AccessMode::Read, 0, {}, &in);
    if (code != kOk) {
        destroyObject(env, fileObject);
        return code;
    }
    tiff::reading::TiffFile file(in, head[0] == 'M');
    uint32_t next = 0;
    try {
        code = tiff::reading::readDirectory(env, file, file.u32(head + 4), *d, &next);
    } catch (const std::bad_alloc &) {
        code = kSystemError;
    }
    const int closed = closeAccess(env, in);
    const int destroyed = destroyObject(env, fileObject);
    return code != kOk ? code : closed != kOk ? closed : destroyed;
}

}  // namespace

int openTiffRows(const char *fileName, CmiRowsInfo *info, std::unique_ptr<TiffRowSource, TiffRowsDeleter> *out) {
    auto s = std::unique_ptr<TiffRowSource, TiffRowsDeleter>(new (std::nothrow) TiffRowSource);
    if (!s) return kSystemError;
    if (!s->file.open(fileName, platform::FileMode::Read)) return kFileOpenFailure;
    const int64_t fileSize = s->file.size();
    uint8_t head[8] = {};
    if (fileSize < 0) return kSystemError;
    const uint64_t size = static_cast<uint64_t>(fileSize);
    if (s->file.readAt(0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return kSyntaxError;
    s->env = openEnvironment();
    if (s->env == nullptr) return kSystemError;
    Environment *env = s->env;
    // The header as the whole reader parses it: its statuses, its shape.
    DataObject *lut = createObject(env, "oLUT", ObjectClass::LookupTable, nullptr);
    if (lut == nullptr) return lastError(env);
    const CmiAttribute shapeList[] = {{"repository", code::kWorkSpace}, {"lut", reinterpret_cast<intptr_t>(lut)}};
    DataObject *shape = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, shapeList);
    if (shape == nullptr) return lastError(env);
    if (int code = parseImage(env, fileName, shape, code::kFormatTIFF, code::kParseHeaderOnly, {})) return code;
    tiff::reading::Directory &d = s->d;
    if (int code = firstDirectory(env, fileName, head, &d)) return code;
    // Only the plain kinds: RGB samples in threes, grey samples alone, and
    // palette samples with a whole colour map in the file.  A page whose
    // interpretation does not match its samples (RGB in one sample, say) and
    // a palette page whose map is missing or cut are left to the whole read,
    // which decides what they show.
    const uint32_t interpretation = d.photometricTag;
    const bool colour = d.bands == 3 && d.precision == 8 && std::max<uint32_t>(d.samplesPerPixel, 1) == 3 &&
                        interpretation == tiff::kRGBSamples;
    const bool single = d.bands == 1 && std::max<uint32_t>(d.samplesPerPixel, 1) == 1 &&
                        (d.precision == 1 || d.precision == 8) &&
                        (interpretation == tiff::kWhiteIsZero || interpretation == tiff::kBlackIsZero ||
                         (interpretation == tiff::kPaletteColour && d.colourMapCount == 3u << d.precision &&
                          (d.colourMapInline || uint64_t{d.colourMapOffset} + 2u * d.colourMapCount <= size)));
    const bool coded = d.compression == code::kPackBits;
    fax::Coding coding;
    const bool faxCoded = fax::codingOf(d.compression, &coding);
    if ((!colour && !single) || d.reduced || d.predictor != 0 || d.planarTag != tiff::kContiguousSamples ||
        (faxCoded && d.precision != 1) || (d.compression != code::kNoCompression && !coded && !faxCoded) ||
        (coded && d.bitOrder != code::kMostSignificantFirst) ||
        d.rowsPerStrip == 0 || d.stripOffsets.size() != d.stripByteCounts.size()) {
        return kRefusedArgument;
    }
    if (exceedsPixelLimit(d.width, d.length)) return kPixelLimit;
    if (coded || faxCoded) {
        // The whole read's check of the coded size against the samples it
        // would expand to, with its status.
        uint64_t samples = 0;
        const uint64_t declared = static_cast<uint64_t>(std::max<intptr_t>(shape->get(Attr::size), 0));
        if (!dataSize(env, shape, &samples)) return kOutOfRange;
        if (!plausibleExpansion(shape->get32(Attr::compression), declared, samples)) return kSemanticError;
    }
    s->storedBytes = tiff::reading::storedRowBytes(d);
    if (!coded && !faxCoded && !tiff::reading::stripsHoldRows(d, size)) return kInsufficientSize;
    // The information header and colour table of the whole read's bitmap.
    uint64_t bytes;
    uint32_t depth;
    if (!dibBlockSize(shape, &bytes, &depth) || depth != (colour ? 24u : static_cast<uint32_t>(d.precision))) {
        return kRefusedArgument;
    }
    const uint64_t stride = packedRowStride(depth, d.width);
    const uint64_t headerBytes = bytes - stride * d.length;
    if (headerBytes < 40 || headerBytes > 40 + 4 * 256) return kRefusedArgument;
    uint8_t header[40 + 4 * 256] = {};
    const CmiAttribute where[] = {{"applicationAddressSpace", reinterpret_cast<intptr_t>(header)},
                                  {"size", static_cast<intptr_t>(headerBytes)}};
    // Grey pages get the grey colour table the whole read gives them.
    if (single && (d.photometric == code::kMinIsWhite || d.photometric == code::kMinIsBlack)) {
        if (int code = setGreyPalette(env, shape, d.photometric == code::kMinIsWhite)) return code;
    }
    // The whole read writes the bitmap of the decoded picture.
    shape->put(Attr::compression, code::kNoCompression);
    if (int code = generateImage(env, shape, nullptr, code::kFormatDIBHeader, where)) return code;
    CmiRowsInfo made{};
    made.width = static_cast<int32_t>(d.width);
    made.height = static_cast<int32_t>(d.length);
    made.bitCount = static_cast<int32_t>(depth);
    made.rowBytes = static_cast<int32_t>(stride);
    made.bottomUp = 0;
    made.format = CMI_FORMAT_TIFF;
    std::memcpy(&made.imageSize, header + 20, 4);
    std::memcpy(&made.xPixelsPerMetre, header + 24, 4);
    std::memcpy(&made.yPixelsPerMetre, header + 28, 4);
    std::memcpy(&made.coloursUsed, header + 32, 4);
    std::memcpy(&made.coloursImportant, header + 36, 4);
    made.colours = static_cast<int32_t>((headerBytes - 40) / 4);
    std::memcpy(made.palette, header + 40, static_cast<size_t>(headerBytes - 40));
    if (coded || faxCoded) {
        // The strips one after the other, as the whole reader gathers them;
        // it fails on a strip that is not all in the file.
        for (size_t k = 0; k < d.stripOffsets.size(); ++k) {
            const uint64_t at = d.stripOffsets[k], count = d.stripByteCounts[k];
            if (at > size || count > size - at) return kInsufficientSize;
        }
        if (coded) {
            s->coded = std::make_unique<ByteReader<StripRuns>>(StripRuns(&s->file, &d.stripOffsets, &d.stripByteCounts));
        }
    }
    if (faxCoded) {
        // As the compression stage sizes its decoder: no row holds more
        // changes than the coded bits.
        uint64_t codedBytes = 0;
        for (uint32_t count : d.stripByteCounts) codedBytes += count;
        const uint64_t changes = std::min<uint64_t>(codedBytes * 8 + 2, UINT32_MAX);
        try {
            s->fax = std::make_unique<fax::Decoder>(coding, d.width, static_cast<uint32_t>(changes));
            s->storedBytes = (uint64_t{d.width} + 7) / 8 + 8;
        } catch (const std::bad_alloc &) {
            return kSystemError;
        }
    }
    try {
        s->row.resize(static_cast<size_t>(s->storedBytes));
    } catch (const std::bad_alloc &) {
        return kSystemError;
    }
    *info = made;
    *out = std::move(s);
    return kOk;
}

namespace {

// The next row of a fax page into s.row, as the compression stage decodes
// it: each strip a stream of its own (its bits turned around for fill
// order 2), rows after the end of a page white, and a bad or cut stream
// a syntax error.
int nextFaxRow(TiffRowSource &s) {
    const tiff::reading::Directory &d = s.d;
    if (s.next % d.rowsPerStrip == 0) {
        const size_t k = s.nextStrip++;
        const uint64_t count = k < d.stripByteCounts.size() ? d.stripByteCounts[k] : 0;
        try {
            s.strip.resize(static_cast<size_t>(count));
        } catch (const std::bad_alloc &) {
            return kSystemError;
        }
        if (count > 0 && s.file.readAt(d.stripOffsets[k], s.strip.data(), s.strip.size()) != static_cast<int64_t>(count)) {
            return kInsufficientSize;
        }
        if (d.bitOrder == code::kLeastSignificantFirst) fax::reverseBits(s.strip.data(), s.strip.size());
        s.fax->start(s.strip);
        s.pageEnded = false;
    }
    if (s.pageEnded) {
        std::fill(s.row.begin(), s.row.end(), 0);
        return kOk;
    }
    switch (s.fax->decodeRow(s.row.data())) {
    case fax::Decoder::Row::Done:
    case fax::Decoder::Row::Damaged: return kOk;
    case fax::Decoder::Row::EndOfPage:
        s.pageEnded = true;
        std::fill(s.row.begin(), s.row.end(), 0);
        return kOk;
    case fax::Decoder::Row::Invalid:
    case fax::Decoder::Row::Truncated: break;
    }
    return kSyntaxError;
}

}  // namespace

int readTiffRows(TiffRowSource &s, uint8_t *rows, int32_t count, int64_t stride, int32_t *got) {
    *got = 0;
    const tiff::reading::Directory &d = s.d;
    for (int32_t k = 0; k < count && s.next < d.length; ++k, ++s.next) {
        const uint8_t *stored;
        if (s.fax) {
            if (int code = nextFaxRow(s)) {
                *got = 0;
                return code;
            }
            stored = s.row.data();
        } else if (s.coded) {
            if (!s.ended) {
                switch (unpackBitsRow(*s.coded, s.row.data(), s.row.size(), false)) {
                case UnpackedRow::Complete: break;
                case UnpackedRow::End:
                    s.ended = true;
                    std::fill(s.row.begin(), s.row.end(), 0);
                    break;
                case UnpackedRow::Short: *got = 0; return kSyntaxError;
                }
            }
            stored = s.row.data();
        } else {
            const uint64_t at = d.stripOffsets[s.next / d.rowsPerStrip] +
                                static_cast<uint64_t>(s.next % d.rowsPerStrip) * s.storedBytes;
            if (s.file.readAt(at, s.row.data(), s.row.size()) != static_cast<int64_t>(s.row.size())) {
                *got = 0;
                return kInsufficientSize;
            }
            stored = s.row.data();
        }
        uint8_t *to = rows + k * stride;
        std::memset(to, 0, static_cast<size_t>(stride));
        if (d.bands == 3) {
            for (uint32_t x = 0; x < d.width; ++x) {
                to[3 * x] = stored[3 * x + 2];
                to[3 * x + 1] = stored[3 * x + 1];
                to[3 * x + 2] = stored[3 * x];
            }
        } else if (d.precision == 1) {
            copyBits(to, 0, code::kMostSignificantFirst, stored, 0, s.fax ? code::kMostSignificantFirst : d.bitOrder,
                     d.width);
        } else {
            std::memcpy(to, stored, static_cast<size_t>(s.storedBytes));
        }
        ++*got;
    }
    return kOk;
}

}  // namespace orvo
