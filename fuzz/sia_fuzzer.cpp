// Drives the SIA reader with arbitrary files: the header parse, the command
// walk and, for coded rasters, the fax decoder behind it.  The parity of the
// length chooses whether the image is held in memory or in a file.  Every
// decoded byte is touched.
#include <cstddef>
#include <cstdint>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/pipeline/dispatch.h"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (4u << 20)) return 0;
    Environment *env = openEnvironment();
    if (env == nullptr) return 0;
    const CmiAttribute list[] = {{"repository", (size & 1) ? code::kFile : code::kWorkSpace}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    if (image != nullptr && readImageFromMemory(env, data, size, image, code::kFormatSIA, {}) == kOk) {
        DataAccess *in;
        if (openAccess(env, image, AccessMode::Read, 1, {}, &in) == kOk) {
            volatile uint8_t sum = 0;
            const int64_t width = image->get(Attr::xDimension), height = image->get(Attr::yDimension);
            for (int64_t y = 0; y < height; ++y) {
                const uint8_t *row;
                if (readRow(in, y * width, &row) != kOk) break;
                for (int64_t i = 0; i < (width + 7) / 8; ++i) sum = static_cast<uint8_t>(sum + row[i]);
            }
            closeAccess(env, in);
        }
    }
    closeEnvironment(env);
    return 0;
}
