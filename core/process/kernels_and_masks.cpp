// Kernel (ImpulseResponseArray) and mask (MaskArray) objects: their checks,
// their reading into tap lists, and the filling of the find-edges kernels
// and of all-ones masks.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/samples.h"
#include "core/process/filters.h"
#include "core/process/neighbourhood.h"

namespace orvo {
namespace neighbourhood {
namespace {

// Accepts only sizes that are positive, odd and strictly below `limit`. With a limit of 16, 15
// passes, 16 fails as kNotPositiveOdd and 17 fails as kExceedImplementation.
int checkOddDimension(Environment *env, intptr_t size, intptr_t limit) {
    if (size <= 0 || size % 2 == 0) return fail(env, kNotPositiveOdd);
    if (size >= limit) return fail(env, kExceedImplementation);
    return kOk;
}

// Reads `count` elements one at a time and stops at the first failing read. Signed entries take
// the low 16 bits sign-extended; unsigned entries take only the low byte.
int readEntries(Environment *env, DataObject *object, int64_t count, bool isSigned, std::vector<int32_t> *values) {
    DataAccess *access;
    if (int code = openAccess(env, object, AccessMode::Read, 1, {}, &access)) return code;
    int code = kOk;
    values->assign(static_cast<size_t>(count), 0);
    for (int64_t i = 0; i < count && code == kOk; ++i) {
        uint32_t v = 0;
        code = readElement(access, i, &v);
        (*values)[i] = isSigned ? static_cast<int16_t>(v) : static_cast<int32_t>(v & 0xFF);
    }
    // The access is closed even after a failed read, and a read failure is returned in preference
    // to a close failure.
    const int closed = closeAccess(env, access);
    return code != kOk ? code : closed;
}

}  // namespace

int checkKernelObject(Environment *env, DataObject *kernel) {
    if (int code = checkObject(env, kernel)) return code;
    if (kernel->get32(Attr::dataType) != code::kSignedInteger || storagePrecision(env, kernel) != 16) {
        return fail(env, kMismatchDataType);
    }
    // Both dimensions are checked against 16, so a kernel is 1 to 15 wide and high, with odd sizes
    // only.
    if (int code = checkOddDimension(env, kernel->get(Attr::xDimension), 16)) return code;
    return checkOddDimension(env, kernel->get(Attr::yDimension), 16);
}

int readKernel(Environment *env, DataObject *kernel, Kernel *k) {
    if (int code = checkKernelObject(env, kernel)) return code;
    k->width = static_cast<int>(kernel->get(Attr::xDimension));
    k->height = static_cast<int>(kernel->get(Attr::yDimension));
    const intptr_t scale = kernel->get(Attr::scaleFactor);
    // Zero is rejected before the range check. The accepted range is symmetric, from -2147483647
    // to 2147483647, excluding INT32_MIN.
    if (scale == 0) return fail(env, kDivisionByZero);
    if (scale < INT32_MIN + 1 || scale > INT32_MAX) return fail(env, kOutOfRange);
    k->scale = static_cast<int32_t>(scale);
    std::vector<int32_t> entries;
    // The product is taken in 64 bits, and it is at most 15 × 15 = 225 entries.
    if (int code = readEntries(env, kernel, int64_t{k->width} * k->height, true, &entries)) return code;
    Taps &t = k->taps;
    t.halfWidth = k->width / 2;
    t.halfHeight = k->height / 2;
    // Taps are collected row by row, and zero weights are skipped. dy and dx count from the
    // window's top-left corner; halfWidth and halfHeight locate its centre. For a row 2, 0, -2,
    // two taps are kept and magnitude grows by 4.
    for (int y = 0; y < k->height; ++y) {
        for (int x = 0; x < k->width; ++x) {
            const int32_t w = entries[static_cast<size_t>(y) * k->width + x];
            if (w == 0) continue;
            t.dy.push_back(y);
            t.dx.push_back(x);
            t.weight.push_back(w);
            t.magnitude += std::abs(w);
        }
    }
    return kOk;
}

int checkMaskObject(Environment *env, DataObject *mask) {
    if (int code = checkObject(env, mask)) return code;
    if (mask->get32(Attr::dataType) != code::kNonnegativeInteger || storagePrecision(env, mask) != 8) {
        return fail(env, kMismatchDataType);
    }
    const intptr_t side = mask->get(Attr::xDimension);
    // A mask that is not square is reported as kNotPositiveOdd, and its side must be odd and at
    // most 255.
    if (side != mask->get(Attr::yDimension)) return fail(env, kNotPositiveOdd);
    return checkOddDimension(env, side, 256);
}

int readMask(Environment *env, DataObject *mask, Mask *m) {
    if (int code = checkMaskObject(env, mask)) return code;
    m->side = static_cast<int>(mask->get(Attr::xDimension));
    // The mask's scale factor is copied as it is, with no zero or range check.
    m->scale = mask->get(Attr::scaleFactor);
    std::vector<int32_t> entries;
    if (int code = readEntries(env, mask, int64_t{m->side} * m->side, false, &entries)) return code;
    Taps &t = m->taps;
    t.halfWidth = t.halfHeight = m->side / 2;
    for (int y = 0; y < m->side; ++y) {
        for (int x = 0; x < m->side; ++x) {
            // Any non-zero byte sets a tap of weight 1, so an all-ones 3 × 3 mask gives 9 entries.
            if (entries[static_cast<size_t>(y) * m->side + x] == 0) continue;
            t.dy.push_back(y);
            t.dx.push_back(x);
            t.weight.push_back(1);
        }
    }
    m->entries = t.size();
    return kOk;
}

}  // namespace neighbourhood

using namespace neighbourhood;

int fillKernel(Environment *env, DataObject *kernel, int32_t code) {
    if (int check = checkEnvironment(env)) return check;
    if (int check = checkKernelObject(env, kernel)) return check;
    // For any other code, the object is checked but nothing is written, and the call still returns
    // kOk.
    if (code != kKernelHorizontalEdges && code != kKernelVerticalEdges) return kOk;
    const int64_t width = kernel->get(Attr::xDimension), height = kernel->get(Attr::yDimension);
    const bool horizontal = code == kKernelHorizontalEdges;
    DataAccess *access;
    if (int check = openAccess(env, kernel, AccessMode::Write, 1, {}, &access)) return check;
    int result = kOk;
    for (int64_t y = 0; y < height && result == kOk; ++y) {
        for (int64_t x = 0; x < width && result == kOk; ++x) {
            // For a horizontal kernel of width 3, x = 0, 1, 2 gives along = -1, 0, 1 and weights
            // 2, 0, -2. For a vertical kernel of height 3, the weights from top to bottom are -2,
            // 0, 2.
            const int64_t along = horizontal ? x - width / 2 : y - height / 2;
            // Horizontal: 2 left of the centre, -2 right; vertical: -2
            // above, 2 below.
            int32_t v = along == 0 ? 0 : (along < 0 ? 2 : -2);
            if (!horizontal) v = -v;
            // The signed weight is stored as its 16-bit two's-complement pattern.
            result = writeElement(access, y * width + x, static_cast<uint16_t>(static_cast<int16_t>(v)));
        }
    }
    const int closed = closeAccess(env, access);
    if (result != kOk || closed != kOk) return result != kOk ? result : closed;
    // The scale factor is set only after every write and the close have succeeded. It equals the
    // sum of the positive weights: for a 3 × 3 horizontal kernel, 3 × (3 - 1) = 6.
    kernel->put(Attr::scaleFactor, horizontal ? height * (width - 1) : (height - 1) * width);
    return kOk;
}

int fillMask(Environment *env, DataObject *mask) {
    if (int code = checkEnvironment(env)) return code;
    if (int code = checkMaskObject(env, mask)) return code;
    const int64_t side = mask->get(Attr::xDimension);
    try {
        // The side is at most 255, so the buffer holds at most 65025 bytes. A failed allocation is
        // caught below and reported as kSystemError.
        const std::vector<uint8_t> ones(static_cast<size_t>(side * side), 1);
        DataAccess *access;
        if (int code = openAccess(env, mask, AccessMode::Write, 1, {}, &access)) return code;
        const int written = writeBytes(access, 0, ones.data(), ones.size());
        const int closed = closeAccess(env, access);
        if (written != kOk || closed != kOk) return written != kOk ? written : closed;
    } catch (const std::bad_alloc &) {
        return fail(env, kSystemError);
    }
    // The scale factor equals the number of set entries, for example 25 for a side of 5.
    mask->put(Attr::scaleFactor, side * side);
    return kOk;
}

}  // namespace orvo
