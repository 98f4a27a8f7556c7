// Format records: made from their format's field description, fields found
// by name, TIFF strip arrays sized by "stripsPerImage".
#include "core/data/format_record.h"

#include <cstring>
#include <new>

#include "core/data/format_fields.h"
#include "core/data/object.h"

namespace orvo {
namespace {

std::span<const FormatField> fieldsOf(int32_t format) {
    const FormatRecordLayout *layout = formatRecordLayout(format);
    return layout != nullptr ? layout->fields : std::span<const FormatField>{};
}

// Linear search by exact string comparison, returning -1 when the name is absent or null. A record
// whose format has no description gets an empty span from fieldsOf, so every name misses.
int fieldIndex(std::span<const FormatField> fields, const char *name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (std::strcmp(fields[i].name, name) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Index of the table among the record's heap tables.
int tableIndex(std::span<const FormatField> fields, int field) {
    // Counts the Table fields before `field`, which is that table's slot in `tables`. For JPEG,
    // "luminanceACBITS" at index 5 follows five tables and gets slot 5. PNG's
    // "transparencyPaletteIndex" at index 8 is its only Table and gets slot 0.
    int n = 0;
    for (int i = 0; i < field; ++i) n += fields[i].kind == FieldKind::Table;
    return n;
}

// Both arrays get `count` zeros, so earlier strip values are discarded. If either allocation
// fails, both are emptied so that the two never differ in length.
bool resizeStrips(FormatRecord &record, size_t count) {
    try {
        record.stripByteCounts.assign(count, 0);
        record.stripOffsets.assign(count, 0);
    } catch (const std::bad_alloc &) {
        record.stripByteCounts.clear();
        record.stripOffsets.clear();
        return false;
    }
    return true;
}

// Any name other than "stripOffsets" selects stripByteCounts, so this must only be given the name
// of a StripArray field.
std::vector<uint32_t> &stripArray(FormatRecord &record, const char *name) {
    return std::strcmp(name, "stripOffsets") == 0 ? record.stripOffsets : record.stripByteCounts;
}

}  // namespace

// Lets a caller tell newFormatRecord's two null results apart: no fields, or no memory.
bool hasFormatRecord(int32_t format) { return !fieldsOf(format).empty(); }

std::unique_ptr<FormatRecord> newFormatRecord(int32_t format) {
    std::span<const FormatField> fields = fieldsOf(format);
    if (fields.empty()) return nullptr;
    // The nothrow new and the try block turn both out-of-memory cases into a null result instead
    // of an exception.
    auto record = std::unique_ptr<FormatRecord>(new (std::nothrow) FormatRecord);
    if (!record) return nullptr;
    record->format = format;
    try {
        record->words.resize(fields.size());
        size_t tables = 0;
        for (size_t i = 0; i < fields.size(); ++i) {
            // Words start at the description's initial values, e.g. JPEG "scaleDenominator" 1 and
            // PCX "versionNumber" 5. The strip arrays stay empty because "stripsPerImage" starts
            // at 0.
            record->words[i] = fields[i].initial;
            tables += fields[i].kind == FieldKind::Table;
        }
        // One byte vector per Table field, in description order, which is the order tableIndex
        // counts in.
        record->tables.resize(tables);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return record;
}

int copyFormatRecord(Environment *env, const FormatRecord &record, std::unique_ptr<FormatRecord> *copy) {
    // *copy is replaced only on success. The member-wise copy gives the new record its own strip
    // arrays and tables.
    std::unique_ptr<FormatRecord> made(new (std::nothrow) FormatRecord);
    if (!made) return fail(env, kSystemError);
    try {
        *made = record;
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    *copy = std::move(made);
    return kOk;
}

int setRecordField(Environment *env, FormatRecord &record, const char *name, intptr_t value, bool *resized) {
    std::span<const FormatField> fields = fieldsOf(record.format);
    const int field = fieldIndex(fields, name);
    // An unknown name succeeds without change, so a whole attribute list can be passed through any
    // record.
    if (field < 0) return kOk;
    switch (fields[field].kind) {
    case FieldKind::Word:
        record.words[field] = value;
        break;
    case FieldKind::StripCount:
        // Setting the count it already holds keeps the arrays and their contents. A negative count
        // is refused before anything changes.
        if (value != record.words[field]) {
            if (value < 0) return fail(env, kOutOfRange);
            if (!resizeStrips(record, static_cast<size_t>(value))) {
                // After a failed resize the arrays are empty, so the count is set to 0 to match
                // them.
                record.words[field] = 0;
                return fail(env, kSystemError);
            }
            // For example, 4 over 0 gives two arrays of four zeros. *resized is only ever set to
            // true, so the caller must clear it first.
            record.words[field] = value;
            *resized = true;
        }
        break;
    case FieldKind::StripArray: {
        // `value` is the address of the caller's words. Exactly as many words as the strip count
        // are copied from it, so the caller's array must hold at least that many. A null address,
        // zero strips, or the record's own array (as inquireRecordField returns it) are skipped.
        auto *from = reinterpret_cast<const uint32_t *>(value);
        std::vector<uint32_t> &to = stripArray(record, name);
        if (from != nullptr && !to.empty() && from != to.data()) {
            std::memcpy(to.data(), from, to.size() * sizeof(uint32_t));
        }
        break;
    }
    case FieldKind::Rational: {
        // `value` addresses two words, which are stored as given. A null address leaves the
        // rational as it was.
        auto *from = reinterpret_cast<const uint32_t *>(value);
        if (from == nullptr) break;
        // Only the first letter tells the two Rational fields, "xResolution" and "yResolution",
        // apart.
        const bool x = name[0] == 'x';
        (x ? record.xResolution : record.yResolution) = {from[0], from[1]};
        (x ? record.hasXResolution : record.hasYResolution) = true;
        break;
    }
    case FieldKind::Table:
        // Heap tables are set with setFormatTable, which knows their length.
        break;
    }
    return kOk;
}

bool inquireRecordField(FormatRecord &record, const char *name, intptr_t *value) {
    std::span<const FormatField> fields = fieldsOf(record.format);
    const int field = fieldIndex(fields, name);
    if (field < 0) return false;
    switch (fields[field].kind) {
    case FieldKind::Word:
    // Words and the strip count come back as values. Arrays, rationals and tables come back as
    // addresses into the record, which stay valid until it is changed or freed.
    case FieldKind::StripCount: *value = record.words[field]; break;
    case FieldKind::StripArray: *value = reinterpret_cast<intptr_t>(stripArray(record, name).data()); break;
    case FieldKind::Rational: {
        const bool x = name[0] == 'x';
        const bool has = x ? record.hasXResolution : record.hasYResolution;
        *value = has ? reinterpret_cast<intptr_t>((x ? record.xResolution : record.yResolution).data()) : 0;
        break;
    }
    case FieldKind::Table: {
        // An empty table reads as 0, the same as one never set.
        std::vector<uint8_t> &table = record.tables[tableIndex(fields, field)];
        *value = table.empty() ? 0 : reinterpret_cast<intptr_t>(table.data());
        break;
    }
    }
    return true;
}

intptr_t *recordWord(FormatRecord &record, const char *name) {
    std::span<const FormatField> fields = fieldsOf(record.format);
    const int field = fieldIndex(fields, name);
    // A StripCount word written through this pointer does not resize the strip arrays; only
    // setRecordField does that.
    if (field < 0 || (fields[field].kind != FieldKind::Word && fields[field].kind != FieldKind::StripCount)) {
        return nullptr;
    }
    return &record.words[field];
}

std::vector<uint8_t> *recordTable(FormatRecord &record, const char *name) {
    std::span<const FormatField> fields = fieldsOf(record.format);
    const int field = fieldIndex(fields, name);
    if (field < 0 || fields[field].kind != FieldKind::Table) return nullptr;
    return &record.tables[tableIndex(fields, field)];
}

// --- The object side ---------------------------------------------------------

intptr_t *formatField(DataObject *object, const char *name) {
    // Null when there is no object, no record or no name, or when the name is not a Word or
    // StripCount field of the record.
    if (object == nullptr || !object->format || name == nullptr) return nullptr;
    return recordWord(*object->format, name);
}

intptr_t formatWord(const DataObject *object, const char *name) {
    // The pointer is only read here, so the const_cast does not lead to a write.
    intptr_t *word = formatField(const_cast<DataObject *>(object), name);
    // A missing field reads as 0, the same as a field holding 0.
    return word != nullptr ? *word : 0;
}

int setFormatTable(Environment *env, DataObject *object, const char *name, std::span<const uint8_t> bytes) {
    // The object is checked first. An object without a record, or a name that is not a Table
    // field, succeeds unchanged.
    if (int code = checkObject(env, object)) return code;
    if (!object->format) return kOk;
    std::vector<uint8_t> *table = recordTable(*object->format, name);
    if (table == nullptr) return kOk;
    try {
        // The bytes are copied, so the caller keeps its buffer. An empty span empties the table,
        // which then inquires as 0.
        table->assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    return kOk;
}

std::span<const uint8_t> formatTable(const DataObject *object, const char *name) {
    // Empty in every not-found case. Otherwise the span points into the record and lasts until
    // that table is set again or the record is freed.
    if (object == nullptr || !object->format || name == nullptr) return {};
    const std::vector<uint8_t> *table = recordTable(*object->format, name);
    return table != nullptr ? std::span<const uint8_t>(*table) : std::span<const uint8_t>{};
}

}  // namespace orvo
