// Drives format detection, the inquiries and the reading functions from
// memory with
// arbitrary bytes.  The input is the image file itself, so seeds are plain
// files; the parity of its length chooses where working images are kept.
// Every byte of a returned bitmap is touched so that sanitizers see bad
// sizes.  Small TIFF and PNG files are read again as rows from a work file
// (orvorows.h), in bands of 1 to 5 rows: the rows and header of the first
// page's bitmap when the read succeeds, the read's status when it fails.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orvo/orvocore.h"
#include "orvo/orvorows.h"
#include "platform/safe_file.h"

namespace {

// Reads `path` as rows and checks them against the first page's `bitmap`
// (null when the read failed with `status`).
void compareRows(const char *path, int band, HGLOBAL bitmap, int32_t status) {
    CmiRowsInfo info;
    int32_t rowsStatus = 0;
    CmiRowReader *reader = CmiRowsOpen(path, &info, &rowsStatus);
    if (reader == nullptr && rowsStatus == -100) return;  // left to the whole read
    const uint8_t *dib = bitmap != nullptr ? static_cast<const uint8_t *>(GlobalLock(bitmap)) : nullptr;
    if (reader != nullptr) {
        int32_t height = 0;
        if (dib != nullptr) {
            std::memcpy(&height, dib + 8, 4);
            if (std::memcmp(dib + 4, &info.width, 4) != 0 || height != info.height ||
                std::memcmp(dib + 40, info.palette, 4 * static_cast<size_t>(info.colours)) != 0) {
                __builtin_trap();
            }
        }
        const uint8_t *pixels = dib != nullptr ? dib + 40 + 4 * info.colours : nullptr;
        std::vector<uint8_t> rows(static_cast<size_t>(band) * info.rowBytes);
        int32_t first = 0, got, next = 0;
        while ((got = CmiRowsRead(reader, rows.data(), band, &first, &rowsStatus)) > 0) {
            if (first != next) __builtin_trap();
            for (int32_t k = 0; pixels != nullptr && k < got; ++k) {
                const uint8_t *stored = pixels + static_cast<size_t>(height - 1 - (first + k)) * info.rowBytes;
                if (std::memcmp(rows.data() + static_cast<size_t>(k) * info.rowBytes, stored, info.rowBytes) != 0) {
                    __builtin_trap();
                }
            }
            next += got;
        }
        CmiRowsClose(reader);
        if (rowsStatus == 0 && next != info.height) __builtin_trap();
    }
    if (dib != nullptr) GlobalUnlock(bitmap);
    if ((bitmap != nullptr) != (rowsStatus == 0)) __builtin_trap();
    if (bitmap == nullptr && rowsStatus != status) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (8u << 20)) return 0;
    const bool temporaryFiles = (size & 1) != 0;
    const uint8_t *image = size != 0 ? data : reinterpret_cast<const uint8_t *>("");
    const int32_t length = static_cast<int32_t>(size);
    const CmiAttribute options[] = {{"repository", temporaryFiles ? 83 : CMI_REPOSITORY_MEMORY}};

    int32_t status = 0;
    int32_t format = CmiInquireAddressSpaceFormat(image, length, nullptr, 0, &status);
    if (format == 0) format = CMI_FORMAT_BMP;
    int32_t pages = CmiInquireImageNumberAddressSpace(image, format, length, nullptr, 0, &status);
    pages = pages < 1 ? 1 : pages > 4 ? 4 : pages;

    int32_t width[4] = {}, height[4] = {}, mode[4] = {}, compression[4] = {};
    CmiAttribute values[] = {
        {"xDimension", reinterpret_cast<intptr_t>(width)},
        {"yDimension", reinterpret_cast<intptr_t>(height)},
        {"colorMode", reinterpret_cast<intptr_t>(mode)},
        {"compression", reinterpret_cast<intptr_t>(compression)},
    };
    CmiInquireValuesAddressSpace(image, pages, 0, format, length, values, 4, &status);

    HGLOBAL bitmaps[4] = {};
    const int32_t read = CmiImportAndParse(image, bitmaps, pages, format, 0, length, options, 1, &status);
    if ((format == CMI_FORMAT_TIFF || format == CMI_FORMAT_PNG) && size > 1 &&
        static_cast<int64_t>(width[0]) * height[0] <= (1 << 16)) {
        // The first page alone, for its own status.
        HGLOBAL first = nullptr;
        int32_t firstStatus = 0;
        CmiImportAndParse(image, &first, 1, format, 0, length, options, 1, &firstStatus);
        orvo::platform::WorkFile work;
        if (work.create() && ::write(work.descriptor(), data, size) == static_cast<ssize_t>(size)) {
            compareRows(work.path(), 1 + data[size - 1] % 5, first, firstStatus);
        }
        if (first != nullptr) GlobalFree(first);
    }
    for (int32_t page = 0; page < read; ++page) {
        const auto *bytes = static_cast<const volatile uint8_t *>(GlobalLock(bitmaps[page]));
        uint8_t sum = 0;
        for (size_t i = 0, n = GlobalSize(bitmaps[page]); i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
        (void)sum;
        GlobalUnlock(bitmaps[page]);
        GlobalFree(bitmaps[page]);
    }
    return 0;
}
