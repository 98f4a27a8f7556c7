// The reading side of the exported interface: format, page count and
// attribute inquiries, and reading images as packed bitmaps, from files and
// from caller memory.
//
// Every function clears its status, refuses bad arguments with -100 before
// any work, opens its own environment, and closes it before returning; a
// close error replaces the status and zeroes the result.
#include <algorithm>
#include <cstdint>

#include "core/api/exported.h"
#include "core/api/interchange_options.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/format_codes.h"
#include "core/pipeline/inquiry.h"
#include "core/pipeline/read.h"
#include "orvo/orvocore.h"

namespace orvo {
namespace {

// Detection runs on the bytes at source.address when the source is in memory, else on the named
// file. An internal code of 0 means detection failed, and the status then takes the environment's
// last error. A detected format with no external code is refused with -100, so the caller gets 0
// rather than an internal number.
int32_t inquireFormat(const ImageSource &source, int32_t *status) {
    CallEnvironment call(status);
    if (!call.ok()) return 0;
    Environment *env = call.get();
    int32_t internal = source.inMemory() ? detectMemoryFormat(env, source.address, source.size)
                                         : detectFileFormat(env, source.fileName);
    int32_t result = 0;
    if (internal == 0) {
        *status = lastError(env);
    } else if ((result = toExternalFormat(internal)) == 0) {
        *status = kRefusedArgument;  // a format without an external code
    }
    // The environment is closed whether or not detection worked, and the result is handed back
    // only while the status is still kOk.
    if (call.close() != kOk) return 0;
    return *status == kOk ? result : 0;
}

// GIF is answered with 1 before any environment is opened or the source is looked at, so a GIF
// inquiry with a null file name still returns 1. Only TIFF sources are counted, and every other
// format is refused with -100.
int32_t inquireImageNumber(const ImageSource &source, int32_t format, int32_t *status) {
    if (format == CMI_FORMAT_GIF) return 1;
    if (format != CMI_FORMAT_TIFF) {
        *status = kRefusedArgument;
        return 0;
    }
    CallEnvironment call(status);
    if (!call.ok()) return 0;
    Environment *env = call.get();
    int32_t pages = countSourcePages(env, source);
    // A page count of 0 is taken as failure, and the environment's last error becomes the status.
    if (pages == 0) *status = lastError(env);
    if (call.close() != kOk) return 0;
    return pages;
}

// Returns the status itself, not a count. The image range is checked only for TIFF and GIF, and
// values may be null only when valueCount is 0.
int32_t inquireValues(const ImageSource &source, int32_t imageCount, int32_t firstImage, int32_t format,
                      CmiAttribute *values, int32_t valueCount, int32_t *status) {
    const int32_t internal = toInternalFormat(format);
    if (internal == 0 || valueCount < 0 || (values == nullptr && valueCount > 0) ||
        ((format == CMI_FORMAT_TIFF || format == CMI_FORMAT_GIF) && (imageCount < 1 || firstImage < 0))) {
        *status = kRefusedArgument;
        return *status;
    }
    CallEnvironment call(status);
    if (!call.ok()) return *status;
    Environment *env = call.get();
    *status = inquireImageValues(env, source, internal, imageCount, firstImage, values, valueCount);
    call.close();
    return *status;
}

// Returns how many bitmaps were stored into handles. The PNG options are applied only for PNG, and
// the scale denominator stays 1 unless the attributes give one. If either step fails, code keeps
// its -100 and nothing is read.
int32_t readAndParse(const ImageSource &source, HGLOBAL *handles, int32_t imageCount, int32_t format,
                     int32_t firstImage, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    const int32_t internal = toInternalFormat(format);
    if (internal == 0 || handles == nullptr || imageCount < 1 || firstImage < 0 || count < 0) {
        *status = kRefusedArgument;
        return 0;
    }
    CallEnvironment call(status);
    if (!call.ok()) return 0;
    Environment *env = call.get();
    const int32_t repository = workingRepository(attrs, count);
    int32_t stored = 0;
    int32_t scale = 1;
    int code = kRefusedArgument;
    if ((internal != code::kFormatPNG || applyPngOptions(env, attrs, count)) &&
        readScaleDenominator(attrs, count, &scale)) {
        code = readBitmaps(env, source, internal, imageCount, firstImage, repository, handles, &stored, scale);
    }
    if (code != kOk) *status = code;
    // Any failure, including one from the close, frees and nulls every handle already stored, so
    // the caller gets 0 and no partial set. Entries from index stored onwards are left as they
    // were.
    if (call.close() != kOk || *status != kOk) {
        for (int32_t i = 0; i < stored; ++i) {
            GlobalFree(handles[i]);
            handles[i] = nullptr;
        }
        return 0;
    }
    return stored;
}

// A negative size is clamped to 0 here. Every exported caller except the non-TIFF image-number
// inquiry refuses negative sizes before this point.
ImageSource memorySource(const void *address, int32_t size) {
    ImageSource source;
    source.address = static_cast<const uint8_t *>(address);
    source.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    return source;
}

ImageSource fileSource(const char *fileName) {
    ImageSource source;
    source.fileName = fileName;
    return source;
}

}  // namespace
}  // namespace orvo

