// Drives the Photo CD reader with arbitrary bytes.  The first byte chooses
// what the rest is: 0 an image pack (every level it claims is decoded, the
// top one only when the input is small), 1 an overview file (every
// thumbnail, also halved in one pass into a DIB), 2 an information file, 3 and 4 a residual stream with one or
// three tables over a small 64 x 32 level.  Decoded levels go through the
// DIB conversion and the 16-bit conversion with a rectangle and a format
// taken from the next bytes.
#include <cstddef>
#include <cstdint>

#include "platform/pcd/pcd_deep.h"
#include "platform/pcd/pcd_dib.h"
#include "platform/pcd/pcd_file.h"
#include "platform/pcd/pcd_format.h"
#include "platform/pcd/residuals.h"

using namespace orvo::pcd;

namespace {

void touch(const YccPlanes &planes, const uint8_t *options, size_t optionBytes) {
    volatile uint8_t sum = 0;
    for (uint8_t value : planes.luma) sum = static_cast<uint8_t>(sum + value);
    for (uint8_t value : planes.chroma1) sum = static_cast<uint8_t>(sum + value);
    if (optionBytes < 3 || planes.width > 768) return;
    static const int kFormats[] = {PCD_FORMAT_GREY, PCD_FORMAT_RGB, PCD_FORMAT_PALETTE};
    const PCDrect rect{options[1] % planes.height, options[2] % planes.width, planes.height, planes.width};
    HGLOBAL dib = nullptr;
    if (makeDib(planes, rect, kFormats[options[0] % 3], nullptr, options[0] & 3, &dib) == PCD_OK) {
        const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
        for (size_t i = 0; i < GlobalSize(dib); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
        GlobalUnlock(dib);
        GlobalFree(dib);
    }
    DeepPicture deep;
    makeDeepPicture(planes, rect, options[0] & 1 ? PCD_FORMAT_RGB : PCD_FORMAT_GREY, options[0] & 3, &deep);
    for (uint16_t value : deep.samples) sum = static_cast<uint8_t>(sum + value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (8u << 20)) return 0;
    const std::span<const uint8_t> file(data + 1, size - 1);
    YccPlanes planes;
    switch (data[0]) {
    case 0: {
        ImagePack pack;
        if (pack.open(file) != PCD_OK) break;
        const int top = size < (1u << 20) ? k16Base : kBase;
        for (int level = 0; level <= top; ++level)
            if (pack.decode(level, &planes) == PCD_OK) touch(planes, data + 1, size - 1);
        break;
    }
    case 1: {
        Overview overview;
        if (overview.open(file) != PCD_OK) break;
        static const int kFormats[] = {PCD_FORMAT_GREY, PCD_FORMAT_RGB, PCD_FORMAT_PALETTE};
        for (int image = 1; image <= overview.count(); ++image) {
            if (overview.thumbnail(image, &planes) != PCD_OK || overview.smallThumbnail(image, &planes) != PCD_OK)
                break;
            const uint8_t *stored = nullptr;
            HGLOBAL dib = nullptr;
            if (overview.storedThumbnail(image, &stored) == PCD_OK &&
                makeHalvedDib(stored, kBase16, kFormats[image % 3], nullptr, &dib) == PCD_OK) {
                volatile uint8_t sum = 0;
                const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib));
                for (size_t i = 0; i < GlobalSize(dib); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
                GlobalUnlock(dib);
                GlobalFree(dib);
            }
        }
        break;
    }
    case 2: {
        DiscInformation information;
        readInformation(file, &information);
        break;
    }
    case 3:
    case 4: {
        constexpr int kWidth = 64, kHeight = 32;
        planes.width = kWidth;
        planes.height = kHeight;
        planes.luma.assign(kWidth * kHeight, 128);
        planes.chroma1.assign(kWidth * kHeight / 4, 128);
        planes.chroma2.assign(kWidth * kHeight / 4, 128);
        ResidualStream stream;
        if (applyResiduals(file, 0, data[0] == 3 ? 1 : 3, kWidth, kHeight, &planes, &stream) == PCD_OK)
            touch(planes, data + 1, size - 1);
        break;
    }
    default:
        break;
    }
    return 0;
}
