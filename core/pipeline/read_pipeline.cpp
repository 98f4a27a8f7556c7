// The read pipeline: the header of an image, then its samples, stored as
// they are or through the compression stage, and the pages of a TIFF file
// into the elements of a composite.
#include <algorithm>
#include <vector>

#include "core/codecs/compression.h"
#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/formats/registry.h"
#include "core/formats/tiff_directories.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/file_source.h"

namespace orvo {
namespace {

// Declared ahead because decodeInto selects a TIFF directory through it.
DataObject *pageSelector(Environment *env, DataObject *element, intptr_t page);

// Parses the coded pixels into an intermediate object and decodes them into
// `destination`.  With `page` >= 0 the coded bytes are those of that TIFF
// directory.
int decodeInto(Environment *env, const FileSource &source, DataObject *destination, int32_t format,
               intptr_t page = -1) {
    uint64_t uncompressed = 0;
    // dataSize gives the bytes of the decoded samples; when it cannot, the read stops before
    // anything is made.
    if (!dataSize(env, destination, &uncompressed)) return fail(env, kOutOfRange);
    const int32_t method = destination->get32(Attr::compression);
    const uint64_t declared = static_cast<uint64_t>(std::max<intptr_t>(destination->get(Attr::size), 0));
    // A negative declared size counts as 0; the read is refused when plausibleExpansion rejects
    // that coded size against the sample size for this method, before any object exists.
    if (!plausibleExpansion(method, declared, uncompressed)) return fail(env, kSemanticError);
    // Coded bytes stay in memory when they are smaller than the samples or
    // when the samples themselves are held in memory; otherwise in a file.
    const bool memory = declared < uncompressed || destination->get32(Attr::repository) != code::kFile;
    // Example: 10 KB coded for 1 MB of samples stays in the work space; 2 MB coded for 1 MB of
    // samples, with the destination held in a file, goes to a file.
    const CmiAttribute list[] = {
        {"repository", memory ? code::kWorkSpace : code::kFile},
    };
    DataObject *coded = createObject(env, nullptr, destination->cls, destination, list);
    if (coded == nullptr) return lastError(env);
    int code;
    // For a page, the coded object is element 0 of a one-entry selector naming that directory; the
    // selector is destroyed after the parse whatever its result, the coded object only at the end.
    if (page >= 0) {
        DataObject *selector = pageSelector(env, coded, page);
        code = selector == nullptr ? lastError(env) : parseFrom(env, source, selector, format, code::kParseAll);
        if (selector != nullptr) destroyObject(env, selector);
    } else {
        code = parseFrom(env, source, coded, format, code::kParseAll);
    }
    // Only a successful parse changes the destination, so a failed parse leaves its declared
    // method in place.
    if (code == kOk) {
        // The coded object keeps the method; the destination receives samples.
        std::vector<CmiAttribute> changes = {{"compression", code::kNoCompression}};
        // With the byte-boundary setting, a 1-bit TIFF page is widened to whole bytes: 13 pixels
        // become 16.
        if (format == code::kFormatTIFF && destination->get32(Attr::dataPrecision) == 1 &&
            envAttr(env, EnvAttr::byteBoundary) != 0) {
            changes.push_back({"xDimension", (destination->get(Attr::xDimension) + 7) / 8 * 8});
        }
        code = setAttributes(env, destination, changes);
    }
    if (code == kOk) code = decompressImage(env, coded, destination);
    // The coded object is destroyed in every case; a parse or decode error wins over a failure to
    // destroy it.
    int destroyed = destroyObject(env, coded);
    return code != kOk ? code : destroyed;
}

// A one-entry composite that selects directory `page` for `element`.
DataObject *pageSelector(Environment *env, DataObject *element, intptr_t page) {
    const CmiAttribute list[] = {
        {"entries", 1}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}, {"xMatchPoint", page}};
    DataObject *selector = createObject(env, nullptr, ObjectClass::CompositeIDArray, nullptr, list);
    // compositeSet places the element as entry 0; if that fails the selector is destroyed and null
    // returned, and callers then return lastError.
    if (selector != nullptr && compositeSet(env, element, selector, 0) != kOk) {
        destroyObject(env, selector);
        return nullptr;
    }
    return selector;
}

// Pages of a file (TIFF) into the elements of a composite: headers of all
// pages first, then each page's samples through a selector of its own.
int readPages(Environment *env, const FileSource &source, DataObject *composite, int32_t format) {
    if (int code = parseFrom(env, source, composite, format, code::kParseHeaderOnly)) return code;
    // Element i holds directory first + i: with xMatchPoint 2, elements 0 and 1 are directories 2
    // and 3.
    const intptr_t first = composite->get(Attr::xMatchPoint);
    for (int32_t i = 0; i < composite->get(Attr::xDimension); ++i) {
        DataObject *element;
        if (int code = compositeGet(env, composite, i, &element)) return code;
        if (element == nullptr) return fail(env, kInvalidInstance);
        int code = kOk;
        // Uncompressed pages parse their samples straight into the element; coded ones go through
        // decodeInto with their directory number.
        if (element->get32(Attr::compression) == code::kNoCompression) {
            DataObject *selector = pageSelector(env, element, first + i);
            if (selector == nullptr) return lastError(env);
            code = parseFrom(env, source, selector, format, code::kParseSamplesOnly);
            destroyObject(env, selector);
        } else {
            code = decodeInto(env, source, element, format, first + i);
        }
        // The first failing page ends the read; pages before it keep their samples.
        if (code != kOk) return code;
    }
    return kOk;
}

int readPipeline(Environment *env, const FileSource &source, DataObject *destination, int32_t format) {
    if (int code = checkObject(env, destination)) return code;
    const FormatEntry *entry = findFormat(format);
    // A composite takes the page path only for a format the table marks as paged; the decoded
    // colour space below is then not set.
    if (destination->cls == ObjectClass::CompositeIDArray && entry != nullptr && entry->pages) {
        return readPages(env, source, destination, format);
    }
    if (int code = parseFrom(env, source, destination, format, code::kParseHeaderOnly)) return code;
    // Header first, so that the parsed compression decides between reading samples as stored and
    // decoding them.
    if (destination->get32(Attr::compression) == code::kNoCompression) {
        if (int code = parseFrom(env, source, destination, format, code::kParseSamplesOnly)) return code;
    } else if (int code = decodeInto(env, source, destination, format)) {
        return code;
    }
    // A nonzero decoded colour space from the format table is set on the destination once the
    // samples are in; 0 leaves the parsed one.
    if (entry != nullptr && entry->decodedColourSpace != 0) {
        return setAttribute(env, destination, "colourSpace", entry->decodedColourSpace);
    }
    return kOk;
}

// Directories of the file object made from `list`; 0 with the reason
// recorded.
int32_t countPages(Environment *env, std::span<const CmiAttribute> list) {
    DataObject *file = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    if (file == nullptr) return 0;
    markInited(file, true);
    DataAccess *in;
    int32_t pages = 0;
    if (openAccess(env, file, AccessMode::Read, 0, {}, &in) == kOk) {
        TiffDirectoryChain chain;
        // The page count is the number of directory offsets in the chain; any failure to open or
        // walk it leaves 0.
        if (readTiffDirectoryChain(in, &chain) == kOk) pages = static_cast<int32_t>(chain.offsets.size());
        closeAccess(env, in);
    }
    // The file object is destroyed whether or not counting worked.
    destroyObject(env, file);
    return pages;
}

}  // namespace