using namespace orvo;

extern "C" {

int32_t CmiInquireFileFormat(const char *fileName, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    // The lambda writes through st, the status pointer the wrapper passes in, and its return value
    // becomes the call's result.
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (fileName == nullptr || count < 0) {
            *st = kRefusedArgument;
            return 0;
        }
        return inquireFormat(fileSource(fileName), st);
    });
}

int32_t CmiInquireAddressSpaceFormat(const void *address, int32_t size, const CmiAttribute *attrs, int32_t count,
                                     int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (address == nullptr || size < 0 || count < 0) {
            *st = kRefusedArgument;
            return 0;
        }
        return inquireFormat(memorySource(address, size), st);
    });
}

int32_t CmiInquireImageNumber(const char *fileName, int32_t format, const CmiAttribute *attrs, int32_t count,
                              int32_t *status) {
    // Only TIFF needs a file name at this level. GIF and the other formats are settled by
    // inquireImageNumber without reading the file.
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (format == CMI_FORMAT_TIFF && fileName == nullptr) {
            *st = kRefusedArgument;
            return 0;
        }
        return inquireImageNumber(fileSource(fileName), format, st);
    });
}

int32_t CmiInquireImageNumberAddressSpace(const void *address, int32_t format, int32_t size,
                                          const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (format == CMI_FORMAT_TIFF && (address == nullptr || size < 0)) {
            *st = kRefusedArgument;
            return 0;
        }
        return inquireImageNumber(memorySource(address, size), format, st);
    });
}

int32_t CmiInquireValues(const char *fileName, int32_t imageCount, int32_t firstImage, int32_t format,
                         CmiAttribute *values, int32_t valueCount, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        // The result of this call is the status, so a refusal is returned as -100 as well as
        // stored.
        if (fileName == nullptr) return *st = kRefusedArgument;
        return inquireValues(fileSource(fileName), imageCount, firstImage, format, values, valueCount, st);
    });
}

int32_t CmiInquireValuesAddressSpace(const void *address, int32_t imageCount, int32_t firstImage, int32_t format,
                                     int32_t size, CmiAttribute *values, int32_t valueCount, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        if (address == nullptr || size < 0) return *st = kRefusedArgument;
        return inquireValues(memorySource(address, size), imageCount, firstImage, format, values, valueCount, st);
    });
}

int32_t CmiReadAndParse(const char *fileName, HGLOBAL *handles, int32_t imageCount, int32_t format,
                        int32_t firstImage, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        // Only the name is checked here. Handles, counts, format and first image are checked in
        // readAndParse before an environment opens.
        if (fileName == nullptr) {
            *st = kRefusedArgument;
            return 0;
        }
        return readAndParse(fileSource(fileName), handles, imageCount, format, firstImage, attrs, count, st);
    });
}

int32_t CmiImportAndParse(const void *address, HGLOBAL *handles, int32_t imageCount, int32_t format,
                          int32_t firstImage, int32_t size, const CmiAttribute *attrs, int32_t count,
                          int32_t *status) {
    return exportedCall(status, [&](int32_t *st) -> int32_t {
        // A negative size is refused here, so memorySource never clamps it on this path.
        if (address == nullptr || size < 0) {
            *st = kRefusedArgument;
            return 0;
        }
        return readAndParse(memorySource(address, size), handles, imageCount, format, firstImage, attrs, count, st);
    });
}

}  // extern "C"
