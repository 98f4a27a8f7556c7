// Band-by-band copies (see rows.h): the reader's bands go to the writer as
// they come, 256 KiB of rows at a time.
#include "rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli.h"
#include "orvo/orvorows.h"

namespace orvo::cli {

namespace {

bool isNetpbm(int32_t format) {
    return format == CMI_FORMAT_PBM || format == CMI_FORMAT_PGM || format == CMI_FORMAT_PPM;
}

// Whether the list holds only the JPEG coding's own options.
bool onlyJpegOptions(const OptionList &options) {
    for (int32_t k = 0; k < options.count(); ++k) {
        const char *name = options.data()[k].name;
        if (std::strcmp(name, "quarityFactor") != 0 && std::strcmp(name, "samplingFactor") != 0) return false;
    }
    return true;
}

// Whether the list holds only a TIFF compression.
bool onlyTiffOptions(const OptionList &options) {
    for (int32_t k = 0; k < options.count(); ++k) {
        if (std::strcmp(options.data()[k].name, "compression") != 0) return false;
    }
    return true;
}

}  // namespace

bool copyByRows(Source &source, const std::string &output, int32_t format, int &exitCode, int32_t scale,
                const OptionList &options) {
    const int32_t from = source.format();
    const bool netpbmIn = isNetpbm(from);
    const bool tiffIn = from == CMI_FORMAT_TIFF;
    const bool pngIn = from == CMI_FORMAT_PNG;
    if (output == "-" || (from != CMI_FORMAT_BMP && !netpbmIn && from != CMI_FORMAT_JPEG && !tiffIn && !pngIn)) {
        return false;
    }
    if (scale != 1 && from != CMI_FORMAT_JPEG) return false;
    // Rows carry the first page of a TIFF file only.
    if (int32_t pages = 0; tiffIn && (!source.imageCount(pages) || pages != 1)) return false;
    // A BMP copied whole keeps its own header, which rows do not carry;
    // JPEG, PNG and TIFF files take their rows from the top.  A TIFF copied
    // to TIFF keeps its coding, and a PNG copied to PNG its colour type and
    // interlacing, which rows do not carry either.
    const bool topDown = netpbmIn || from == CMI_FORMAT_JPEG || tiffIn || pngIn;
    const bool rowsToCode = netpbmIn || tiffIn || pngIn;
    if (format == CMI_FORMAT_BMP ? !rowsToCode
        : format == CMI_FORMAT_JPEG ? !rowsToCode || !onlyJpegOptions(options)
        : (format == CMI_FORMAT_TIFF && tiffIn) || (format == CMI_FORMAT_PNG && pngIn) ? true
        : format == CMI_FORMAT_PNG || format == CMI_FORMAT_TIFF ? !topDown
                                                                : !isPnmFormat(format)) {
        return false;
    }
    if (format != CMI_FORMAT_JPEG && options.count() != 0 && (format != CMI_FORMAT_TIFF || !onlyTiffOptions(options))) {
        return false;
    }
    CmiRowsInfo info;
    int32_t status = 0;
    const CmiAttribute scaled[] = {{"scaleDenominator", scale}};
    CmiRowReader *reader = CmiRowsOpenWith(source.path(), &info, scaled, 1, &status);
    if (reader == nullptr) return false;
    const int32_t target = format == kFormatPnm ? netpbmFormatFor(static_cast<unsigned>(info.bitCount), &info.palette[0][0],
                                                                  static_cast<size_t>(info.colours))
                                                : libraryFormatOf(format);
    CmiRowWriter *writer = CmiRowsCreateWith(output.c_str(), target, &info, options.data(), options.count(), &status);
    if (writer == nullptr) {
        CmiRowsClose(reader);
        return false;
    }
    const int32_t band = std::max<int32_t>(1, (256 * 1024) / std::max<int32_t>(info.rowBytes, 1));
    std::vector<uint8_t> rows(static_cast<size_t>(band) * static_cast<size_t>(info.rowBytes));
    int32_t first = 0, got = 0;
    while ((got = CmiRowsRead(reader, rows.data(), band, &first, &status)) > 0) {
        if (CmiRowsWrite(writer, rows.data(), got, first, info.bottomUp, &status) != 0) break;
    }
    const bool readFailed = status != 0 && got == 0;
    CmiRowsClose(reader);
    if (status == 0) CmiRowsFinish(writer, &status);
    else CmiRowsAbandon(writer);
    // A file that turns out broken part way is read again whole, which
    // reports it as it always has; nothing was left under `output`.
    if (readFailed) return false;
    if (status != 0) {
        reportStatus(output, std::string("cannot write the picture of ") + source.name(), status, 0);
        exitCode = kFailure;
        return true;
    }
    exitCode = kSuccess;
    return true;
}

}  // namespace orvo::cli
