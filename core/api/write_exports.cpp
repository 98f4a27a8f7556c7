// The writing side of the exported interface: packed bitmaps written as
// image files, into a file, a heap buffer or a global memory handle, and the
// pages of a TIFF file edited.
//
// Files are written beside their final name and renamed over it only when
// complete, so a failed write leaves no file behind and an existing file
// unchanged.
#include <cstdint>
#include <cstdlib>

#include "core/api/exported.h"
#include "core/api/interchange_options.h"
#include "core/api/result_blocks.h"
#include "core/data/codes.h"
#include "core/data/environment.h"
#include "core/pipeline/bitmap_files.h"
#include "core/pipeline/format_codes.h"
#include "core/pipeline/page_editing.h"
#include "core/pipeline/write_pages.h"
#include "orvo/orvocore.h"
#include "platform/file.h"
#include "platform/safe_file.h"

namespace orvo {
namespace {

// Refuses before any work unless the format is writable, count is at least 1, the pointers are
// set, attrCount is not negative and the attributes parse as write options for that format.
// Returns the status it stores.
int32_t generateAndWrite(const HGLOBAL *handles, int32_t count, const char *fileName, int32_t format,
                         const CmiAttribute *attrs, int32_t attrCount, int32_t *status) {
    const int32_t internal = writableFormat(format);
    WriteOptions o;
    if (internal == 0 || count < 1 || handles == nullptr || fileName == nullptr || attrCount < 0 ||
        !readWriteOptions(internal, attrs, attrCount, &o)) {
        return *status = kRefusedArgument;
    }
    // Every handle is checked, not only the first, so an empty one anywhere refuses the whole
    // call.
    for (int32_t i = 0; i < count; ++i) {
        if (GlobalSize(handles[i]) == 0) return *status = kRefusedArgument;
    }
    // An uncompressed BMP goes first to writeBitmapFile, which is given only the first handle.
    // When that returns false, the call goes on through the environment pipeline below.
    if (internal == code::kFormatBMP && o.compression == 0 && writeBitmapFile(handles[0], fileName, status)) {
        return *status;
    }
    // The environment reports through status. A nonzero code from writeBitmaps replaces it, and
    // close() gives the value returned.
    CallEnvironment call(status);
    if (!call.ok()) return *status;
    if (int code = writeBitmaps(call.get(), handles, count, fileName, internal, o)) *status = code;
    return call.close();
}

int32_t editPages(const HGLOBAL *handles, int32_t count, const char *fileName, int32_t operation, int32_t index,
                  const CmiAttribute *attrs, int32_t attrCount, int32_t *status) {
    // The operation is checked before the file is looked at, so an unknown operation is refused
    // even for a missing file.
    if (operation != kAppend && operation != kInsert && operation != kDelete && operation != kReplace) {
        return *status = kRefusedArgument;
    }
    if (fileName == nullptr || attrCount < 0) return *status = kRefusedArgument;
    // A missing file can only be appended to, which becomes a plain TIFF write of the handles,
    // with generateAndWrite doing its own checks on count and handles. Any other operation gives
    // kFileNotFound.
    if (!platform::fileExists(fileName)) {
        if (operation != kAppend) return *status = kFileNotFound;
        return generateAndWrite(handles, count, fileName, CMI_FORMAT_TIFF, attrs, attrCount, status);
    }
    // Delete needs no handles, and append ignores index. Count is the number of handles, or the
    // number of pages to delete.
    if (count < 1 || (operation != kAppend && index < 0) || (operation != kDelete && handles == nullptr)) {
        return *status = kRefusedArgument;
    }
    const int32_t pages = CmiInquireImageNumber(fileName, CMI_FORMAT_TIFF, nullptr, 0, status);
    // A page count of 0 returns whatever status the inquiry left.
    if (pages == 0) return *status;
    if (operation == kAppend) index = pages;
    // Insert may go anywhere from 0 to pages. Delete and replace cover index..index+count-1,
    // summed in 64 bits so it cannot overflow. Example with 5 pages: replace at 3 with count 2
    // gives 5 <= 5 and is allowed, while count 3 gives 6 and is refused.
    const bool inRange = (operation == kAppend || operation == kInsert) ? index <= pages
                                                                        : int64_t(index) + count <= pages;
    if (!inRange) return *status = kRefusedArgument;
    // Deleting every page removes the file instead of writing a TIFF with no pages. If the removal
    // fails, the result is kSystemError; otherwise the status is returned as the inquiry left it.
    if (operation == kDelete && index == 0 && count == pages) {
        if (!platform::removeFile(fileName)) *status = kSystemError;
        return *status;
    }
    WriteOptions o;
    // Delete writes no pages, so its attributes are never parsed.
    if (operation != kDelete && !readWriteOptions(code::kFormatTIFF, attrs, attrCount, &o)) {
        return *status = kRefusedArgument;
    }

    CallEnvironment call(status);
    if (!call.ok()) return *status;
    Environment *env = call.get();
    setEnvAttr(env, EnvAttr::byteBoundary, 256);
    // editTiffPages is given the page count from the inquiry above, with append already turned
    // into an insert at that count.
    if (int code = editTiffPages(env, handles, count, fileName, operation, index, pages, o)) *status = code;
    return call.close();
}

// Writes into a temporary file and hands its bytes to `take`.
template <class Take>
int32_t generateAndExport(const HGLOBAL *handles, int32_t count, int32_t format, int32_t *size,
                          const CmiAttribute *attrs, int32_t attrCount, int32_t *status, Take &&take) {
    // On every failure this returns 0 with status set, and 1 only when take succeeded.
    if (size == nullptr) {
        *status = kRefusedArgument;
        return 0;
    }
    platform::WorkFile work;
    if (!work.create()) {
        *status = kSystemError;
        return 0;
    }
    int32_t result = 0;
    // The image is written to the work file's path and then read back from there.
    if (generateAndWrite(handles, count, work.path(), format, attrs, attrCount, status) == kOk) {
        platform::File file;
        if (!file.open(work.path(), platform::FileMode::Read)) {
            *status = kFileOpenFailure;
        } else {
            const int64_t length = file.size();
            // A negative length means the size could not be read. Anything above INT32_MAX cannot
            // be reported through the int32_t *size.
            if (length < 0 || length > INT32_MAX) {
                *status = kSystemError;
            } else {
                result = take(file, static_cast<size_t>(length), status) ? 1 : 0;
                // *size is written only on success, so a failed call leaves it untouched.
                if (result) *size = static_cast<int32_t>(length);
            }
        }
    }
    return result;
}

}  // namespace
}  // namespace orvo

