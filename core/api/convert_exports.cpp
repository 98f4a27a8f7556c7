// The conversion side of the exported interface: an image file converted
// into another format, between two files or from caller memory into a heap
// buffer or a global memory handle (through two nameless work files).
#include <cstdint>
#include <span>

#include "core/api/exported.h"
#include "core/api/interchange_options.h"
#include "core/api/result_blocks.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/format_codes.h"
#include "orvo/orvocore.h"
#include "platform/file.h"
#include "platform/safe_file.h"

namespace orvo {
namespace {

// Both format codes are mapped first, and a 0 from either mapping means the format cannot be read
// or written. The checks, including the parsing of the write and convert options from the same
// attribute list, all run before any environment exists, so a refused call only sets status -100
// and returns it.
int32_t fileFormatConvert(const char *from, const char *to, int32_t sourceFormat, int32_t targetFormat,
                          const CmiAttribute *attrs, int32_t count, int32_t *status) {
    const int32_t source = readableFormat(sourceFormat);
    const int32_t target = writableFormat(targetFormat);
    WriteOptions o;
    ConvertOptions c;
    if (source == 0 || target == 0 || from == nullptr || to == nullptr || count < 0 ||
        !readWriteOptions(target, attrs, count, &o) || !readConvertOptions(source, target, attrs, count, &c)) {
        return *status = kRefusedArgument;
    }
    // The environment reports through `status`; when it cannot be made, its own status is returned
    // unchanged.
    CallEnvironment call(status);
    if (!call.ok()) return *status;
    Environment *env = call.get();
    // A null attribute list gives an empty span even when `count` is positive, so the converter
    // never reads through a null pointer.
    const std::span<const CmiAttribute> options(attrs, attrs != nullptr ? static_cast<size_t>(count) : 0);
    // Only a nonzero code from the conversion overwrites the status, and the environment is closed
    // on both outcomes before its result is returned.
    if (int code = convertFile(env, from, to, source, target, c, o, options)) *status = code;
    return call.close();
}


// Runs a conversion between two temporary files: the source bytes written
// to the first, the result read from the second and handed to `take`.
template <class Take>
int32_t convertInMemory(const void *address, int32_t size, int32_t sourceFormat, int32_t targetFormat,
                        int32_t *resultSize, const CmiAttribute *attrs, int32_t count, int32_t *status,
                        Take &&take) {
    // `size` may be 0, which writes an empty source file; a negative size or a missing result-size
    // pointer is refused before any file is made.
    if (address == nullptr || size < 0 || resultSize == nullptr) return *status = kRefusedArgument;
    // Both files are nameless work files, reached through their descriptors.
    platform::WorkFile in, out;
    // Failing to make either work file ends the call with kSystemError, and neither path is
    // touched.
    if (!in.create() || !out.create()) return *status = kSystemError;
    // The caller's bytes become the whole content of the first work file; a failed write reports
    // kFileOpenFailure and skips the conversion.
    if (!platform::replaceWholeFile(in.path(), {std::span<const uint8_t>(static_cast<const uint8_t *>(address),
                                                                         static_cast<size_t>(size))})) {
        *status = kFileOpenFailure;
    } else if (fileFormatConvert(in.path(), out.path(), sourceFormat, targetFormat, attrs, count, status) == kOk) {
        platform::File file;
        // A result file that cannot be opened yields length -1, which the next check turns into
        // kFileOpenFailure.
        const int64_t length = file.open(out.path(), platform::FileMode::Read) ? file.size() : -1;
        // The result size is returned as int32, so a length above INT32_MAX (for example 3 GB)
        // ends with kSystemError instead of a truncated count.
        if (length < 0 || length > INT32_MAX) {
            *status = length < 0 ? kFileOpenFailure : kSystemError;
        } else if (take(file, static_cast<size_t>(length), status)) {
            *resultSize = static_cast<int32_t>(length);
        }
    }
    // `*resultSize` is written only when `take` succeeds, so on any failure the caller's value
    // stays as it was.
    return *status;
}

}  // namespace
}  // namespace orvo

using namespace orvo;

extern "C" {

int32_t CmiFileFormatConvert(const char *sourceFile, const char *targetFile, int32_t sourceFormat,
                             int32_t targetFormat, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    // The frame allows a null status pointer, clears the status, and turns any escaping exception
    // into kSystemError.
    return exportedCall(status, [&](int32_t *st) {
        return fileFormatConvert(sourceFile, targetFile, sourceFormat, targetFormat, attrs, count, st);
    });
}

void *CmiAddressSpaceFormatConvert(const void *address, int32_t sourceFormat, int32_t targetFormat, int32_t size,
                                   int32_t *resultSize, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    // This is the pointer returned to the caller, as left by takeIntoHeap; it is still null if the
    // conversion fails before reaching it.
    void *buffer = nullptr;
    exportedCall(status, [&](int32_t *st) {
        return convertInMemory(address, size, sourceFormat, targetFormat, resultSize, attrs, count, st,
                               [&](platform::File &file, size_t length, int32_t *s) {
                                   return takeIntoHeap(file, length, s, &buffer);
                               });
    });
    return buffer;
}

HGLOBAL CmiHandleFormatConvert(HGLOBAL source, int32_t sourceFormat, int32_t targetFormat, int32_t size,
                               int32_t *resultSize, const CmiAttribute *attrs, int32_t count, int32_t *status) {
    HGLOBAL handle = nullptr;
    exportedCall(status, [&](int32_t *st) {
        // The source block stays locked for the whole conversion because its memory is read
        // directly while the first work file is written.
        const void *address = GlobalLock(source);
        // `size` must fit inside the locked block, so that reading `size` bytes from `address`
        // never runs past it; a failed lock is refused the same way.
        if (address == nullptr || size < 0 || static_cast<SIZE_T>(size) > GlobalSize(source)) {
            if (address != nullptr) GlobalUnlock(source);
            return *st = kRefusedArgument;
        }
        int32_t result = convertInMemory(address, size, sourceFormat, targetFormat, resultSize, attrs, count, st,
                                         [&](platform::File &file, size_t length, int32_t *s) {
                                             return takeIntoHandle(file, length, s, &handle);
                                         });
        // This unlock balances the lock after the conversion has ended, whether it succeeded or
        // failed; the refused path above unlocks on its own.
        GlobalUnlock(source);
        return result;
    });
    return handle;
}

}  // extern "C"
