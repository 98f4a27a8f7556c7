// JPEG files as bands of rows (rows_coders.h).  A reader maps the file, reads
// its markers as the whole-picture reader does (header only) and makes the
// same checks in the same order, then decodes the scan in place, one MCU
// row at a time, keeping the rows of an MCU row the caller did not take.
// A writer makes the coded object the write pipeline would make for the
// same picture and options, so the tables, header and coded bytes are
// those of writing the picture whole; rows are gathered into bands of
// whole MCU rows, or coded straight from the caller's when a band is whole.
#include "core/api/rows_coders.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/codecs/compression.h"
#include "core/codecs/jpeg_rows.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/data/packed_bitmap.h"
#include "core/formats/jpeg.h"
#include "core/formats/registry.h"
#include "core/pipeline/dispatch.h"
#include "platform/file.h"

namespace orvo {

// The file stays mapped and the environment open for the whole read, because the decoder reads the
// scan in place from the mapping and was made in that environment.
struct JpegRowSource {
    platform::MappedFile file;
    Environment *env = nullptr;
    std::unique_ptr<jpeg::RowDecoder> decoder;
    const uint8_t *held = nullptr;  // the decoder's rows not yet taken
    // heldAt counts how many of the heldRows have already been copied out; when the two are equal,
    // the next row needs another decoder call.
    int32_t heldRows = 0, heldAt = 0;
    int64_t stride = 0;
    // The decoder is dropped before the environment it was created in is closed. The mapping goes
    // last, since members are destroyed after this body runs.
    ~JpegRowSource() {
        decoder.reset();
        if (env != nullptr) closeEnvironment(env);
    }
};

void JpegRowsDeleter::operator()(JpegRowSource *source) const { delete source; }

bool startsJpeg(const uint8_t *head, uint64_t size) {
    // FF D8 is the start-of-image marker, and the third byte must begin the next marker.
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

namespace {

// Entry k becomes k, k, k with a zero fourth byte, so entry 200 reads 200, 200, 200, 0.
void greyRamp(CmiRowsInfo *info) {
    info->colours = 256;
    for (int k = 0; k < 256; ++k) {
        std::memset(info->palette[k], k, 3);
        info->palette[k][3] = 0;
    }
}

}  // namespace

int openJpegRows(const char *fileName, int32_t scale, CmiRowsInfo *info,
                 std::unique_ptr<JpegRowSource, JpegRowsDeleter> *out) {
    // Every early return destroys s, which releases the mapping and the environment opened so far.
    auto s = std::unique_ptr<JpegRowSource, JpegRowsDeleter>(new (std::nothrow) JpegRowSource);
    if (!s) return kSystemError;
    if (!s->file.open(fileName)) return kFileOpenFailure;
    s->env = openEnvironment();
    if (s->env == nullptr) return kSystemError;
    Environment *env = s->env;
    const uint8_t *data = s->file.data();
    const uint64_t size = s->file.size();
    // The header is parsed from the mapping as a memory source, header only, so no scan data is
    // decoded at this point.
    const CmiAttribute source[] = {{"applicationAddressSpace", reinterpret_cast<intptr_t>(data)},
                                   {"size", static_cast<intptr_t>(size)}};
    const CmiAttribute shapeList[] = {{"repository", code::kWorkSpace}, {"lut", 0}};
    DataObject *coded = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, shapeList);
    if (coded == nullptr) return lastError(env);
    if (int code = parseImage(env, nullptr, coded, code::kFormatJPEG, code::kParseHeaderOnly, source)) return code;
    uint64_t samples = 0;
    if (!dataSize(env, coded, &samples)) return kOutOfRange;
    const uint64_t scanBytes = static_cast<uint64_t>(std::max<intptr_t>(coded->get(Attr::size), 0));
    if (!plausibleExpansion(coded->get32(Attr::compression), scanBytes, samples)) return kSemanticError;
    // The scan is taken from the end of the mapping, so it can be no longer than the file.
    if (scanBytes > size) return kSyntaxError;
    // Sizes round up: a width of 1001 at scale 4 gives (1001 + 3) / 4 = 251 columns.
    const int64_t width = (coded->get(Attr::xDimension) + scale - 1) / scale;
    const int64_t height = (coded->get(Attr::yDimension) + scale - 1) / scale;
    if (exceedsPixelLimit(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) return kPixelLimit;
    if (scale > 1) {
        if (int code = setAttribute(env, coded, "scaleDenominator", scale)) return code;
    }
    CmiRowsInfo made{};
    made.width = static_cast<int32_t>(width);
    made.height = static_cast<int32_t>(height);
    // Three or more components give 24-bit rows; fewer give 8-bit rows under the grey ramp.
    made.bitCount = coded->get(Attr::bDimension) >= 3 ? 24 : 8;
    if (made.bitCount == 8) greyRamp(&made);
    made.rowBytes = static_cast<int32_t>(packedRowStride(static_cast<uint32_t>(made.bitCount),
                                                         static_cast<uint64_t>(width)));
    made.bottomUp = 0;
    made.format = CMI_FORMAT_JPEG;
    // The information header of the packed bitmap a whole read gives.
    made.imageSize = 0;
    made.coloursUsed = made.coloursImportant = static_cast<uint32_t>(made.colours);
    s->stride = made.rowBytes;
    if (int code = jpeg::RowDecoder::create(env, coded, data + (size - scanBytes), scanBytes, s->stride, &s->decoder)) {
        return code;
    }
    // The decoder's own colour decision must agree with the described bit count, or the file is
    // refused. info and out are written only once every step has passed.
    if (s->decoder->colour() != (made.bitCount == 24)) return kSyntaxError;
    *info = made;
    *out = std::move(s);
    return kOk;
}

// Rows come from the decoder a band at a time, and a request that ends inside a band keeps the
// rest for the next call. With 16-row bands and requests of 10, the first call copies rows 0 to 9.
// The second call copies the band's last 6 rows, then 4 rows from a fresh band.
int readJpegRows(JpegRowSource &s, uint8_t *rows, int32_t count, int64_t stride, int32_t *got) {
    *got = 0;
    while (*got < count) {
        if (s.heldAt == s.heldRows) {
            int made = 0;
            if (int code = s.decoder->next(&s.held, &made)) {
                *got = 0;
                return code;
            }
            // A band of 0 rows means the scan is done, so fewer than count rows come back and any
            // later call gives 0.
            if (made == 0) break;
            s.heldRows = made;
            s.heldAt = 0;
        }
        const int32_t n = std::min(count - *got, s.heldRows - s.heldAt);
        for (int32_t k = 0; k < n; ++k) {
            // Each row copies s.stride bytes, so the caller's stride must be at least rowBytes.
            std::memcpy(rows + (*got + k) * stride, s.held + (s.heldAt + k) * s.stride, static_cast<size_t>(s.stride));
        }
        s.heldAt += n;
        *got += n;
    }
    return kOk;
}

namespace {

class JpegRowCoder : public RowCoder {
public:
    ~JpegRowCoder() override {
        encoder.reset();
        if (env != nullptr) closeEnvironment(env);
    }
    int write(const uint8_t *rows, int32_t count, int64_t stride) override;
    std::vector<uint8_t> &bytes() override { return encoder->bytes(); }

    Environment *env = nullptr;
    std::unique_ptr<jpeg::RowEncoder> encoder;
    std::vector<uint8_t> band;  // rows gathered towards a band
    int32_t bandRows = 0, held = 0;
    // rowsLeft becomes -1 once the file is finished, so later writes code nothing and the end
    // marker is not written twice.
    int64_t stride = 0, rowsLeft = 0;
};

int JpegRowCoder::write(const uint8_t *rows, int32_t count, int64_t rowStride) {
    while (count > 0 && rowsLeft > 0) {
        // The last band may be short: at height 100 with 16-row bands, 96 coded rows leave want =
        // 4.
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(bandRows, rowsLeft));
        // Rows are coded from the caller's memory only when nothing is held, so a band never mixes
        // gathered rows with direct ones.
        if (held == 0 && count >= want) {
            // A whole band in the caller's rows is coded where it stands.
            encoder->code(rows, rowStride, want);
        } else {
            const int32_t n = std::min(count, want - held);
            for (int32_t k = 0; k < n; ++k) {
                std::memcpy(band.data() + (held + k) * stride, rows + k * rowStride, static_cast<size_t>(stride));
            }
            held += n;
            rows += n * rowStride;
            count -= n;
            if (held < want) return kOk;
            encoder->code(band.data(), stride, want);
            held = 0;
            rowsLeft -= want;
            continue;
        }
        rows += want * rowStride;
        count -= want;
        rowsLeft -= want;
    }
    // Rows past the height are ignored. The call that brings the last row finishes the coding and
    // appends the end-of-image marker.
    if (rowsLeft == 0) {
        encoder->finish();
        std::vector<uint8_t> &coded = encoder->bytes();
        coded.push_back(0xFF);
        coded.push_back(0xD9);  // end of image
        rowsLeft = -1;
    }
    return kOk;
}

}  // namespace

int createJpegRows(const CmiRowsInfo &info, const WriteOptions &o, std::unique_ptr<RowCoder> *out) {
    // An 8-bit picture is accepted only under an exact 256-entry grey ramp, the rows openJpegRows
    // describes. The fourth byte of each entry is not compared.
    const bool colour = info.bitCount == 24;
    if (!colour) {
        if (info.bitCount != 8 || info.colours != 256) return kRefusedArgument;
        for (int k = 0; k < 256; ++k) {
            if (info.palette[k][0] != k || info.palette[k][1] != k || info.palette[k][2] != k) return kRefusedArgument;
        }
    }
    auto s = std::unique_ptr<JpegRowCoder>(new (std::nothrow) JpegRowCoder);
    if (!s) return kSystemError;
    s->env = openEnvironment();
    if (s->env == nullptr) return kSystemError;
    Environment *env = s->env;
    // The picture and its coded object as writing the picture whole makes
    // them (write_pipeline.cpp).
    const CmiAttribute shapeList[] = {
        {"repository", code::kWorkSpace},
        {"xDimension", info.width},
        {"yDimension", info.height},
        {"bDimension", colour ? 3 : 1},
        {"dataType", code::kNonnegativeInteger},
        {"dataPrecision", 8},
        {"lut", 0},
    };
    DataObject *shape = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, shapeList);
    if (shape == nullptr) return lastError(env);
    const FormatEntry *entry = findFormat(code::kFormatJPEG);
    if (entry == nullptr) return kRefusedArgument;
    std::vector<CmiAttribute> options = {{"fileFormat", code::kFormatJPEG},
                                         {"repository", code::kWorkSpace},
                                         {"compression", entry->defaultCompression}};
    // The coded colour space is set only for colour pictures, and only when the format entry names
    // one.
    if (entry->codedColourSpace != 0 && colour) options.push_back({"colourSpace", entry->codedColourSpace});
    options.push_back({"quarityFactor", o.quality});
    options.push_back({"samplingFactor", o.samplingFactor});
    DataObject *coded = createObject(env, nullptr, ObjectClass::GenericImage, shape, options);
    if (coded == nullptr) return lastError(env);
    if (int code = jpeg::RowEncoder::create(env, coded, &s->encoder)) return code;
    std::vector<uint8_t> header;
    if (int code = jpegHeaderBytes(env, coded, &header)) return code;
    // The header goes in front of the encoder's first bytes, so the first bytes() the caller takes
    // start the file.
    s->encoder->bytes().insert(s->encoder->bytes().begin(), header.begin(), header.end());
    s->bandRows = s->encoder->rowsPerBand();
    s->stride = info.rowBytes;
    s->rowsLeft = info.height;
    try {
        // The band buffer holds one whole band of rows. A failed allocation is reported as a
        // system error rather than thrown.
        s->band.resize(static_cast<size_t>(s->bandRows) * static_cast<size_t>(s->stride));
    } catch (const std::bad_alloc &) {
        return kSystemError;
    }
    *out = std::move(s);
    return kOk;
}

}  // namespace orvo
