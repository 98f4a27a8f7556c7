// Drives the library's netpbm reader with arbitrary file bytes through the
// exported reading functions (straight into a bitmap, and through image
// objects by a conversion to BMP), then writes every picture that came out
// as PBM, PGM and PPM and reads that back: the written file must read again
// to a bitmap of the same size.  The input is the file itself, so seeds are
// plain netpbm files; the parity of its length chooses where working images
// are kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "orvo/orvocore.h"

namespace {

// Width and height of a packed bitmap block.
void sizeOf(HGLOBAL block, int32_t *width, int32_t *height) {
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(block));
    std::memcpy(width, bytes + 4, 4);
    std::memcpy(height, bytes + 8, 4);
    GlobalUnlock(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (4u << 20)) return 0;
    setenv("ORVO_MAX_PIXELS", "4194304", 0);
    const uint8_t *image = size != 0 ? data : reinterpret_cast<const uint8_t *>("");
    const int32_t length = static_cast<int32_t>(size);
    const CmiAttribute options[] = {{"repository", (size & 1) != 0 ? 83 : CMI_REPOSITORY_MEMORY}};
    for (int32_t format : {CMI_FORMAT_PBM, CMI_FORMAT_PGM, CMI_FORMAT_PPM}) {
        int32_t status = 0, converted = 0;
        void *bmp = CmiAddressSpaceFormatConvert(image, format, CMI_FORMAT_BMP, length, &converted, options, 1,
                                                 &status);
        if (bmp != nullptr) CmiReleaseBuffer(bmp);
        HGLOBAL bitmap = nullptr;
        if (CmiImportAndParse(image, &bitmap, 1, format, 0, length, options, 1, &status) != 1) continue;
        int32_t width, height;
        sizeOf(bitmap, &width, &height);
        for (int32_t kind : {CMI_FORMAT_PBM, CMI_FORMAT_PGM, CMI_FORMAT_PPM}) {
            int32_t written = 0;
            void *again = CmiGenerateAndExport(&bitmap, 1, kind, &written, nullptr, 0, &status);
            if (again == nullptr) std::abort();
            HGLOBAL back = nullptr;
            if (CmiImportAndParse(again, &back, 1, kind, 0, written, nullptr, 0, &status) != 1) std::abort();
            int32_t w, h;
            sizeOf(back, &w, &h);
            if (w != width || h != height) std::abort();
            GlobalFree(back);
            CmiReleaseBuffer(again);
        }
        GlobalFree(bitmap);
    }
    return 0;
}
