// Composites and tuples: objects whose body is a row of 32-bit words.  A
// composite's words are the ids of its elements (0 for none), so that an
// element destroyed since reads back as null rather than as a dangling
// record.
#include <cstdint>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/object.h"

namespace orvo {

// Clears `*element` first, so every failure leaves the caller holding null. The id read from the
// body is resolved through objectById on each call, because the composite stores ids rather than
// addresses.
int compositeGet(Environment *env, DataObject *composite, int32_t index, DataObject **element) {
    *element = nullptr;
    if (int code = checkObject(env, composite)) return code;
    // Valid indexes run from 0 to xDimension - 1. With xDimension 3, index 2 passes and index 3
    // gives 4 > 3. Widening to intptr_t before adding 1 keeps the sum from overflowing at the
    // largest int32_t.
    if (index < 0 || static_cast<intptr_t>(index) + 1 > composite->get(Attr::xDimension)) {
        return fail(env, kOutOfRange);
    }
    if (composite->get32(Attr::dataType) != code::kWord32) return fail(env, kMismatchDataType);
    uint32_t id = 0;
    if (int code = readElementWord(env, composite, index, &id)) return code;
    *element = objectById(env, id);
    return kOk;
}

int compositeSet(Environment *env, DataObject *element, DataObject *composite, int32_t index) {
    if (int code = checkObject(env, composite)) return code;
    if (index < 0 || static_cast<intptr_t>(index) + 1 > composite->get(Attr::xDimension)) {
        return fail(env, kOutOfRange);
    }
    if (composite->get32(Attr::dataType) != code::kWord32) return fail(env, kMismatchDataType);
    // A null element is stored as 0. Ids are registry index + 1, so 0 never names a record.
    return writeElementWord(env, composite, index, element != nullptr ? element->id : 0);
}

// Accepts 1 to 5 values and builds a work-space tuple of 32-bit words. If any word fails to write,
// the half-filled tuple is destroyed and null is returned, so no partial tuple stays in the
// environment.
DataObject *makeTuple(Environment *env, std::span<const int32_t> values) {
    if (values.empty() || values.size() > 5) {
        reportError(env, kOutOfRange);
        return nullptr;
    }
    const CmiAttribute list[] = {
        {"entries", static_cast<intptr_t>(values.size())},
        {"dataType", code::kWord32},
        {"repository", code::kWorkSpace},
    };
    DataObject *tuple = createObject(env, nullptr, ObjectClass::Tuple, nullptr, list);
    if (tuple == nullptr) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        if (writeElementWord(env, tuple, static_cast<int64_t>(i), static_cast<uint32_t>(values[i])) != kOk) {
            destroyObject(env, tuple);
            return nullptr;
        }
    }
    return tuple;
}

int readTuple(Environment *env, DataObject *tuple, std::span<int32_t> values) {
    if (int code = checkObject(env, tuple)) return code;
    if (tuple->get32(Attr::dataType) != code::kWord32) return fail(env, kMismatchDataType);
    // Reading fewer values than the tuple holds is allowed; asking for more is out of range. Each
    // word converts back through int32_t, so -1 stored as 0xFFFFFFFF reads back as -1.
    if (static_cast<intptr_t>(values.size()) > tuple->get(Attr::xDimension)) return fail(env, kOutOfRange);
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t word = 0;
        if (int code = readElementWord(env, tuple, static_cast<int64_t>(i), &word)) return code;
        values[i] = static_cast<int32_t>(word);
    }
    return kOk;
}

}  // namespace orvo