using namespace orvo;

extern "C" {

int32_t CmiGenerateAndWrite(HGLOBAL *handles, int32_t count, const char *fileName, int32_t format,
                            const CmiAttribute *attrs, int32_t attrCount, int32_t *status) {
    return exportedCall(status, [&](int32_t *st) {
        return generateAndWrite(handles, count, fileName, format, attrs, attrCount, st);
    });
}

void *CmiGenerateAndExport(HGLOBAL *handles, int32_t count, int32_t format, int32_t *size, const CmiAttribute *attrs,
                           int32_t attrCount, int32_t *status) {
    void *buffer = nullptr;
    // The int result of generateAndExport is dropped; buffer stays nullptr unless takeIntoHeap
    // succeeded.
    exportedCall(status, [&](int32_t *st) {
        return generateAndExport(handles, count, format, size, attrs, attrCount, st,
                                 [&](platform::File &file, size_t length, int32_t *s) {
                                     return takeIntoHeap(file, length, s, &buffer);
                                 });
    });
    return buffer;
}

HGLOBAL CmiGenerateAndExportHandle(HGLOBAL *handles, int32_t count, int32_t format, int32_t *size,
                                   const CmiAttribute *attrs, int32_t attrCount, int32_t *status) {
    HGLOBAL handle = nullptr;
    // As with the heap buffer, handle stays nullptr unless takeIntoHandle succeeded.
    exportedCall(status, [&](int32_t *st) {
        return generateAndExport(handles, count, format, size, attrs, attrCount, st,
                                 [&](platform::File &file, size_t length, int32_t *s) {
                                     return takeIntoHandle(file, length, s, &handle);
                                 });
    });
    return handle;
}

int32_t CmiGenerateAndWriteAndControl(HGLOBAL *handles, int32_t count, const char *fileName, int32_t format,
                                      int32_t operation, int32_t index, const CmiAttribute *attrs, int32_t attrCount,
                                      int32_t *status) {
    return exportedCall(status, [&](int32_t *st) {
        // Only TIFF pages can be edited; any other format is refused before editPages runs.
        if (format != CMI_FORMAT_TIFF) return *st = kRefusedArgument;
        return editPages(handles, count, fileName, operation, index, attrs, attrCount, st);
    });
}

// std::free does nothing when given nullptr.
void CmiReleaseBuffer(void *buffer) { std::free(buffer); }

}  // extern "C"
