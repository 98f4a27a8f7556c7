// Format detection, and the parse and generate dispatch: a file or memory
// image is wrapped in a file object and handed to the reader or writer its
// format's row names (core/formats/registry).  Detection matches the rows'
// signatures, then tries the formats' header parses in the rows' order.
#include "core/pipeline/dispatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/formats/registry.h"
#include "core/pipeline/file_source.h"
#include "orvo/globalmem.h"
#include "platform/file.h"

namespace orvo {
namespace {

// The format whose signature starts `bytes`, or 0.
int32_t formatBySignature(const uint8_t *bytes, size_t length) {
    // Formats are tried in table order, and the first format with any matching signature wins.
    for (const FormatEntry &entry : formatTable()) {
        for (const FormatSignature &signature : entry.signatures) {
            if (signature.matches(bytes, length)) return entry.format;
        }
    }
    return 0;
}

// Returns 0 on every failure, as well as when no format is found. The first kSignatureBytes bytes
// are read through a temporary file object.
int32_t detect(Environment *env, const FileSource &source) {
    if (checkEnvironment(env) != kOk) return 0;
    DataObject *file;
    {
        CmiAttribute list[4];
        // The list has four entries, but only the first three are used, so the probe object
        // carries no fileFormat.
        fileObjectList(source, 0, list);
        file = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, {list, 3});
    }
    if (file == nullptr) return 0;
    markInited(file, true);
    uint8_t bytes[kSignatureBytes] = {};
    size_t length = 0;
    DataAccess *in;
    int code = openAccess(env, file, AccessMode::Read, 0, {}, &in);
    if (code == kOk) {
        // A source shorter than kSignatureBytes reads only what it holds, and the signatures see
        // that shorter length.
        length = static_cast<size_t>(std::min<uint64_t>(in->limit, kSignatureBytes));
        code = readBytes(in, 0, bytes, length);
        closeAccess(env, in);
    }
    destroyObject(env, file);
    if (code != kOk) return 0;
    // A signature match is returned without any header parse.
    if (int32_t format = formatBySignature(bytes, length)) return format;
    // No signature: the first format whose header parses.
    const int32_t savedReporting = envAttr(env, EnvAttr::errorReportingState);
    // Reporting is switched off so that failed trial parses are not reported. The saved state is
    // restored after the loop, including when probe creation breaks it early.
    setEnvAttr(env, EnvAttr::errorReportingState, 0);
    int32_t found = 0;
    for (const FormatEntry &entry : formatTable()) {
        // Only entries marked for trial are parsed; the others can be found by signature alone.
        if (!entry.trial) continue;
        const int32_t format = entry.format;
        DataObject *probe = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
        if (probe == nullptr) break;
        code = parseFrom(env, source, probe, format, code::kParseHeaderOnly);
        destroyObject(env, probe);
        if (code == kOk) {
            found = format;
            // This clears the error that earlier failed trials left in the environment.
            env->lastError = kOk;
            break;
        }
    }
    setEnvAttr(env, EnvAttr::errorReportingState, savedReporting);
    return found;
}

}  // namespace

// Attributes of a file object over `source`.
void fileObjectList(const FileSource &source, int32_t format, CmiAttribute (&list)[4]) {
    if (source.inMemory()) {
        list[0] = {"repository", code::kApplicationAddressSpace};
        list[1] = {"applicationAddressSpace", reinterpret_cast<intptr_t>(source.address)};
        list[2] = {"size", static_cast<intptr_t>(source.size)};
    } else {
        list[0] = {"repository", code::kFile};
        list[1] = {"fileName", reinterpret_cast<intptr_t>(source.fileName)};
        // A file source gives size 0 here; a memory source gives its real length.
        list[2] = {"size", 0};
    }
    list[3] = {"fileFormat", format};
}

int parseFrom(Environment *env, const FileSource &source, DataObject *destination, int32_t format,
              int32_t mode) {
    if (int code = checkObject(env, destination)) return code;
    // Any mode other than these three is refused before the format is looked up.
    if (mode != code::kParseAll && mode != code::kParseHeaderOnly && mode != code::kParseSamplesOnly) {
        return fail(env, kOutOfRange);
    }
    const FormatEntry *entry = findFormat(format);
    if (entry == nullptr || entry->reader == nullptr) return fail(env, kOutOfRange);
    // A memory source must say how long it is: without a length nothing
    // bounds the reads.
    if (source.inMemory() && source.size == 0) return fail(env, kInsufficientSize);
    // fileFormat is set on the destination before the file object is created, and a failure here
    // creates nothing.
    if (int code = setAttribute(env, destination, "fileFormat", format)) return code;
    CmiAttribute list[4];
    fileObjectList(source, format, list);
    // A composite destination gets a generic image file object; any other destination gets a file
    // object of its own class.
    DataObject *file = destination->cls == ObjectClass::CompositeIDArray
                           ? createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list)
                           : createObject(env, nullptr, destination->cls, destination, list);
    if (file == nullptr) return lastError(env);
    int code = entry->reader(env, file, destination, mode, format);
    int destroyed = destroyObject(env, file);
    // The reader's error takes precedence; the destroy result is returned only when the read
    // succeeded.
    return code != kOk ? code : destroyed;
}

