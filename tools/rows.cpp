// Band-by-band copies (see rows.h): the reader's bands go to the writer as
// they come, 256 KiB of rows at a time.
#include "rows.h"

#include <algorithm>
#include <vector>

#include "cli.h"
#include "orvo/orvorows.h"

namespace orvo::cli {

bool copyByRows(Source &source, const std::string &output, int32_t format, int &exitCode) {
    const int32_t from = source.format();
    const bool netpbmIn = from == CMI_FORMAT_PBM || from == CMI_FORMAT_PGM || from == CMI_FORMAT_PPM;
    if (output == "-" || (from != CMI_FORMAT_BMP && !netpbmIn)) return false;
    // A BMP copied whole keeps its own header, which rows do not carry.
    if (format == CMI_FORMAT_BMP ? !netpbmIn : !isPnmFormat(format)) return false;
    CmiRowsInfo info;
    int32_t status = 0;
    CmiRowReader *reader = CmiRowsOpen(source.path(), &info, &status);
    if (reader == nullptr) return false;
    const int32_t target = format == kFormatPnm ? netpbmFormatFor(static_cast<unsigned>(info.bitCount), &info.palette[0][0],
                                                                  static_cast<size_t>(info.colours))
                                                : libraryFormatOf(format);
    CmiRowWriter *writer = CmiRowsCreate(output.c_str(), target, &info, &status);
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
    CmiRowsClose(reader);
    if (status == 0) CmiRowsFinish(writer, &status);
    else CmiRowsAbandon(writer);
    if (status != 0) {
        reportStatus(output, std::string("cannot write the picture of ") + source.name(), status, 0);
        exitCode = kFailure;
        return true;
    }
    exitCode = kSuccess;
    return true;
}

}  // namespace orvo::cli
