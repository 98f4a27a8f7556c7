// Data object records and their chains: creation (from a class template or
// derived from a source), reuse of dead records, destruction of an object
// with everything derived from it, and lookup by name and by id.
//
// Top-level objects form the environment's chain; the objects derived from
// an object form that object's child chain.  A destroyed record stays in its
// chain, dead, and is the first one a later creation in that chain reuses.
#include "core/data/object.h"

#include <new>

#include "core/data/codes.h"
#include "core/data/object_attributes.h"
#include "core/data/object_classes.h"
#include "orvo/globalmem.h"

namespace orvo {
namespace {

DataObject *&chainHead(Environment *env, DataObject *source) {
    return source != nullptr ? source->firstChild : env->objects;
}

ObjectChain &chainOf(Environment *env, DataObject *source) {
    return source != nullptr ? source->children : env->topLevel;
}

// Marks a record dead; its chain looks for free records from it on.
void markDead(Environment *env, DataObject *record) {
    record->alive = false;
    ObjectChain &chain = chainOf(env, record->source);
    if (record->chainIndex < chain.scanIndex) {
        chain.scanIndex = record->chainIndex;
        chain.scanFrom = record;
    }
}

// Frees the object's name, repository resources and format record.
int releaseResources(Environment *env, DataObject *object) {
    int result = kOk;
    object->name.clear();
    int32_t repository = object->get32(Attr::repository);
    if (repository == code::kFile) {
        // A work file has no name: closing it deletes it.
        object->workFile.close();
        object->flags &= ~kFlagTmpnam;
        object->fileNameStorage.clear();
        object->put(Attr::fileName, 0);
    } else if (repository == code::kWorkSpace) {
        auto handle = reinterpret_cast<HGLOBAL>(object->get(Attr::workSpaceHandle));
        if (handle != nullptr) {
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
        object->put(Attr::workSpace, 0);
        object->put(Attr::workSpaceHandle, 0);
    }
    if (repository != code::kFile) {
        object->fileNameStorage.clear();
        object->put(Attr::fileName, 0);
    }
    object->format.reset();
    object->put(Attr::fileFormat, 0);
    markInited(object, false);
    return result;
}

int freeChain(Environment *env, DataObject *head) {
    int result = kOk;
    while (head != nullptr) {
        DataObject *next = head->next;
        if (int code = freeChain(env, head->firstChild); code != kOk && result == kOk) result = code;
        if (head->alive) {
            markDead(env, head);
            if (int code = releaseResources(env, head); code != kOk && result == kOk) result = code;
        }
        head = next;
    }
    return result;
}

// A record of the chain under `source` for a new object: its first dead
// record, or a new one appended to it.  Null with the reason recorded.
DataObject *takeRecord(Environment *env, DataObject *source) {
    // Only the records after the chain's scan position can be dead.
    DataObject *&head = chainHead(env, source);
    ObjectChain &chain = chainOf(env, source);
    DataObject *record = chain.scanFrom;
    uint64_t index = chain.scanIndex;
    while (record != nullptr && record->alive) {
        record = record->next;
        ++index;
    }
    if (record != nullptr) {
        chain.scanFrom = record->next;
        chain.scanIndex = index + 1;
        return record;
    }
    record = new (std::nothrow) DataObject;
    if (record == nullptr) {
        reportError(env, kSystemError);
        return nullptr;
    }
    try {
        env->registry.push_back(record);
    } catch (const std::bad_alloc &) {
        delete record;
        reportError(env, kSystemError);
        return nullptr;
    }
    record->id = static_cast<uint32_t>(env->registry.size());
    record->chainIndex = chain.count++;
    (chain.tail != nullptr ? chain.tail->next : head) = record;
    chain.tail = record;
    chain.scanFrom = nullptr;
    chain.scanIndex = chain.count;
    return record;
}

bool searchByName(DataObject *node, const char *name, DataObject **found) {
    for (; node != nullptr; node = node->next) {
        if (node->alive && node->name == name) {
            *found = node;
            return true;
        }
    }
    return false;
}

DataObject *searchTree(DataObject *start, const char *name) {
    DataObject *found = nullptr;
    if (searchByName(start, name, &found)) return found;
    for (DataObject *node = start; node != nullptr; node = node->next) {
        if (DataObject *inChild = searchTree(node->firstChild, name)) return inChild;
    }
    return nullptr;
}

}  // namespace

int checkObject(Environment *env, const DataObject *object) {
    if (int code = checkEnvironment(env)) return code;
    if (object == nullptr || !object->alive || object->id == 0 || object->id > env->registry.size() ||
        env->registry[object->id - 1] != object) {
        return fail(env, kInvalidInstance);
    }
    return kOk;
}

DataObject *createObject(Environment *env, const char *name, const char *clsName,
                         DataObject *source, std::span<const CmiAttribute> list) {
    if (checkEnvironment(env) != kOk) return nullptr;
    ObjectClass cls;
    if (!classFromName(clsName, &cls)) {
        reportError(env, kIncorrectObjectClass);
        return nullptr;
    }
    return createObject(env, name, cls, source, list);
}

DataObject *createObject(Environment *env, const char *name, ObjectClass cls, DataObject *source,
                         std::span<const CmiAttribute> list) {
    if (checkEnvironment(env) != kOk) return nullptr;
    if (static_cast<int>(cls) < 0 || cls >= ObjectClass::count) {
        reportError(env, kIncorrectObjectClass);
        return nullptr;
    }
    if (source != nullptr) {
        if (checkObject(env, source) != kOk) return nullptr;
        if (!derivationAllowed(source->cls, cls)) {
            reportError(env, kMismatchObjectClass);
            return nullptr;
        }
    }
    DataObject *record = takeRecord(env, source);
    if (record == nullptr) return nullptr;
    record->alive = true;
    record->flags = 0;
    record->cls = cls;
    record->source = source;
    record->format.reset();
    record->fileNameStorage.clear();
    record->workFile.close();
    try {
        record->name = name != nullptr ? name : "";
    } catch (const std::bad_alloc &) {
        markDead(env, record);
        reportError(env, kSystemError);
        return nullptr;
    }
    if (source != nullptr) {
        record->attr = source->attr;
        deriveAttributes(env, cls, record->attr);
        if (source->format) {
            if (copyFormatRecord(env, *source->format, &record->format) != kOk) {
                markDead(env, record);
                return nullptr;
            }
            record->put(Attr::fileFormat, source->format->format);
        }
    } else {
        record->attr = classTemplate(env, cls);
    }
    if (applyAttributes(env, record, list) != kOk) {
        markDead(env, record);
        releaseResources(env, record);
        return nullptr;
    }
    return record;
}

int destroyObject(Environment *env, DataObject *object) {
    if (int code = checkObject(env, object)) return code;
    markDead(env, object);
    int result = releaseResources(env, object);
    int children = freeChain(env, object->firstChild);
    return result != kOk ? result : children;
}

int freeObjectTree(Environment *env) {
    int result = freeChain(env, env->objects);
    // Dead records stay linked in their chains for reuse; the registry holds
    // every record ever made, so it frees them all.
    for (DataObject *record : env->registry) delete record;
    env->objects = nullptr;
    env->topLevel = {};
    env->registry.clear();
    return result;
}

DataObject *findObject(Environment *env, DataObject *start, const char *name) {
    if (checkEnvironment(env) != kOk) return nullptr;
    DataObject *found = name != nullptr ? searchTree(start != nullptr ? start : env->objects, name) : nullptr;
    if (found == nullptr) reportError(env, kInvalidInstance);
    return found;
}

DataObject *objectById(Environment *env, uint32_t id) {
    if (id == 0 || id > env->registry.size()) return nullptr;
    DataObject *object = env->registry[id - 1];
    return object->alive ? object : nullptr;
}

}  // namespace orvo
