// Drives the JFIF parser and the JPEG decoder from memory with arbitrary
// bytes: the attribute inquiry, then a read of the pixels (straight into the
// bitmap, and for small pictures again through an image object, which must
// agree in status and bytes), and for pictures that decode, a JPEG encode of
// the bitmap (so the encoder sees every size and both colour kinds), and a
// read at 1/2, 1/4 or 1/8 of the size (chosen by the last byte's next two
// bits), which succeeds whenever the whole read does.  The last byte's low
// bit chooses where working images are kept; every byte of a returned
// bitmap is touched.  Files that start with a JPEG marker are read again as
// rows from a work file (orvorows.h), whole and reduced, in bands of 1 to 5
// rows: the rows of the bitmap when the read succeeds, the read's status
// when it fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "orvo/orvocore.h"
#include "orvo/orvorows.h"
#include "platform/safe_file.h"

namespace {

// Reads `path` as rows at 1 / `scale` and checks them against the whole
// read's `bitmap` (null when it failed with `status`).
void compareRows(const char *path, int32_t scale, int band, HGLOBAL bitmap, int32_t status) {
    const CmiAttribute options[] = {{"scaleDenominator", scale}};
    CmiRowsInfo info;
    int32_t rowsStatus = 0;
    CmiRowReader *reader = CmiRowsOpenWith(path, &info, options, 1, &rowsStatus);
    const uint8_t *dib = bitmap != nullptr ? static_cast<const uint8_t *>(GlobalLock(bitmap)) : nullptr;
    if (reader != nullptr) {
        int32_t width = 0, height = 0;
        if (dib != nullptr) {
            std::memcpy(&width, dib + 4, 4);
            std::memcpy(&height, dib + 8, 4);
            if (width != info.width || height != info.height) __builtin_trap();
        }
        const uint8_t *pixels = dib != nullptr ? dib + 40 + 4 * info.colours : nullptr;
        uint8_t *rows = new uint8_t[static_cast<size_t>(band) * info.rowBytes];
        int32_t first = 0, got, next = 0;
        while ((got = CmiRowsRead(reader, rows, band, &first, &rowsStatus)) > 0) {
            if (first != next) __builtin_trap();
            for (int32_t k = 0; pixels != nullptr && k < got; ++k) {
                const uint8_t *stored = pixels + static_cast<size_t>(height - 1 - (first + k)) * info.rowBytes;
                if (std::memcmp(rows + static_cast<size_t>(k) * info.rowBytes, stored, info.rowBytes) != 0) {
                    __builtin_trap();
                }
            }
            next += got;
        }
        delete[] rows;
        CmiRowsClose(reader);
        if (rowsStatus == 0 && next != info.height) __builtin_trap();
    }
    if (dib != nullptr) GlobalUnlock(bitmap);
    if ((bitmap != nullptr) != (rowsStatus == 0)) __builtin_trap();
    if (bitmap == nullptr && rowsStatus != status) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const bool temporaryFiles = (data[size - 1] & 1) != 0;
    const int32_t length = static_cast<int32_t>(size);
    const CmiAttribute options[] = {{"repository", temporaryFiles ? 83 : CMI_REPOSITORY_MEMORY}};

    int32_t status = 0;
    int32_t width = 0, height = 0;
    CmiAttribute values[] = {
        {"xDimension", reinterpret_cast<intptr_t>(&width)},
        {"yDimension", reinterpret_cast<intptr_t>(&height)},
    };
    CmiInquireValuesAddressSpace(data, 1, 0, CMI_FORMAT_JPEG, length, values, 2, &status);
    // Keep each run short: the decoder's work grows with the claimed size.
    if (static_cast<int64_t>(width) * height > (1 << 22)) return 0;

    HGLOBAL bitmap = nullptr;
    status = 0;
    const int32_t count = CmiImportAndParse(data, &bitmap, 1, CMI_FORMAT_JPEG, 0, length, options, 1, &status);
    // Small pictures are read again through an image object: the same
    // status and the same block, or the harness stops.
    if (static_cast<int64_t>(width) * height <= (1 << 16)) {
        setenv("ORVO_FORCE_DECODE", "1", 1);
        HGLOBAL general = nullptr;
        int32_t generalStatus = 0;
        const int32_t generalCount =
            CmiImportAndParse(data, &general, 1, CMI_FORMAT_JPEG, 0, length, options, 1, &generalStatus);
        unsetenv("ORVO_FORCE_DECODE");
        if (generalCount != count || generalStatus != status) __builtin_trap();
        if (count == 1) {
            const size_t n = GlobalSize(bitmap);
            if (GlobalSize(general) != n) __builtin_trap();
            const void *a = GlobalLock(bitmap);
            const void *b = GlobalLock(general);
            if (std::memcmp(a, b, n) != 0) __builtin_trap();
            GlobalUnlock(general);
            GlobalUnlock(bitmap);
            GlobalFree(general);
        }
    }
    // A reduced read of the same bytes: a status when the whole read failed
    // past its header (the same one, or none when the reduced picture is
    // small enough to escape the pixel limit), a picture of the reduced
    // size when it succeeded.
    {
        const int32_t scale = 2 << (data[size - 1] >> 1 & 1 ? 1 : 0) << (data[size - 1] >> 2 & 1);
        const CmiAttribute reduced[] = {options[0], {"scaleDenominator", scale}};
        HGLOBAL small = nullptr;
        int32_t smallStatus = 0;
        const int32_t smallCount =
            CmiImportAndParse(data, &small, 1, CMI_FORMAT_JPEG, 0, length, reduced, 2, &smallStatus);
        if (count == 1 && smallCount != 1) __builtin_trap();
        if (smallCount == 1) {
            const auto *dib = static_cast<const uint8_t *>(GlobalLock(small));
            int32_t w, h;
            std::memcpy(&w, dib + 4, 4);
            std::memcpy(&h, dib + 8, 4);
            if (count == 1 && (w != (width + scale - 1) / scale || h != (height + scale - 1) / scale)) __builtin_trap();
            GlobalUnlock(small);
            GlobalFree(small);
        }
    }
    // The same bytes as rows, for small pictures in a JPEG file proper.
    if (static_cast<int64_t>(width) * height <= (1 << 16) && data[0] == 0xFF && data[1] == 0xD8 && size > 2 &&
        data[2] == 0xFF) {
        orvo::platform::WorkFile work;
        if (work.create() && ::write(work.descriptor(), data, size) == static_cast<ssize_t>(size)) {
            const int band = 1 + data[size - 1] % 5;
            compareRows(work.path(), 1, band, count == 1 ? bitmap : nullptr, status);
            const int32_t scale = 2 << (data[size - 1] >> 1 & 1 ? 1 : 0) << (data[size - 1] >> 2 & 1);
            const CmiAttribute reduced[] = {options[0], {"scaleDenominator", scale}};
            HGLOBAL small = nullptr;
            int32_t smallStatus = 0;
            CmiImportAndParse(data, &small, 1, CMI_FORMAT_JPEG, 0, length, reduced, 2, &smallStatus);
            compareRows(work.path(), scale, band, small, smallStatus);
            if (small != nullptr) GlobalFree(small);
        }
    }
    if (count != 1) return 0;
    const auto *bytes = static_cast<const volatile uint8_t *>(GlobalLock(bitmap));
    uint8_t sum = 0;
    for (size_t i = 0, n = GlobalSize(bitmap); i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    GlobalUnlock(bitmap);
    if (static_cast<int64_t>(width) * height <= (1 << 16)) {
        const CmiAttribute encode[] = {{"quarityFactor", static_cast<int32_t>(sum % 7) - 1},
                                       {"samplingFactor", 37 + sum % 3}};
        int32_t coded = 0;
        void *file = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_JPEG, &coded, encode, 2, &status);
        CmiReleaseBuffer(file);
    }
    GlobalFree(bitmap);
    return 0;
}
