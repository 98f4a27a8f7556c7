// Every file format the core knows.  Formats whose reader or writer is not
// built are listed with null functions and are refused with 18 by the
// dispatch layer.
#include "core/formats/registry.h"

#include "core/data/codes.h"
#include "core/formats/bmp.h"
#include "core/formats/gif.h"
#include "core/formats/jpeg.h"
#include "core/formats/kol1.h"
#include "core/formats/pcx.h"
#include "core/formats/png.h"
#include "core/formats/sgi.h"
#include "core/formats/sia.h"
#include "core/formats/tiff.h"

namespace orvo {
namespace {

constexpr FormatEntry kFormats[] = {
    {code::kFormatGIF, "GIF", parseGif, generateGif, code::kLZW},
    {code::kFormatTIFF, "TIFF", readTiff, writeTiff, code::kNoCompression},
    {code::kFormatKOL1, "KOL1", readKol1, writeKol1, code::kKOL1RunCode},
    {code::kFormatSIA, "SIA", readSia, nullptr, code::kNoCompression},
    {code::kFormatBMP, "BMP", readBmp, writeBmp, code::kNoCompression},
    {code::kFormatPackedDIB, "packed DIB", readBmp, writeBmp, code::kNoCompression},
    {code::kFormatDIBHeader, "DIB header", nullptr, writeBmp, code::kNoCompression},
    {code::kFormatJPEG, "JPEG", readJpeg, writeJpeg, code::kJPEG},
    {code::kFormatPCX, "PCX", readPcx, writePcx, code::kPcxRunLength},
    {code::kFormatPNG, "PNG", readPng, writePng, code::kNoCompression},
    {code::kFormatSGI, "SGI", nullptr, writeSgi, code::kNoCompression},
};

}  // namespace

int checkReaderCall(Environment *env, DataObject *file, DataObject *destination, int32_t mode, bool accepted) {
    if (int code = checkObject(env, file)) return code;
    if (int code = checkObject(env, destination)) return code;
    if (!accepted) return fail(env, kOutOfRange);
    if (mode != code::kParseAll && mode != code::kParseHeaderOnly && mode != code::kParseSamplesOnly) {
        return fail(env, kOutOfRange);
    }
    return kOk;
}

const FormatEntry *findFormat(int32_t format) {
    for (const FormatEntry &entry : kFormats) {
        if (entry.format == format) return &entry;
    }
    return nullptr;
}

}  // namespace orvo
