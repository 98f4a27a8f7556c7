// Where the bytes of an image file are, and the calls of a format's reader
// and writer over them: what the read and write pipelines share with the
// parse and generate dispatch (dispatch.cpp).
#pragma once

#include <cstdint>
#include <span>

#include "core/data/codes.h"
#include "core/data/object.h"
#include "core/formats/registry.h"

namespace orvo {

// Where the bytes of a file being parsed or generated are: a named file, or
// a block of memory of `size` bytes.
struct FileSource {
    const char *fileName = nullptr;
    const void *address = nullptr;
    uint64_t size = 0;
    bool inMemory() const { return address != nullptr; }
};

// Attributes of a file object over `source`.
void fileObjectList(const FileSource &source, int32_t format, CmiAttribute (&list)[4]);

// Hands a file object over `source` and `destination` to the reader of
// `format`; 18 for a format without a reader or a mode that is none of 0,
// 171 and 172.
int parseFrom(Environment *env, const FileSource &source, DataObject *destination, int32_t format, int32_t mode);

// Hands `source` and a target object over `target` to the writer of
// `format`; 18 for a format without a writer.
int generateTo(Environment *env, DataObject *source, const FileSource &target, int32_t format,
               std::span<const CmiAttribute> list);

// The last pair of `list` called `name`, or null.
const CmiAttribute *findPair(std::span<const CmiAttribute> list, const char *name);

// The same with `write(writer, object)` in place of the format's writer.
template <class Write>
int generateTo(Environment *env, DataObject *source, const FileSource &target, int32_t format,
               std::span<const CmiAttribute> list, Write &&write) {
    if (int code = checkObject(env, source)) return code;
    DataObject *writer = source;  // what the format writer is handed
    if (source->cls == ObjectClass::CompositeIDArray) {
        // Multi-page output is the writer's of a format of pages (TIFF);
        // other formats take the first page.  The target object takes its
        // attributes from the first page.
        DataObject *first;
        if (int code = compositeGet(env, source, 0, &first)) return code;
        if (first == nullptr) return fail(env, kInvalidInstance);
        source = first;
        const FormatEntry *entry = findFormat(format);
        if (entry == nullptr || !entry->pages) writer = first;
    }
    CmiAttribute where[4];
    fileObjectList(target, format, where);
    DataObject *object = createObject(env, nullptr, source->cls, source, list);
    if (object == nullptr) return lastError(env);
    int code = setAttributes(env, object, where);
    // Format attributes of the list (PNG "interlacedImage", ...) land in the
    // target's format record, which `where` may only now have made.
    if (code == kOk) code = setAttributes(env, object, list);
    if (code == kOk) code = setAttributes(env, object, where);
    if (code == kOk) code = write(writer, object);
    int destroyed = destroyObject(env, object);
    return code != kOk ? code : destroyed;
}

}  // namespace orvo
