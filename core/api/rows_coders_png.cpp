// PNG files coded a row at a time (rows_coders.h), with the chunks the PNG
// writer gives a packed bitmap written whole (core/formats/png_writer.cpp):
// the signature, IHDR, PLTE for palette pictures, one IDAT chunk for each
// piece the row writer hands on, and IEND.  The row writer is the one the
// whole picture goes through, with the same filters and deflate settings:
// 24-bit rows become RGB rows, each with its cheapest filter, deflated with
// the filtered strategy; 1- and 8-bit rows are palette indices, unfiltered.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/api/rows_coders.h"
#include "core/codecs/png_rows.h"
#include "core/data/byte_order.h"
#include "core/data/status.h"
#include "core/formats/png.h"

namespace orvo {
namespace {

class PngRowCoder : public RowCoder, public png::ByteSink {
public:
    int write(const uint8_t *rows, int32_t count, int64_t stride) override;
    std::vector<uint8_t> &bytes() override { return bytes_; }
    int put(const uint8_t *data, size_t count) override {
        chunk("IDAT", data, count);
        return 0;
    }

    void chunk(const char (&type)[5], const uint8_t *data, size_t length) {
        uint8_t head[8];
        putBe32(head, static_cast<uint32_t>(length));
        std::memcpy(head + 4, type, 4);
        uint32_t crc = png::updateCrc32(0, head + 4, 4);
        if (length > 0) crc = png::updateCrc32(crc, data, length);
        uint8_t tail[4];
        putBe32(tail, crc);
        bytes_.insert(bytes_.end(), head, head + 8);
        if (length > 0) bytes_.insert(bytes_.end(), data, data + length);
        bytes_.insert(bytes_.end(), tail, tail + 4);
    }

    png::PngRowWriter writer;
    bool colour = false;
    int64_t rowsLeft = 0;
    std::vector<uint8_t> rgb;  // a colour row with red first

private:
    std::vector<uint8_t> bytes_;
};

int statusOf(int code) { return code == png::kNoMemory ? kSystemError : code; }

int PngRowCoder::write(const uint8_t *rows, int32_t count, int64_t stride) {
    for (int32_t k = 0; k < count && rowsLeft > 0; ++k, --rowsLeft) {
        const uint8_t *row = rows + k * stride;
        if (colour) {
            const size_t pixels = rgb.size() / 3;
            for (size_t x = 0; x < pixels; ++x) {
                rgb[3 * x] = row[3 * x + 2];
                rgb[3 * x + 1] = row[3 * x + 1];
                rgb[3 * x + 2] = row[3 * x];
            }
            row = rgb.data();
        }
        if (int code = writer.writeRow(row)) return statusOf(code);
    }
    if (rowsLeft == 0) {
        if (int code = writer.finish()) return statusOf(code);
        chunk("IEND", nullptr, 0);
        rowsLeft = -1;
    }
    return kOk;
}

}  // namespace

int createPngRows(const CmiRowsInfo &info, std::unique_ptr<RowCoder> *out) {
    const bool colour = info.bitCount == 24;
    if (!colour && info.colours < 1) return kRefusedArgument;
    auto c = std::unique_ptr<PngRowCoder>(new (std::nothrow) PngRowCoder);
    if (!c) return kSystemError;
    c->colour = colour;
    c->rowsLeft = info.height;
    png::RowFormat format;
    format.width = static_cast<uint32_t>(info.width);
    format.height = static_cast<uint32_t>(info.height);
    format.depth = colour ? 8 : static_cast<uint32_t>(info.bitCount);
    format.channels = colour ? 3 : 1;
    format.filters = colour ? png::kFilterSetAll : png::kFilterSetNone;
    format.strategy = colour ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    format.level = Z_DEFAULT_COMPRESSION;
    try {
        if (colour) c->rgb.resize(3 * static_cast<size_t>(info.width));
        std::vector<uint8_t> &b = c->bytes();
        b.insert(b.end(), kPngSignature, kPngSignature + sizeof kPngSignature);
        uint8_t header[13];
        putBe32(header, format.width);
        putBe32(header + 4, format.height);
        header[8] = static_cast<uint8_t>(format.depth);
        header[9] = colour ? 2 : 3;  // RGB, palette
        header[10] = header[11] = header[12] = 0;
        c->chunk("IHDR", header, sizeof header);
        if (!colour) {
            // Every entry the depth reaches, black past the colour table, as
            // the packed bitmap's palette object holds them.
            const int32_t entries = 1 << info.bitCount;
            std::vector<uint8_t> plte(3 * static_cast<size_t>(entries), 0);
            for (int32_t i = 0; i < std::min(info.colours, entries); ++i) {
                plte[3 * i] = info.palette[i][2];
                plte[3 * i + 1] = info.palette[i][1];
                plte[3 * i + 2] = info.palette[i][0];
            }
            c->chunk("PLTE", plte.data(), plte.size());
        }
    } catch (const std::bad_alloc &) {
        return kSystemError;
    }
    if (int code = c->writer.start(format, c.get())) return statusOf(code);
    *out = std::move(c);
    return kOk;
}

}  // namespace orvo
