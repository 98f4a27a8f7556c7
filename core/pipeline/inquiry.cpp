// Inquiries of header values: the headers are parsed without samples, and
// each value the caller asks for is written in the interface's codes into
// the word its list entry points at, one word per image.
#include "core/pipeline/inquiry.h"

#include <algorithm>
#include <cstring>

#include "core/data/codes.h"
#include "core/pipeline/format_codes.h"
#include "orvo/orvocore.h"

namespace orvo {
namespace {

// External colour mode of a parsed image, or -1 when it has none.
int32_t colourMode(int32_t format, const DataObject *image) {
    // The mode comes from the precision and the band count together. For example, PNG with
    // precision 8 and 4 bands answers CMI_MODE_RGB, and with 2 bands it answers
    // CMI_MODE_256_COLOURS.
    const int32_t precision = image->get32(Attr::dataPrecision);
    const int64_t bands = image->get(Attr::bDimension);
    switch (format) {
    case code::kFormatGIF:
        if (precision == 1) return CMI_MODE_BITMAP;
        if (precision >= 2 && precision <= 4) return CMI_MODE_16_COLOURS;
        if (precision >= 5 && precision <= 8) return CMI_MODE_256_COLOURS;
        return -1;
    // SIA answers only bitmaps. Any other precision turns a "colorMode" request into -100 in
    // fillValues.
    case code::kFormatSIA: return precision == 1 ? CMI_MODE_BITMAP : -1;
    case code::kFormatPBM: return CMI_MODE_BITMAP;
    case code::kFormatPGM: return CMI_MODE_GRAYSCALE;
    case code::kFormatPPM: return CMI_MODE_RGB;
    case code::kFormatJPEG:
        if (precision == 8 && bands == 3) return CMI_MODE_RGB;
        if (precision == 8 && bands == 1) return CMI_MODE_GRAYSCALE;
        return -1;
    case code::kFormatPCX:
        if (precision == 1) return CMI_MODE_BITMAP;
        if (precision == 4) return CMI_MODE_16_COLOURS;
        if (precision == 8 && bands == 1) return CMI_MODE_256_COLOURS;
        if (precision == 8 && bands == 3) return CMI_MODE_RGB;
        return -1;
    case code::kFormatPNG:
        if (precision == 8 && (bands == 3 || bands == 4)) return CMI_MODE_RGB;
        if (precision == 1) return CMI_MODE_BITMAP;
        if (precision == 2 || precision == 4) return CMI_MODE_16_COLOURS;
        if (precision == 8 && (bands == 1 || bands == 2)) return CMI_MODE_256_COLOURS;
        return -1;
    // This branch judges every format without its own case. A 16-bit image, or one with 8-bit
    // precision and 2 bands, gives -1.
    default:  // TIFF and BMP
        if (precision == 8 && bands == 3) return CMI_MODE_RGB;
        if (precision == 1) return CMI_MODE_BITMAP;
        if (precision == 4) return CMI_MODE_16_COLOURS;
        if (precision == 8 && bands == 1) return CMI_MODE_256_COLOURS;
        return -1;
    }
}

// Fills the value list for image `index` of a parsed image.  Returns 0 or
// -100 when a value cannot be expressed.
int32_t fillValues(int32_t format, const DataObject *image, CmiAttribute *values, int32_t count, int32_t index) {
    // Entries are handled in list order, and the first value that cannot be expressed stops the
    // loop. Words of earlier entries may already be written when -100 comes back. For
    // "interlaced", PNG answers 1 for any nonzero interlacedImage word, while GIF answers the word
    // itself.
    for (int32_t i = 0; i < count; ++i) {
        const char *name = values[i].name;
        // Each entry's value is the caller's address of an array of int32 words, one per image.
        // The index picks this image's word, so the array must hold as many words as there are
        // images inquired.
        auto *word = reinterpret_cast<int32_t *>(values[i].value);
        // Entries without a name or address are skipped. So are names that no branch matches, and
        // names tied to another format: "predictor" outside TIFF, "interlaced" outside GIF and
        // PNG, and the transparency pair outside GIF. Their words stay as the caller left them.
        if (name == nullptr || word == nullptr) continue;
        word += index;
        if (std::strcmp(name, "compression") == 0) {
            bool answered;
            // When answered is false, the word is left as the caller set it. A value of -1 from a
            // format that does answer refuses the whole inquiry.
            int32_t value = externalCompression(format, image->get32(Attr::compression), &answered);
            if (!answered) continue;
            if (value < 0) return kRefusedArgument;
            *word = value;
        } else if (std::strcmp(name, "xDimension") == 0) {
            *word = image->get32(Attr::xDimension);
        } else if (std::strcmp(name, "yDimension") == 0) {
            *word = image->get32(Attr::yDimension);
        } else if (std::strcmp(name, "colorMode") == 0) {
            int32_t mode = colourMode(format, image);
            if (mode < 0) return kRefusedArgument;
            *word = mode;
        } else if (std::strcmp(name, "photometricInterpretation") == 0) {
            *word = CMI_PHOTOMETRIC_ANSWER;
        } else if (std::strcmp(name, "predictor") == 0 && format == code::kFormatTIFF) {
            *word = image->get32(Attr::eolState);
        } else if (std::strcmp(name, "interlaced") == 0 &&
                   (format == code::kFormatGIF || format == code::kFormatPNG)) {
            *word = formatWord(image, "interlacedImage") != 0 ? (format == code::kFormatPNG ? 1 : static_cast<int32_t>(formatWord(image, "interlacedImage"))) : 0;
        } else if ((std::strcmp(name, "transparency") == 0 || std::strcmp(name, "transparencyPaletteIndex") == 0) &&
                   format == code::kFormatGIF) {
            *word = static_cast<int32_t>(formatWord(image, name));
        }
    }
    return kOk;
}

// All pages are parsed in one pass. The function counts the pages, sizes a composite to n =
// min(imageCount, pages), fills it with empty workspace images, parses headers only, and answers
// page i into word i. For example, imageCount 5 on a 3-page file writes words 0 to 2 and leaves
// words 3 and 4 untouched.
int32_t inquireTiffValues(Environment *env, const ImageSource &source, int32_t imageCount, int32_t firstImage,
                          CmiAttribute *values, int32_t valueCount) {
    // A count of 0 means the count failed, and the reason is already the environment's last error.
    int32_t pages = countSourcePages(env, source);
    if (pages == 0) return lastError(env);
    int32_t n = std::min(imageCount, pages);
    // xMatchPoint carries firstImage, so entry 0 of the composite receives page firstImage rather
    // than page 0.
    const CmiAttribute compositeList[] = {
        {"entries", n}, {"dataType", code::kWord32}, {"repository", code::kWorkSpace}, {"xMatchPoint", firstImage}};
    DataObject *composite = createObject(env, "oComposite", ObjectClass::CompositeIDArray, nullptr, compositeList);
    if (composite == nullptr) return lastError(env);
    // Every slot gets its own empty image before the parse, which then writes the page headers
    // into those images.
    for (int32_t i = 0; i < n; ++i) {
        const CmiAttribute imageList[] = {{"repository", code::kWorkSpace}};
        DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, imageList);
        if (image == nullptr) return lastError(env);
        if (int code = compositeSet(env, image, composite, i)) return code;
    }
    // kParseHeaderOnly reads the directories without samples, so even large pages cost only their
    // headers.
    if (int code = parseSource(env, source, composite, code::kFormatTIFF, code::kParseHeaderOnly)) return code;
    for (int32_t i = 0; i < n; ++i) {
        DataObject *image;
        if (int code = compositeGet(env, composite, i, &image)) return code;
        if (image == nullptr) return fail(env, kInvalidInstance);
        // A nonzero result here is -100. It ends the loop, and the words of later pages stay
        // unwritten.
        if (int32_t code = fillValues(code::kFormatTIFF, image, values, valueCount, i)) return code;
    }
    return kOk;
}

}  // namespace

// TIFF is the only format read page by page. Any other format holds one image, imageCount and
// first are not consulted, and each entry gets word 0.
int inquireImageValues(Environment *env, const ImageSource &source, int32_t format, int32_t imageCount,
                       int32_t first, CmiAttribute *values, int32_t valueCount) {
    if (format == code::kFormatTIFF) return inquireTiffValues(env, source, imageCount, first, values, valueCount);
    // The image is created without an attribute list, because only its header fields are read.
    DataObject *image = createObject(env, "oImage", ObjectClass::GenericImage, nullptr);
    int code = image == nullptr ? lastError(env) : parseSource(env, source, image, format, code::kParseHeaderOnly);
    // fillValues runs only after the parse succeeds. Otherwise the parse code is returned and no
    // word is written.
    return code != kOk ? code : fillValues(format, image, values, valueCount, 0);
}

}  // namespace orvo