int readImageFromMemory(Environment *env, const void *address, uint64_t size, DataObject *destination,
                        int32_t format, std::span<const CmiAttribute> list) {
    if (int code = checkEnvironment(env)) return code;
    if (address == nullptr) return fail(env, kNonPermissibleOption);
    FileSource source;
    source.address = address;
    source.size = size;
    const FormatEntry *entry = findFormat(format);
    // A composite given for a format without pages is read through its element 0 only.
    if (destination != nullptr && destination->cls == ObjectClass::CompositeIDArray &&
        !(entry != nullptr && entry->pages)) {
        DataObject *first;
        if (int code = compositeGet(env, destination, 0, &first)) return code;
        destination = first;
    }
    (void)list;
    return readPipeline(env, source, destination, format);
}

int readImage(Environment *env, const char *fileName, DataObject *destination, int32_t format,
              std::span<const CmiAttribute> list) {
    if (int code = checkEnvironment(env)) return code;
    void *handle;
    const uint8_t *data;
    uint64_t size;
    // loadFile gives the whole file's bytes; they are released after the read whatever its result.
    if (int code = loadFile(env, fileName, &handle, &data, &size)) return code;
    int code = readImageFromMemory(env, data, size, destination, format, list);
    releaseFile(handle);
    return code;
}

int readTiffPageHeaders(Environment *env, const void *address, uint64_t size, DataObject *composite) {
    if (int code = checkEnvironment(env)) return code;
    if (address == nullptr) return fail(env, kNonPermissibleOption);
    // The composite must exist beforehand, as emptyPages makes it; only headers are parsed into
    // its elements.
    if (int code = checkObject(env, composite)) return code;
    if (composite->cls != ObjectClass::CompositeIDArray) return fail(env, kMismatchObjectClass);
    FileSource source;
    source.address = address;
    source.size = size;
    return parseFrom(env, source, composite, code::kFormatTIFF, code::kParseHeaderOnly);
}

int32_t countTiffPagesInMemory(Environment *env, const void *address, uint64_t size) {
    if (checkEnvironment(env) != kOk) return 0;
    // A null address or empty range records a syntax error and counts as 0 pages.
    if (address == nullptr || size == 0) {
        reportError(env, kSyntaxError);
        return 0;
    }
    // The caller's bytes are reached through an object of the application address space
    // repository, without a file.
    const CmiAttribute list[] = {
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(address)},
        {"size", static_cast<intptr_t>(size)},
    };
    return countPages(env, list);
}

int32_t countTiffPages(Environment *env, const char *fileName) {
    if (checkEnvironment(env) != kOk) return 0;
    const CmiAttribute list[] = {
        {"repository", code::kFile},
        {"fileName", reinterpret_cast<intptr_t>(fileName)},
    };
    return countPages(env, list);
}

int emptyPages(Environment *env, int32_t pages, int32_t first, int32_t repository, DataObject **composite) {
    // xMatchPoint holds `first`, the directory the page read starts from; pages of 0 gives a
    // composite with no elements.
    const CmiAttribute compositeList[] = {
        {"entries", pages}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}, {"xMatchPoint", first}};
    *composite = createObject(env, "oComposite", ObjectClass::CompositeIDArray, nullptr, compositeList);
    if (*composite == nullptr) return lastError(env);
    for (int32_t i = 0; i < pages; ++i) {
        const CmiAttribute lutList[] = {{"bDimension", 3}};
        // Each page gets its own three-band LUT and an image in the caller's repository, set into
        // slot i; any failure returns at once.
        DataObject *lut = createObject(env, nullptr, ObjectClass::LookupTable, nullptr, lutList);
        if (lut == nullptr) return lastError(env);
        const CmiAttribute imageList[] = {{"repository", repository}, {"lut", reinterpret_cast<intptr_t>(lut)}};
        DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
        if (image == nullptr) return lastError(env);
        if (int code = compositeSet(env, image, *composite, i)) return code;
    }
    return kOk;
}

}  // namespace orvo
