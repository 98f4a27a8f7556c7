// The class templates, derivation rules and element counts of data objects.
//
// Each row of kClasses is what an object of its class holds when made
// without a source; a precision of 0 in a row means the environment's
// precision for the row's data type ("nonnegativeIntegerPrecision" for 153,
// "realArithmeticPrecision" for 161).
#include "core/data/object_classes.h"

#include <cstring>

#include "core/data/codes.h"

namespace orvo {
namespace {

// A precision of 0 is used as a marker. No class can fix a stored precision of 0, because such a
// row reads the environment's precision instead.
constexpr int32_t kEnvironmentPrecision = 0;

struct ClassTemplate {
    ObjectClass cls;
    const char *name;
    int32_t dataType;
    // Any other value is copied into dataPrecision as it is.
    int32_t dataPrecision;  // kEnvironmentPrecision: the environment's for dataType
    int32_t repository;
    int32_t x, y;
    int32_t scaleFactor;
    bool image;     // index assignments of images
    bool sampling;  // "samplingFactor" 239
};

// The rows must stay in ObjectClass order, because classTemplate indexes the table by the enum
// value.
constexpr ClassTemplate kClasses[] = {
    {ObjectClass::ColourImage, "ColourImage", 153, 8, 83, 1, 1, 1, true, true},
    {ObjectClass::GenericImage, "GenericImage", 153, 8, 83, 1, 1, 1, true, true},
    {ObjectClass::MonochromeImage, "MonochromeImage", 153, 8, 83, 1, 1, 1, true, true},
    {ObjectClass::ROI, "ROI", 153, 8, 83, 1, 1, 1, false, true},
    {ObjectClass::Histogram, "Histogram", 175, 32, 223, 256, 1, 1, false, false},
    {ObjectClass::LookupTable, "LookupTable", 153, 8, 223, 256, 1, 1, false, false},
    {ObjectClass::Matrix, "Matrix", 161, 32, 223, 3, 3, 1, false, false},
    // The 4 x 4 pattern matrix of the ordered dither, in sixteenths.
    {ObjectClass::DitherArray, "DitherArray", 153, kEnvironmentPrecision, 223, 4, 4, 16, false, false},
    {ObjectClass::ImpulseResponseArray, "ImpulseResponseArray", 174, 16, 223, 3, 3, 1, false, false},
    {ObjectClass::MaskArray, "MaskArray", 153, kEnvironmentPrecision, 223, 3, 3, 1, false, false},
    {ObjectClass::PowerSpectrumArray, "PowerSpectrumArray", 35, 64, 83, 1, 1, 1, false, false},
    {ObjectClass::TransferFunctionArray, "TransferFunctionArray", 35, 64, 83, 1, 1, 1, false, false},
    {ObjectClass::WindowFunctionArray, "WindowFunctionArray", 161, kEnvironmentPrecision, 83, 1, 1, 1, false,
     false},
    {ObjectClass::Tuple, "Tuple", 161, 32, 223, 1, 1, 1, false, false},
    {ObjectClass::CompositeIDArray, "CompositeIDArray", 175, 32, 223, 1, 1, 1, false, false},
};
// Both checks run at compile time. A class added to the enum without a row in the same position
// fails the build, which keeps kClasses[cls] correct.
static_assert(std::size(kClasses) == static_cast<size_t>(ObjectClass::count));
static_assert([] {
    for (size_t i = 0; i < std::size(kClasses); ++i) {
        if (static_cast<size_t>(kClasses[i].cls) != i) return false;
    }
    return true;
}(), "kClasses is indexed by ObjectClass");

void put(std::array<intptr_t, kAttrCount> &attr, Attr which, intptr_t value) {
    attr[static_cast<int>(which)] = value;
}

// Resolves the precision through the environment. dataPrecision receives whatever
// precisionForDataType returns for `type`.
void setTypeAndPrecision(const Environment *env, std::array<intptr_t, kAttrCount> &attr, int32_t type) {
    put(attr, Attr::dataType, type);
    put(attr, Attr::dataPrecision, precisionForDataType(env, type));
}

}  // namespace

// Starts from all zeros, so every word not set here is 0: fileName, lut, roi, the address spaces,
// the workspaces and their handles. For example, DitherArray comes out as a 4 x 4 array with scale
// factor 16 and the environment's precision for type 153.
std::array<intptr_t, kAttrCount> classTemplate(const Environment *env, ObjectClass cls) {
    const ClassTemplate &t = kClasses[static_cast<int>(cls)];
    std::array<intptr_t, kAttrCount> a{};
    put(a, Attr::bitOrder, code::kMostSignificantFirst);
    put(a, Attr::byteOrder, code::kMostSignificantFirst);
    put(a, Attr::k, 2);
    put(a, Attr::scaleFactor, t.scaleFactor);
    put(a, Attr::zDimension, 1);
    put(a, Attr::tDimension, 1);
    put(a, Attr::bDimension, 1);
    put(a, Attr::pixelInterpretation, code::kMinIsWhite);
    put(a, Attr::compressionLevel, 6);
    if (t.dataPrecision == kEnvironmentPrecision) {
        setTypeAndPrecision(env, a, t.dataType);
    } else {
        put(a, Attr::dataType, t.dataType);
        put(a, Attr::dataPrecision, t.dataPrecision);
    }
    put(a, Attr::repository, t.repository);
    put(a, Attr::xDimension, t.x);
    put(a, Attr::yDimension, t.y);
    // Only the three image classes get index assignments; all other classes keep 0 there.
    if (t.image) {
        put(a, Attr::jIndexAssignment, 226);
        put(a, Attr::kIndexAssignment, 227);
        put(a, Attr::lIndexAssignment, 228);
        put(a, Attr::mIndexAssignment, 201);
        put(a, Attr::nIndexAssignment, 14);
    }
    // The image classes and ROI get a sampling factor; every other class leaves it 0.
    if (t.sampling) put(a, Attr::samplingFactor, code::kSampling422);
    return a;
}

// Allows a class to be derived from itself, any image from any image, and ROI, PowerSpectrumArray,
// TransferFunctionArray or WindowFunctionArray from an image. Everything else is refused; for
// example, a Matrix from an image or an image from an ROI.
bool derivationAllowed(ObjectClass from, ObjectClass to) {
    if (from == to) return true;
    if (isImageClass(from) && isImageClass(to)) return true;
    return isImageClass(from) &&
           (to == ObjectClass::ROI || to == ObjectClass::PowerSpectrumArray ||
            to == ObjectClass::TransferFunctionArray || to == ObjectClass::WindowFunctionArray);
}

void deriveAttributes(const Environment *env, ObjectClass cls, std::array<intptr_t, kAttrCount> &attr) {
    // The lut, roi and applAddressSpaceHandle words are not reset here, so they stay as copied
    // from the source.
    put(attr, Attr::applicationAddressSpace, 0);
    put(attr, Attr::fileFormat, 0);
    put(attr, Attr::fileName, 0);
    put(attr, Attr::workSpace, 0);
    put(attr, Attr::workSpaceHandle, 0);
    // A GenericImage keeps every dimension of its source. A ColourImage keeps the source's
    // bDimension, while a MonochromeImage forces it to 1.
    switch (cls) {
    case ObjectClass::ColourImage:
        put(attr, Attr::zDimension, 1);
        put(attr, Attr::tDimension, 1);
        break;
    case ObjectClass::MonochromeImage:
        put(attr, Attr::zDimension, 1);
        put(attr, Attr::tDimension, 1);
        put(attr, Attr::bDimension, 1);
        break;
    case ObjectClass::ROI: setTypeAndPrecision(env, attr, code::kNonnegativeInteger); break;
    case ObjectClass::PowerSpectrumArray:
    case ObjectClass::TransferFunctionArray: setTypeAndPrecision(env, attr, code::kComplex); break;
    case ObjectClass::WindowFunctionArray: setTypeAndPrecision(env, attr, code::kReal); break;
    default: break;
    }
}

// A value outside the enum range gives null instead of reading past the table.
const char *className(ObjectClass cls) {
    int index = static_cast<int>(cls);
    return index >= 0 && index < static_cast<int>(ObjectClass::count) ? kClasses[index].name : nullptr;
}

// Matching is exact and case-sensitive. On a miss, `*cls` is left untouched.
bool classFromName(const char *name, ObjectClass *cls) {
    if (name == nullptr) return false;
    for (const ClassTemplate &t : kClasses) {
        if (std::strcmp(t.name, name) == 0) {
            *cls = t.cls;
            return true;
        }
    }
    return false;
}

bool isImageClass(ObjectClass cls) {
    return cls == ObjectClass::ColourImage || cls == ObjectClass::GenericImage ||
           cls == ObjectClass::MonochromeImage;
}

// The classes differ only in which dimensions they multiply. Histogram, Tuple and CompositeIDArray
// count x alone; the 2-D arrays count x by y; LookupTable counts x by b; images, ROI and the rest
// count all five. For example, a 640 x 480 colour image with b 3 holds 921600 elements.
bool elementCount(const DataObject *object, uint64_t *count) {
    auto dim = [object](Attr a) -> uint64_t {
        intptr_t v = object->get(a);
        // A negative dimension becomes UINT64_MAX, which the loop below treats as failure. A
        // dimension of 0 is allowed and gives a count of 0.
        return v < 0 ? UINT64_MAX : static_cast<uint64_t>(v);
    };
    uint64_t dims[5] = {dim(Attr::xDimension), 1, 1, 1, 1};
    switch (object->cls) {
    case ObjectClass::Histogram:
    case ObjectClass::Tuple:
    case ObjectClass::CompositeIDArray: break;
    case ObjectClass::Matrix:
    case ObjectClass::DitherArray:
    case ObjectClass::ImpulseResponseArray:
    case ObjectClass::MaskArray: dims[1] = dim(Attr::yDimension); break;
    case ObjectClass::LookupTable: dims[1] = dim(Attr::bDimension); break;
    default:
        dims[1] = dim(Attr::yDimension);
        dims[2] = dim(Attr::zDimension);
        dims[3] = dim(Attr::tDimension);
        dims[4] = dim(Attr::bDimension);
        break;
    }
    uint64_t total = 1;
    for (uint64_t d : dims) {
        // On a negative dimension or on overflow, false is returned and `*count` is left
        // unchanged.
        if (d == UINT64_MAX || __builtin_mul_overflow(total, d, &total)) return false;
    }
    *count = total;
    return true;
}

// Boolean samples always take 1 bit, whatever dataPrecision says. A nonnegative integer stored
// with fewer than 8 bits takes the environment's nonnegative precision, or 8 when that is not
// positive; for example, precision 4 with an environment value of 0 gives 8. Precisions of 8 or
// more are returned unchanged.
int32_t storagePrecision(const Environment *env, const DataObject *object) {
    int32_t type = object->get32(Attr::dataType);
    int32_t precision = object->get32(Attr::dataPrecision);
    if (type == code::kBoolean) return 1;
    if (type == code::kNonnegativeInteger && precision < 8) {
        int32_t envPrecision = envAttr(env, EnvAttr::nonnegativeIntegerPrecision);
        return envPrecision > 0 ? envPrecision : 8;
    }
    return precision;
}

bool dataSize(const Environment *env, const DataObject *object, uint64_t *bytes) {
    uint64_t count;
    int32_t precision = storagePrecision(env, object);
    // A precision of 0 or below, or an element count that cannot be formed, gives no size.
    if (precision <= 0 || !elementCount(object, &count)) return false;
    uint64_t bits;
    // The second test keeps the rounding add from wrapping past 64 bits.
    if (__builtin_mul_overflow(count, static_cast<uint64_t>(precision), &bits) || bits > UINT64_MAX - 7) {
        return false;
    }
    *bytes = (bits + 7) / 8;
    return true;
}

}  // namespace orvo
