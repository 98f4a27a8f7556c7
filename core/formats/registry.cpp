// Every file format the core knows, one row each.  Formats whose reader or
// writer is not built are listed with null functions and are refused with
// 18 by the dispatch layer.
//
// The rows are in the order a header-only parse tries the formats when no
// signature matched.  Signatures never overlap, so the order does not
// matter to them; the checks below hold the table to that, to unique codes
// and to the record descriptions of core/data.
#include "core/formats/registry.h"

#include "core/data/codes.h"
#include "core/formats/bmp.h"
#include "core/formats/gif.h"
#include "core/formats/jpeg.h"
#include "core/formats/kol1.h"
#include "core/formats/pcx.h"
#include "core/formats/png.h"
#include "core/formats/pnm.h"
#include "core/formats/sgi.h"
#include "core/formats/sia.h"
#include "core/formats/tiff.h"
#include "orvo/orvocore.h"

namespace orvo {
namespace {

using namespace std::string_view_literals;

constexpr FormatEntry kFormats[] = {
    {code::kFormatJPEG, "JPEG", CMI_FORMAT_JPEG, {{"\xFF\xD8"sv}, {}}, true,
     readJpeg, writeJpeg, true, code::kJPEG, false, code::kYCbCr, code::kRGB, &kJpegRecord},
    {code::kFormatKOL1, "KOL1", 0, {{}, {}}, true,
     readKol1, writeKol1, false, code::kKOL1RunCode, false, 0, 0, nullptr},
    {code::kFormatBMP, "BMP", CMI_FORMAT_BMP, {{"BM"sv}, {}}, true,
     readBmp, writeBmp, true, code::kNoCompression, false, 0, 0, &kBmpRecord},
    {code::kFormatTIFF, "TIFF", CMI_FORMAT_TIFF, {{"II"sv}, {"MM"sv}}, true,
     readTiff, writeTiff, true, code::kNoCompression, true, 0, 0, &kTiffRecord},
    {code::kFormatGIF, "GIF", CMI_FORMAT_GIF, {{"GIF87a"sv}, {"GIF89a"sv}}, true,
     parseGif, generateGif, true, code::kLZW, false, 0, 0, &kGifRecord},
    // Manufacturer 10, any version, run-length encoding 1.
    {code::kFormatPCX, "PCX", CMI_FORMAT_PCX, {{"\x0A\x00\x01"sv, 1}, {}}, true,
     readPcx, writePcx, true, code::kPcxRunLength, false, 0, 0, &kPcxRecord},
    {code::kFormatSIA, "SIA", CMI_FORMAT_SIA, {{"\xF0\xF3\x23"sv}, {"\xF0\xF4"sv}}, true,
     readSia, nullptr, false, code::kNoCompression, false, 0, 0, &kSiaRecord},
    {code::kFormatPNG, "PNG", CMI_FORMAT_PNG, {{"\x89PNG\r\n\x1A\n"sv}, {}}, true,
     readPng, writePng, true, code::kNoCompression, false, 0, 0, &kPngRecord},
    // "P" and the form's digit; no trial, so a text file is never taken
    // for one by a failed parse.
    {code::kFormatPBM, "PBM", CMI_FORMAT_PBM, {{"P1"sv}, {"P4"sv}}, false,
     readPnm, writePnm, true, code::kNoCompression, false, 0, 0, nullptr},
    {code::kFormatPGM, "PGM", CMI_FORMAT_PGM, {{"P2"sv}, {"P5"sv}}, false,
     readPnm, writePnm, true, code::kNoCompression, false, 0, 0, nullptr},
    {code::kFormatPPM, "PPM", CMI_FORMAT_PPM, {{"P3"sv}, {"P6"sv}}, false,
     readPnm, writePnm, true, code::kNoCompression, false, 0, 0, nullptr},
    {code::kFormatPackedDIB, "packed DIB", 0, {{}, {}}, false,
     readBmp, writeBmp, false, code::kNoCompression, false, 0, 0, nullptr},
    {code::kFormatDIBHeader, "DIB header", 0, {{}, {}}, false,
     nullptr, writeBmp, false, code::kNoCompression, false, 0, 0, nullptr},
    {code::kFormatSGI, "SGI", 0, {{}, {}}, false,
     nullptr, writeSgi, false, code::kNoCompression, false, 0, 0, nullptr},
};

// Whether some file could start with both signatures.
constexpr bool overlap(const FormatSignature &a, const FormatSignature &b) {
    if (a.empty() || b.empty()) return false;
    const size_t common = a.bytes.size() < b.bytes.size() ? a.bytes.size() : b.bytes.size();
    for (size_t i = 0; i < common; ++i) {
        if (static_cast<int>(i) == a.anyAt || static_cast<int>(i) == b.anyAt) continue;
        if (a.bytes[i] != b.bytes[i]) return false;
    }
    return true;
}

constexpr bool signaturesApart() {
    for (const FormatEntry &a : kFormats) {
        for (const FormatEntry &b : kFormats) {
            for (const FormatSignature &x : a.signatures) {
                for (const FormatSignature &y : b.signatures) {
                    if (&x != &y && overlap(x, y)) return false;
                }
                if (x.bytes.size() > kSignatureBytes) return false;
            }
        }
    }
    return true;
}
static_assert(signaturesApart(), "a file would match two signatures, or a signature is longer than is read");

constexpr bool codesUnique() {
    for (const FormatEntry &a : kFormats) {
        for (const FormatEntry &b : kFormats) {
            if (&a == &b) continue;
            if (a.format == b.format || (a.external != 0 && a.external == b.external)) return false;
        }
    }
    return true;
}
static_assert(codesUnique(), "two rows share an internal or an interface code");

// Each record description belongs to the row of its format, and every
// description is some row's.
constexpr bool recordsMatch() {
    for (const FormatEntry &row : kFormats) {
        if (row.record != nullptr && row.record != formatRecordLayout(row.format)) return false;
    }
    for (const FormatRecordLayout *layout : kFormatRecordLayouts) {
        int rows = 0;
        for (const FormatEntry &row : kFormats) rows += row.record == layout;
        if (rows != 1) return false;
    }
    return true;
}
static_assert(recordsMatch(), "a row's record is not the description of its format");

constexpr bool interfaceWritesWhatItNames() {
    for (const FormatEntry &row : kFormats) {
        if (row.interfaceWrites && (row.external == 0 || row.writer == nullptr)) return false;
    }
    return true;
}
static_assert(interfaceWritesWhatItNames(), "the interface writes a format it has no code or writer for");

}  // namespace

std::span<const FormatEntry> formatTable() { return kFormats; }

const FormatEntry *findFormat(int32_t format) {
    for (const FormatEntry &entry : kFormats) {
        if (entry.format == format) return &entry;
    }
    return nullptr;
}

}  // namespace orvo
