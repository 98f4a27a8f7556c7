// The format record of a data object: the words of its format's fields
// (format_fields.h), the TIFF strip arrays and rationals, and heap tables.
//
// A record is made when an object's "fileFormat" becomes a format with
// fields, copied when an object is derived, and dropped with the object's
// resources.  Fields are addressed by their attribute names.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/data/environment.h"

namespace orvo {

// The attributes that belong to one file format (BMP resolutions, TIFF
// strips, ...).  Fields are words addressed by name through the format's
// field description; TIFF strip arrays, rationals and heap tables are owned
// here.
struct FormatRecord {
    int32_t format = 0;
    std::vector<intptr_t> words;               // one per field of the description
    std::vector<uint32_t> stripByteCounts;     // TIFF, "stripsPerImage" words
    std::vector<uint32_t> stripOffsets;        // TIFF, "stripsPerImage" words
    std::array<uint32_t, 2> xResolution{};     // TIFF rationals, valid when has*
    std::array<uint32_t, 2> yResolution{};
    bool hasXResolution = false;
    bool hasYResolution = false;
    std::vector<std::vector<uint8_t>> tables;  // heap tables, one per table field
};

// A record for `format` with every field at its initial value; null when
// the format has no fields or memory ran out (hasFormatRecord tells which).
std::unique_ptr<FormatRecord> newFormatRecord(int32_t format);
bool hasFormatRecord(int32_t format);

// A copy of `record` into *copy; 1 (recorded) when memory runs out.
int copyFormatRecord(Environment *env, const FormatRecord &record, std::unique_ptr<FormatRecord> *copy);

// Sets the field called `name` from an attribute value; a name that is not
// a field of the record is ignored.  *resized comes back true when the strip
// count changed, which empties the strip arrays: the caller then applies its
// list again so that the arrays given in it are copied.
int setRecordField(Environment *env, FormatRecord &record, const char *name, intptr_t value, bool *resized);

// The attribute value of the field called `name` (the word, or the address
// of an array, rational or table, 0 when unset); false when `name` is not a
// field of the record.
bool inquireRecordField(FormatRecord &record, const char *name, intptr_t *value);

// The word of a Word or StripCount field, or null.
intptr_t *recordWord(FormatRecord &record, const char *name);
// The bytes of a Table field, or null.
std::vector<uint8_t> *recordTable(FormatRecord &record, const char *name);

}  // namespace orvo
