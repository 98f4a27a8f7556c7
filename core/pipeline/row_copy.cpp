// The stored rows of the pages are located in the mapped source and
// written into the new file row by row (PackBits rows decoded and coded
// again); the pages are described as the general path describes them, so
// the file comes out byte for byte the same.
#include "core/pipeline/row_copy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/codecs/compression.h"
#include "core/data/codes.h"
#include "core/formats/tiff.h"
#include "core/pipeline/dispatch.h"

namespace orvo {

bool storedRowsDisabled() {
    const char *value = std::getenv("ORVO_FORCE_DECODE");
    return value != nullptr && std::strcmp(value, "0") != 0;
}

int copyStoredPages(Environment *env, const char *from, const char *to, int32_t pages, const ConvertOptions &c,
                    const WriteOptions &o, bool *done) {
    *done = false;
    const int32_t method = o.compression;
    void *handle;
    const uint8_t *data;
    uint64_t size;
    if (int code = loadFile(env, from, &handle, &data, &size)) return code;
    auto run = [&]() -> int {
        DataObject *composite;
        if (int code = emptyPages(env, pages, c.index, o.repository, &composite)) return code;
        if (int code = readTiffPageHeaders(env, data, size, composite)) return code;
        const int32_t count = static_cast<int32_t>(composite->get(Attr::xDimension));
        std::vector<DataObject *> list(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            if (int code = compositeGet(env, composite, i, &list[i])) return code;
            DataObject *page = list[i];
            if (page == nullptr) return kOk;
            const int32_t stored = page->get32(Attr::compression);
            if (stored != code::kNoCompression && stored != code::kPackBits) return kOk;
            if (stored != code::kNoCompression) {
                // As the decoding would check it.
                uint64_t samples = 0;
                const uint64_t declared = static_cast<uint64_t>(std::max<intptr_t>(page->get(Attr::size), 0));
                if (!dataSize(env, page, &samples) || !plausibleExpansion(method, declared, samples)) return kOk;
            }
        }
        std::vector<TiffStoredRows> rows;
        bool found = false;
        if (int code = locateTiffRows(env, data, size, c.index, count, &rows, &found)) return code;
        if (!found) return kOk;
        for (DataObject *page : list) {
            if (page->get32(Attr::compression) != code::kNoCompression) {
                // What the decoding leaves: the page holds samples.
                if (int code = setAttribute(env, page, "compression", code::kNoCompression)) return code;
            }
            if (int code = adjustPage(env, page, code::kFormatTIFF)) return code;
        }
        for (DataObject *page : list) {
            if (int code = preparePage(env, page, o)) return code;
        }
        const CmiAttribute writeList[] = {{"compression", method}};
        if (method == code::kNoCompression) return generateTiffFromRows(env, composite, to, rows, writeList, done);
        // The coded pages the compression stage would fill.
        const CmiAttribute codedList[] = {
            {"entries", count}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}};
        DataObject *codedPages = createObject(env, nullptr, ObjectClass::CompositeIDArray, nullptr, codedList);
        if (codedPages == nullptr) return lastError(env);
        const CmiAttribute options[] = {
            {"fileFormat", code::kFormatTIFF}, {"repository", code::kFile}, {"compression", method}};
        for (int32_t i = 0; i < count; ++i) {
            DataObject *page = list[i];
            DataObject *coded = createObject(env, nullptr, page->cls, page, options);
            if (coded == nullptr) return lastError(env);
            if (page->get32(Attr::repository) != code::kFile) coded->put(Attr::repository, code::kWorkSpace);
            if (coded->get(Attr::size) <= 0) {
                // Rows stored uncoded: their size stands in for the coded
                // size until the coding gives it.
                uint64_t samples = 0;
                if (!dataSize(env, page, &samples) || samples > UINT32_MAX) return kOk;
                coded->put(Attr::size, static_cast<intptr_t>(samples));
            }
            if (int code = compositeSet(env, coded, codedPages, i)) return code;
        }
        return generateTiffFromRows(env, codedPages, to, rows, writeList, done);
    };
    int code;
    try {
        code = run();
    } catch (const std::bad_alloc &) {
        code = fail(env, kSystemError);
    }
    releaseFile(handle);
    return code;
}

}  // namespace orvo