int generateTo(Environment *env, DataObject *source, const FileSource &target, int32_t format,
               std::span<const CmiAttribute> list) {
    if (int code = checkObject(env, source)) return code;
    const FormatEntry *entry = findFormat(format);
    if (entry == nullptr || entry->writer == nullptr) return fail(env, kOutOfRange);
    // The format's writer is wrapped in a callback for the general generateTo overload.
    return generateTo(env, source, target, format, list, [&](DataObject *writer, DataObject *object) {
        return entry->writer(env, writer, object, format);
    });
}

// Every pair is scanned, so the last pair with the name wins and later entries override earlier
// ones. Pairs without a name are skipped.
const CmiAttribute *findPair(std::span<const CmiAttribute> list, const char *name) {
    const CmiAttribute *found = nullptr;
    for (const CmiAttribute &pair : list) {
        if (pair.name != nullptr && std::strcmp(pair.name, name) == 0) found = &pair;
    }
    return found;
}

// The outputs are cleared first, so a failed load leaves null handle and data and size 0. On
// success the caller owns the handle and must pass it to releaseFile.
int loadFile(Environment *env, const char *fileName, void **handle, const uint8_t **data, uint64_t *size) {
    *handle = nullptr;
    *data = nullptr;
    *size = 0;
    if (int code = checkEnvironment(env)) return code;
    auto *file = new (std::nothrow) platform::MappedFile;
    if (file == nullptr) return fail(env, kSystemError);
    if (!file->open(fileName)) {
        // errno is read before the delete, so the cleanup cannot alter which error is reported.
        const bool memory = errno == ENOMEM;
        delete file;
        return fail(env, memory ? kSystemError : kFileOpenFailure);
    }
    *handle = file;
    *data = file->data();
    *size = file->size();
    return kOk;
}

void releaseFile(void *handle) { delete static_cast<platform::MappedFile *>(handle); }

int32_t detectFileFormat(Environment *env, const char *fileName) {
    FileSource source;
    source.fileName = fileName;
    return detect(env, source);
}

int32_t detectMemoryFormat(Environment *env, const void *address, uint64_t length) {
    if (checkEnvironment(env) != kOk) return 0;
    if (address == nullptr) {
        reportError(env, kNonPermissibleOption);
        return 0;
    }
    // Memory shorter than kSignatureBytes is refused before detection, unlike a short file.
    if (length < kSignatureBytes) {
        reportError(env, kInsufficientSize);
        return 0;
    }
    FileSource source;
    source.address = address;
    source.size = length;
    return detect(env, source);
}

int parseImage(Environment *env, const char *fileName, DataObject *destination, int32_t format, int32_t mode,
               std::span<const CmiAttribute> list) {
    if (int code = checkEnvironment(env)) return code;
    FileSource source;
    source.fileName = fileName;
    // An address pair makes the source memory. A missing or non-positive size becomes 0, which
    // parseFrom refuses with insufficient size.
    if (const CmiAttribute *address = findPair(list, "applicationAddressSpace")) {
        source.address = reinterpret_cast<const void *>(address->value);
        if (source.address == nullptr) return fail(env, kNonPermissibleOption);
        const CmiAttribute *size = findPair(list, "size");
        source.size = size != nullptr && size->value > 0 ? static_cast<uint64_t>(size->value) : 0;
    }
    return parseFrom(env, source, destination, format, mode);
}

int generateImage(Environment *env, DataObject *source, const char *fileName, int32_t format,
                  std::span<const CmiAttribute> list) {
    if (int code = checkEnvironment(env)) return code;
    FileSource target;
    target.fileName = fileName;
    // An output address needs a positive size as well; either one missing is refused here, before
    // any writer runs.
    if (const CmiAttribute *address = findPair(list, "applicationAddressSpace")) {
        target.address = reinterpret_cast<const void *>(address->value);
        const CmiAttribute *size = findPair(list, "size");
        target.size = size != nullptr && size->value > 0 ? static_cast<uint64_t>(size->value) : 0;
        if (target.address == nullptr || target.size == 0) return fail(env, kNonPermissibleOption);
    }
    return generateTo(env, source, target, format, list);
}

}  // namespace orvo
