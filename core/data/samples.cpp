// Sample copies through the access layer.
#include "core/data/samples.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/data/access.h"
#include "core/data/codes.h"

namespace orvo {
namespace {

// Copies samples between data objects, and between objects and caller buffers. copyRows finds, per
// dimension, the overlap of source and destination, shifted by match points when the environment
// aligns them. It then walks that overlap one x-row at a time: it reads through a read access and
// writes through a write access, and moves bits through a most-significant-first staging row with
// copyBits. copySamples validates both objects first. exportSamples and importSamples wrap a
// caller buffer in a temporary view of the object's class and layout, copy through copySamples,
// then destroy the view.
int copyRows(Environment *env, DataObject *source, DataObject *destination) {
    const int32_t type = source->get32(Attr::dataType);
    // Only boolean, nonnegative integer and 32-bit word data are accepted.
    if (type != code::kBoolean && type != code::kNonnegativeInteger && type != code::kWord32) {
        return fail(env, kMismatchDataType);
    }
    const int32_t precision = storagePrecision(env, source);
    const int32_t destinationType = destination->get32(Attr::dataType);
    // A bitmap may be copied into 8-bit samples: set bits become 255.
    const bool widen = type == code::kBoolean && destinationType == code::kNonnegativeInteger &&
                       storagePrecision(env, destination) == 8;
    // Except when widening, data type and storage precision must both match, because rows move as
    // raw bits of that precision.
    if (!widen && (destinationType != type || precision != storagePrecision(env, destination))) {
        return fail(env, kMismatchDataType);
    }
    const Attr dims[5] = {Attr::xDimension, Attr::yDimension, Attr::zDimension, Attr::tDimension, Attr::bDimension};
    const Attr points[5] = {Attr::xMatchPoint, Attr::yMatchPoint, Attr::zMatchPoint, Attr::tMatchPoint,
                            Attr::bMatchPoint};
    const bool aligned = envAttr(env, EnvAttr::matchPointState) == 1;
    int64_t s[5], d[5], n[5], from0[5], to0[5];
    for (int i = 0; i < 5; ++i) {
        // Negative dimensions count as 0, which makes the overlap empty and the call an early
        // success.
        s[i] = std::max<intptr_t>(source->get(dims[i]), 0);
        d[i] = std::max<intptr_t>(destination->get(dims[i]), 0);
    }
    // Lookup tables keep their planes in "bDimension" with one row each.
    if (source->cls == ObjectClass::LookupTable) {
        // A table has one row per plane, so y, z and t collapse to 1 and only x (entries) and b
        // (planes) count.
        s[1] = d[1] = 1;
        s[2] = d[2] = s[3] = d[3] = 1;
    }
    // Source sample p lands on destination sample p + offset; only the
    // overlap is written.
    for (int i = 0; i < 5; ++i) {
        int64_t offset = 0;
        // Lookup tables ignore match points and copy from entry 0 to entry 0.
        if (aligned && source->cls != ObjectClass::LookupTable) {
            offset = static_cast<int64_t>(destination->get(points[i])) - static_cast<int64_t>(source->get(points[i]));
        }
        // Example: source match point 2 and destination match point 5 give offset 3, so the copy
        // starts at source 0 and destination 3. With 10 source and 8 destination samples, n =
        // min(10-0, 8-3) = 5. A negative offset skips -offset source samples instead.
        from0[i] = std::max<int64_t>(0, -offset);
        to0[i] = from0[i] + offset;
        n[i] = std::max<int64_t>(0, std::min(s[i] - from0[i], d[i] - to0[i]));
    }
    // Any dimension without overlap leaves nothing to copy.
    for (int i = 0; i < 5; ++i)
        if (n[i] == 0) return kOk;
    DataAccess *in = nullptr, *out = nullptr;
    if (int code = openAccess(env, source, AccessMode::Read, 1, {}, &in)) return code;
    // The input access is closed when the output cannot be opened.
    if (int code = openAccess(env, destination, AccessMode::Write, 1, {}, &out)) {
        closeAccess(env, in);
        return code;
    }
    std::vector<uint8_t> row;
    try {
        // The staging row holds one byte per sample when widening; otherwise it holds n[0] packed
        // samples as rowLengthFor sizes them, plus one spare byte. An allocation failure closes
        // both accesses.
        row.assign(widen ? static_cast<size_t>(n[0]) : rowLengthFor(n[0], precision) + 1, 0);
    } catch (const std::bad_alloc &) {
        closeAccess(env, in);
        closeAccess(env, out);
        return fail(env, kSystemError);
    }
    // Bits moved per row; precision 4 and n[0] = 7 give 28.
    const uint64_t bits = static_cast<uint64_t>(n[0]) * static_cast<uint64_t>(precision);
    const int32_t sourceOrder = source->get32(Attr::bitOrder);
    int code = kOk;
    for (int64_t b = 0; code == kOk && b < n[4]; ++b) {
        for (int64_t t = 0; code == kOk && t < n[3]; ++t) {
            for (int64_t z = 0; code == kOk && z < n[2]; ++z) {
                for (int64_t y = 0; code == kOk && y < n[1]; ++y) {
                    // Whole rows are addressed from their first sample; the
                    // copy starts inside them.
                    const int64_t from =
                        ((((b + from0[4]) * s[3] + t + from0[3]) * s[2] + z + from0[2]) * s[1] + y + from0[1]) * s[0];
                    // Linear index of the destination row's first sample, nested b, t, z, y like
                    // the source index, but with destination sizes and offsets.
                    const int64_t to =
                        ((((b + to0[4]) * d[3] + t + to0[3]) * d[2] + z + to0[2]) * d[1] + y + to0[1]) * d[0];
                    const uint8_t *src;
                    if ((code = readRow(in, from, &src)) != kOk) break;
                    // Bit offset of the first copied sample from the byte readRow returns: the row
                    // start's bit within its byte, plus from0[0] samples. Example: from = 13,
                    // precision 1 and from0[0] = 2 give 13%8 + 2 = 7.
                    const uint64_t srcBit = static_cast<uint64_t>(from) * precision % 8 +
                                            static_cast<uint64_t>(from0[0]) * static_cast<uint64_t>(precision);
                    if (widen) {
                        for (int64_t x = 0; x < n[0]; ++x) {
                            const uint64_t bit = srcBit + static_cast<uint64_t>(x);
                            const unsigned shift =
                                sourceOrder == code::kLeastSignificantFirst ? bit % 8 : 7 - bit % 8;
                            row[static_cast<size_t>(x)] = ((src[bit / 8] >> shift) & 1u) != 0 ? 255 : 0;
                        }
                        uint8_t *dst;
                        if ((code = writeRow(out, to, &dst)) != kOk) break;
                        // Widened bytes go straight to byte to0[0] of the destination row, one
                        // byte per sample.
                        std::memcpy(dst + to0[0], row.data(), row.size());
                        continue;
                    }
                    // Cleared so the bits past the copied ones stay zero.
                    std::memset(row.data(), 0, row.size());
                    // The source is normalised to most-significant-first from bit 0, so the second
                    // copyBits can place it at any destination bit offset and order.
                    copyBits(row.data(), 0, code::kMostSignificantFirst, src, srcBit, sourceOrder, bits);
                    uint8_t *dst;
                    if ((code = writeRow(out, to, &dst)) != kOk) break;
                    const uint64_t dstBit = static_cast<uint64_t>(to) * precision % 8 +
                                            static_cast<uint64_t>(to0[0]) * static_cast<uint64_t>(precision);
                    copyBits(dst, dstBit, destination->get32(Attr::bitOrder), row.data(), 0, code::kMostSignificantFirst,
                             bits);
                }
            }
        }
    }
    int closedIn = closeAccess(env, in);
    int closedOut = closeAccess(env, out);
    // The copy's own error wins; otherwise the input close's status, then the output close's.
    if (code != kOk) return code;
    return closedIn != kOk ? closedIn : closedOut;
}

}  // namespace

int copySamples(Environment *env, DataObject *source, DataObject *destination) {
    if (int code = checkObject(env, source)) return code;
    if (int code = checkObject(env, destination)) return code;
    return copyRows(env, source, destination);
}

namespace {

// Copies between `object` and a view of `buffer` laid out as `object` with
// `list` applied: into the buffer, or out of it when `intoObject`.
int copyWithBuffer(Environment *env, DataObject *object, const void *buffer, std::span<const CmiAttribute> list,
                   bool intoObject) {
    if (int code = checkObject(env, object)) return code;
    // A null buffer is refused before any view is made.
    if (buffer == nullptr) return fail(env, kNonPermissibleOption);
    // The view takes object's class and attributes with the list applied, and so describes the
    // buffer's layout.
    DataObject *view = createObject(env, nullptr, object->cls, object, list);
    if (view == nullptr) return lastError(env);
    const CmiAttribute where[] = {
        {"repository", code::kApplicationAddressSpace},
        {"applicationAddressSpace", reinterpret_cast<intptr_t>(buffer)},
        {"size", 0},
        {"inited", intoObject ? 1 : 0},  // a buffer read from holds valid samples
    };
    // Points the view's storage at the caller's buffer. The view counts as holding valid samples
    // only when it is the copy's source.
    int code = setAttributes(env, view, where);
    // Importing copies view to object, and exporting copies object to view.
    if (code == kOk) code = intoObject ? copySamples(env, view, object) : copySamples(env, object, view);
    // The view is destroyed whatever the copy returned, and a copy error wins over the destroy
    // status.
    int destroyed = destroyObject(env, view);
    return code != kOk ? code : destroyed;
}

}  // namespace

int exportSamples(Environment *env, DataObject *object, void *buffer, std::span<const CmiAttribute> list) {
    return copyWithBuffer(env, object, buffer, list, false);
}

int importSamples(Environment *env, const void *buffer, DataObject *object, std::span<const CmiAttribute> list) {
    return copyWithBuffer(env, object, buffer, list, true);
}

}  // namespace orvo
