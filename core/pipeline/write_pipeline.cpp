// The write pipeline: an image (every page of a composite) coded by the
// compression stage when its format or the list asks for a coding, then
// framed by its format's writer into a file that replaces its final name
// only when complete.
#include <string>
#include <vector>

#include "core/codecs/compression.h"
#include "core/data/codes.h"
#include "core/formats/registry.h"
#include "core/formats/tiff.h"
#include "core/pipeline/dispatch.h"
#include "core/pipeline/file_source.h"
#include "platform/safe_file.h"

namespace orvo {
namespace {

// Encodes `source` (every page of a composite) into coded objects and
// generates the file from them; the samples of a single page come from
// `samples` when it is given.
int encodeAndGenerate(Environment *env, DataObject *source, const FileSource &target, int32_t format,
                      const std::vector<CmiAttribute> &options, std::span<const CmiAttribute> list,
                      DataObject *samples) {
    auto encode = [&](DataObject *page, DataObject **coded) {
        *coded = createObject(env, nullptr, page->cls, page, options);
        if (*coded == nullptr) return lastError(env);
        // Coded data is held where its samples are: in memory unless the
        // page lives in a file.
        if (page->get32(Attr::repository) != code::kFile) (*coded)->put(Attr::repository, code::kWorkSpace);
        return compressImage(env, page == source && samples != nullptr ? samples : page, *coded);
    };
    if (source->cls != ObjectClass::CompositeIDArray) {
        DataObject *coded = nullptr;
        int code = encode(source, &coded);
        if (code == kOk) code = generateTo(env, coded, target, format, list);
        if (coded != nullptr) destroyObject(env, coded);
        return code;
    }
    const intptr_t pages = source->get(Attr::xDimension);
    const CmiAttribute compositeList[] = {
        {"entries", pages}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}};
    DataObject *codedPages = createObject(env, nullptr, ObjectClass::CompositeIDArray, nullptr, compositeList);
    if (codedPages == nullptr) return lastError(env);
    int code = kOk;
    for (int32_t i = 0; code == kOk && i < pages; ++i) {
        DataObject *page, *coded = nullptr;
        code = compositeGet(env, source, i, &page);
        if (code == kOk && page == nullptr) code = fail(env, kInvalidInstance);
        if (code == kOk) code = encode(page, &coded);
        if (code == kOk) code = compositeSet(env, coded, codedPages, i);
    }
    if (code == kOk) code = generateTo(env, codedPages, target, format, list);
    // The coded pages hang under their source pages; free them (and their
    // work files) now rather than when the environment closes.
    for (int32_t i = 0; i < pages; ++i) {
        DataObject *coded = nullptr;
        if (compositeGet(env, codedPages, i, &coded) == kOk && coded != nullptr) destroyObject(env, coded);
    }
    int destroyed = destroyObject(env, codedPages);
    return code != kOk ? code : destroyed;
}

// Runs `generate` into a file that takes the place of `fileName` only when
// complete (see platform/safe_file.h); a failure leaves `fileName` as it
// was.  A generation that succeeds without making the file (`made` false
// afterwards) leaves `fileName` alone too.
template <class Generate>
int intoFileAtomically(Environment *env, const char *fileName, Generate &&generate, const bool *made = nullptr) {
    platform::ReplacingFile output;
    if (!output.begin(fileName)) return fail(env, kFileOpenFailure);
    FileSource target;
    target.fileName = output.path();
    int code = generate(target);
    if (code != kOk || (made != nullptr && !*made)) return code;
    if (!output.commit()) code = fail(env, kSystemError);
    return code;
}

}  // namespace

int writeImage(Environment *env, DataObject *source, const char *fileName, int32_t format,
               std::span<const CmiAttribute> list, DataObject *samples) {
    if (int code = checkObject(env, source)) return code;
    if (samples != nullptr && source->cls == ObjectClass::CompositeIDArray) return fail(env, kMismatchObjectClass);
    if (source->get32(Attr::compression) != code::kNoCompression) return fail(env, kNonPermissibleOption);
    // A format's coding comes before its writer: a format whose coding is
    // not available ends with the coding's 12 even when its writer is
    // missing too.
    const FormatEntry *entry = findFormat(format);
    if (entry == nullptr) return fail(env, kOutOfRange);
    if (fileName == nullptr || *fileName == '\0') return fail(env, kFileOpenFailure);
    int32_t method = entry->defaultCompression;
    if (const CmiAttribute *pair = findPair(list, "compression")) method = static_cast<int32_t>(pair->value);

    if (samples != nullptr && method == code::kNoCompression) return fail(env, kNonPermissibleOption);
    return intoFileAtomically(env, fileName, [&](const FileSource &target) {
        if (method == code::kNoCompression) return generateTo(env, source, target, format, list);
        static const char *const kEncoderOptions[] = {
            "k", "eolState", "predictor", "quarityFactor", "samplingFactor", "colourSpace",
            "dataPrecision", "restartInterval", "interlacedImage",
        };
        std::vector<CmiAttribute> options = {
            {"fileFormat", format}, {"repository", code::kFile}, {"compression", method}};
        if (entry->codedColourSpace != 0 && source->get(Attr::bDimension) >= 3) {
            options.push_back({"colourSpace", entry->codedColourSpace});
        }
        for (const char *name : kEncoderOptions) {
            if (const CmiAttribute *pair = findPair(list, name)) options.push_back(*pair);
        }
        return encodeAndGenerate(env, source, target, format, options, list, samples);
    });
}

int generateFile(Environment *env, DataObject *source, const char *fileName, int32_t format,
                 std::span<const CmiAttribute> list) {
    if (int code = checkObject(env, source)) return code;
    if (fileName == nullptr || *fileName == '\0') return fail(env, kFileOpenFailure);
    return intoFileAtomically(env, fileName,
                              [&](const FileSource &target) { return generateTo(env, source, target, format, list); });
}

int generateTiffFromRows(Environment *env, DataObject *source, const char *fileName,
                         std::span<const TiffStoredRows> rows, std::span<const CmiAttribute> list, bool *copied) {
    *copied = false;
    if (int code = checkObject(env, source)) return code;
    if (fileName == nullptr || *fileName == '\0') return fail(env, kFileOpenFailure);
    return intoFileAtomically(
        env, fileName,
        [&](const FileSource &target) {
            return generateTo(env, source, target, code::kFormatTIFF, list,
                              [&](DataObject *writer, DataObject *object) {
                                  return writeTiffFromRows(env, writer, object, rows, copied);
                              });
        },
        copied);
}

}  // namespace orvo
