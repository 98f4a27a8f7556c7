// Drives the PCX reader and the PCX run-length decoder from memory with
// arbitrary file bytes through the exported reading functions, then writes
// every picture that came out as a PCX file again and reads that back.  The
// input is the file itself, so seeds are plain PCX files; the parity of its
// length chooses where working images are kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "orvo/orvocore.h"

namespace {

void touch(HGLOBAL block) {
    const auto *bytes = static_cast<const volatile uint8_t *>(GlobalLock(block));
    uint8_t sum = 0;
    for (size_t i = 0, n = GlobalSize(block); bytes != nullptr && i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    (void)sum;
    GlobalUnlock(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (4u << 20)) return 0;
    const uint8_t *image = size != 0 ? data : reinterpret_cast<const uint8_t *>("");
    const int32_t length = static_cast<int32_t>(size);
    const CmiAttribute options[] = {{"repository", (size & 1) != 0 ? 83 : CMI_REPOSITORY_MEMORY}};

    int32_t status = 0;
    int32_t width = 0, height = 0, mode = 0;
    CmiAttribute values[] = {
        {"xDimension", reinterpret_cast<intptr_t>(&width)},
        {"yDimension", reinterpret_cast<intptr_t>(&height)},
        {"colorMode", reinterpret_cast<intptr_t>(&mode)},
    };
    CmiInquireValuesAddressSpace(image, 1, 0, CMI_FORMAT_PCX, length, values, 3, &status);

    HGLOBAL bitmap = nullptr;
    if (CmiImportAndParse(image, &bitmap, 1, CMI_FORMAT_PCX, 0, length, options, 1, &status) != 1) return 0;
    touch(bitmap);
    int32_t written = 0;
    void *again = CmiGenerateAndExport(&bitmap, 1, CMI_FORMAT_PCX, &written, nullptr, 0, &status);
    if (again != nullptr) {
        HGLOBAL back = nullptr;
        if (CmiImportAndParse(again, &back, 1, CMI_FORMAT_PCX, 0, written, nullptr, 0, &status) == 1) {
            touch(back);
            // What we wrote must read back whole.
            if (GlobalSize(back) != GlobalSize(bitmap)) std::abort();
            GlobalFree(back);
        } else {
            std::abort();
        }
        CmiReleaseBuffer(again);
    }
    GlobalFree(bitmap);
    return 0;
}
