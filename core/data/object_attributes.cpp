// Attribute names and the setting and inquiring of attributes: the 39
// generic words by name (aliases included), the "inited" and "tmpnam"
// flags, and the fields of the object's format record.
#include "core/data/object_attributes.h"

#include <cstring>
#include <new>

#include "core/data/format_record.h"

namespace orvo {
namespace {

// Pairs a name with the attribute word it addresses, so that several names (aliases) can share one
// slot.
struct AttributeName {
    const char *name;
    Attr attr;
};

// Every attribute name with the word it addresses; the aliases answer the
// same word as the name before them.
constexpr AttributeName kAttributeNames[] = {
    {"applicationAddressSpace", Attr::applicationAddressSpace},
    {"bitOrder", Attr::bitOrder},
    {"byteOrder", Attr::byteOrder},
    {"colourSpace", Attr::colourSpace},
    {"compression", Attr::compression},
    {"compressionMethod", Attr::compression},
    {"k", Attr::k},
    {"eolState", Attr::eolState},
    {"predictor", Attr::eolState},
    {"dataPrecision", Attr::dataPrecision},
    {"dataType", Attr::dataType},
    {"fileFormat", Attr::fileFormat},
    {"fileName", Attr::fileName},
    {"jIndexAssignment", Attr::jIndexAssignment},
    {"kIndexAssignment", Attr::kIndexAssignment},
    {"lIndexAssignment", Attr::lIndexAssignment},
    {"mIndexAssignment", Attr::mIndexAssignment},
    {"nIndexAssignment", Attr::nIndexAssignment},
    {"repository", Attr::repository},
    {"lut", Attr::lut},
    {"roi", Attr::roi},
    {"samplingFactor", Attr::samplingFactor},
    {"scaleFactor", Attr::scaleFactor},
    {"quarityFactor", Attr::scaleFactor},
    {"size", Attr::size},
    {"xDimension", Attr::xDimension},
    {"entries", Attr::xDimension},
    {"yDimension", Attr::yDimension},
    {"zDimension", Attr::zDimension},
    {"tDimension", Attr::tDimension},
    {"bDimension", Attr::bDimension},
    {"xMatchPoint", Attr::xMatchPoint},
    {"yMatchPoint", Attr::yMatchPoint},
    {"zMatchPoint", Attr::zMatchPoint},
    {"tMatchPoint", Attr::tMatchPoint},
    {"bMatchPoint", Attr::bMatchPoint},
    {"workSpace", Attr::workSpace},
    {"applAddressSpaceHandle", Attr::applAddressSpaceHandle},
    {"workSpaceHandle", Attr::workSpaceHandle},
    {"pixelInterpretation", Attr::pixelInterpretation},
    {"widthByteBoundary", Attr::widthByteBoundary},
    {"compressionLevel", Attr::compressionLevel},
    {"filter", Attr::filter},
};

}  // namespace

// Scans the whole table with an exact, case-sensitive strcmp and returns the first match, so an
// alias answers the same slot as its main name. A null name and any name not in the table,
// including "inited" and "tmpnam", give -1.
int attributeIndex(const char *name) {
    if (name == nullptr) return -1;
    for (const AttributeName &n : kAttributeNames) {
        if (std::strcmp(n.name, name) == 0) return static_cast<int>(n.attr);
    }
    return -1;
}

int applyAttributes(Environment *env, DataObject *object, std::span<const CmiAttribute> list) {
    for (const CmiAttribute &pair : list) {
        // Pairs with a null name are skipped without an error.
        if (pair.name == nullptr) continue;
        int index = attributeIndex(pair.name);
        // Names that are not generic attributes are tried in turn: the "inited" flag, then
        // "tmpnam", then a field of the format record.
        if (index < 0) {
            if (std::strcmp(pair.name, "inited") == 0) {
                markInited(object, pair.value != 0);
                continue;
            }
            // "tmpnam" is accepted but ignored here, so the list cannot change that flag.
            if (std::strcmp(pair.name, "tmpnam") == 0) continue;
            // Without a format record, an unknown name is dropped silently and is not an error.
            if (object->format == nullptr) continue;
            bool resized = false;
            // A nonzero code from the record stops the list at once, and pairs already applied
            // keep their effect.
            if (int code = setRecordField(env, *object->format, pair.name, pair.value, &resized)) return code;
            // The repeated pass starts again at the first pair, so every earlier pair is applied a
            // second time.
            if (resized) return applyAttributes(env, object, list);
            continue;
        }
        Attr attr = static_cast<Attr>(index);
        switch (attr) {
        // Only the first non-empty name is taken: once the word is nonzero, later "fileName"
        // pairs, null names and empty names leave it as it is.
        case Attr::fileName: {
            const char *name = reinterpret_cast<const char *>(pair.value);
            if (object->get(Attr::fileName) == 0 && name != nullptr && *name != '\0') {
                // Copying the caller's string can throw; that is reported as a system error, with
                // the word still 0.
                try {
                    object->fileNameStorage = name;
                } catch (const std::bad_alloc &) {
                    return fail(env, kSystemError);
                }
                // The word points into fileNameStorage, so that string must not be reassigned
                // while the word still refers to it.
                object->put(Attr::fileName, reinterpret_cast<intptr_t>(object->fileNameStorage.c_str()));
            }
            break;
        }
        case Attr::fileFormat:
            // When the value equals the stored format, the pair does nothing, so on the repeated
            // pass this pair falls through to break.
            if (pair.value != object->get(Attr::fileFormat)) {
                const auto format = static_cast<int32_t>(pair.value);
                // The old record goes first, dropping every field set through it. For a format
                // without a record, `format` stays null and its field names are later skipped at
                // the format-record check.
                object->format.reset();
                object->put(Attr::fileFormat, pair.value);
                if (hasFormatRecord(format)) {
                    object->format = newFormatRecord(format);
                    if (!object->format) return fail(env, kSystemError);
                }
                // Repeats the list so that format fields named before this pair reach the new
                // record.
                return applyAttributes(env, object, list);
            }
            break;
        // A data type also sets the precision the environment gives for it. A negative precision
        // means none is known, and dataPrecision is then kept. The inited flag is cleared even
        // when the type does not change.
        case Attr::dataType: {
            object->put(attr, pair.value);
            int32_t precision = precisionForDataType(env, static_cast<int32_t>(pair.value));
            if (precision >= 0) object->put(Attr::dataPrecision, precision);
            markInited(object, false);
            break;
        }
        // These words change the layout of the samples, so inited is cleared only when the value
        // actually changes. Setting the same size again keeps the samples valid.
        case Attr::xDimension:
        case Attr::yDimension:
        case Attr::zDimension:
        case Attr::tDimension:
        case Attr::bDimension:
        case Attr::dataPrecision:
        case Attr::compression:
            if (object->get(attr) != pair.value) markInited(object, false);
            object->put(attr, pair.value);
            break;
        // All other words are stored as given, with no check of range or meaning.
        default:
            object->put(attr, pair.value);
            break;
        }
    }
    return kOk;
}

// The object must be alive in `env` before any pair is applied. When it is not, nothing changes.
int setAttributes(Environment *env, DataObject *object, std::span<const CmiAttribute> list) {
    if (int code = checkObject(env, object)) return code;
    return applyAttributes(env, object, list);
}

// Wraps one pair in a span of one element, so it follows every rule of the list form.
int setAttribute(Environment *env, DataObject *object, const char *name, intptr_t value) {
    CmiAttribute pair{name, value};
    return setAttributes(env, object, {&pair, 1});
}

int inquireAttributes(Environment *env, DataObject *object, std::span<const CmiAttribute> list) {
    if (int code = checkObject(env, object)) return code;
    for (const CmiAttribute &pair : list) {
        // Each pair's value is the address of the caller's word. Pairs with a null name or a null
        // address are skipped.
        auto *target = reinterpret_cast<intptr_t *>(pair.value);
        if (pair.name == nullptr || target == nullptr) continue;
        int index = attributeIndex(pair.name);
        if (index >= 0) {
            *target = object->attr[index];
        } else if (std::strcmp(pair.name, "inited") == 0) {
            *target = (object->flags & kFlagInited) ? 1 : 0;
        } else if (std::strcmp(pair.name, "tmpnam") == 0) {
            *target = (object->flags & kFlagTmpnam) ? 1 : 0;
        } else if (object->format != nullptr) {
            // The caller's word is written only when the record reports the field, so unknown
            // fields leave it untouched.
            intptr_t value;
            if (inquireRecordField(*object->format, pair.name, &value)) *target = value;
        }
    }
    return kOk;
}

// The local word starts at 0, and the return code is ignored. A dead object, an unknown name or a
// field the record lacks therefore all answer 0, the same as a stored 0.
intptr_t inquireAttribute(Environment *env, DataObject *object, const char *name) {
    intptr_t value = 0;
    CmiAttribute pair{name, reinterpret_cast<intptr_t>(&value)};
    inquireAttributes(env, object, {&pair, 1});
    return value;
}

}  // namespace orvo
