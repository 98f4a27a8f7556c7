// Data objects: classes and derivation, attribute lists, format records,
// the object tree, composites and tuples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/data/codes.h"
#include "core/data/object.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::pointerPair;
using test::ScopedEnvironment;

// Reads one attribute by giving inquireAttributes a single pair whose value points at a local. The
// local starts at -999, so an attribute the call leaves alone reads as -999 rather than as a
// believable zero. A failing call is reported with the attribute's name, so one helper serves
// every check below.
intptr_t inquired(Environment *env, DataObject *object, const char *name) {
    intptr_t value = -999;
    const CmiAttribute pair = pointerPair(name, &value);
    EXPECT_EQ(inquireAttributes(env, object, {&pair, 1}), kOk) << name;
    return value;
}

// ---------------------------------------------------------------------------
// Classes and derivation

struct Derivation {
    // Becomes the test's name through the instantiation's name lambda, and gtest accepts only
    // letters, digits and underscores there.
    const char *name;
    ObjectClass from;
    ObjectClass to;
    // kOk when the derivation must succeed; otherwise the code lastError must report after the
    // refused creation.
    int expected;  // 0: created
};

// An empty fixture whose only job is to carry one Derivation row into each instance of the test.
class ObjectDerivation : public testing::TestWithParam<Derivation> {};

// Derives an object of class `to` from a source of class `from`. On success the new object keeps
// that class, links back to the source and is the source's first child. On refusal the call
// returns null, the environment holds the reason, and the source gains no child.
TEST_P(ObjectDerivation, FollowsTheClassRules) {
    const Derivation &c = GetParam();
    ScopedEnvironment env;
    // The source is created top-level with no attribute list, so its attributes come only from its
    // class template.
    DataObject *source = createObject(env, "source", c.from, nullptr);
    ASSERT_NE(source, nullptr);
    DataObject *derived = createObject(env, "derived", c.to, source);
    if (c.expected == kOk) {
        ASSERT_NE(derived, nullptr);
        EXPECT_EQ(derived->cls, c.to);
        EXPECT_EQ(derived->source, source);
        // The source has no other derived objects, so the new one must be at the head of its child
        // chain.
        EXPECT_EQ(source->firstChild, derived);
    } else {
        EXPECT_EQ(derived, nullptr);
        // A refused creation reports through the environment, not through its return value.
        EXPECT_EQ(lastError(env), c.expected);
        EXPECT_EQ(source->firstChild, nullptr);
    }
}

// Rows with kOk are allowed derivations; the others must be refused with kMismatchObjectClass. The
// same class on both sides is allowed.
INSTANTIATE_TEST_SUITE_P(
    Classes, ObjectDerivation,
    testing::Values(
        Derivation{"generic_from_colour", ObjectClass::ColourImage, ObjectClass::GenericImage, kOk},
        Derivation{"colour_from_monochrome", ObjectClass::MonochromeImage, ObjectClass::ColourImage, kOk},
        Derivation{"roi_from_image", ObjectClass::GenericImage, ObjectClass::ROI, kOk},
        Derivation{"spectrum_from_image", ObjectClass::ColourImage, ObjectClass::PowerSpectrumArray, kOk},
        Derivation{"window_function_from_image", ObjectClass::MonochromeImage,
                   ObjectClass::WindowFunctionArray, kOk},
        Derivation{"same_class", ObjectClass::LookupTable, ObjectClass::LookupTable, kOk},
        Derivation{"lookup_table_from_image", ObjectClass::GenericImage, ObjectClass::LookupTable,
                   kMismatchObjectClass},
        Derivation{"image_from_roi", ObjectClass::ROI, ObjectClass::GenericImage, kMismatchObjectClass},
        Derivation{"roi_from_matrix", ObjectClass::Matrix, ObjectClass::ROI, kMismatchObjectClass},
        Derivation{"histogram_from_lookup_table", ObjectClass::LookupTable, ObjectClass::Histogram,
                   kMismatchObjectClass},
        Derivation{"composite_from_tuple", ObjectClass::Tuple, ObjectClass::CompositeIDArray,
                   kMismatchObjectClass}),
    [](const auto &info) { return std::string(info.param.name); });

// Class names are matched exactly. A wrong case, a trailing space, the empty string and null are
// each refused with kIncorrectObjectClass. After all the refusals the environment's object chain
// must still be empty.
TEST(ObjectClassName, UnknownNamesAreRefusedWith6) {
    ScopedEnvironment env;
    // The cast gives the braced list one element type, const char *, alongside the null entry.
    for (const char *name : {"Image", "colourImage", "ColourImage ", "", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(name != nullptr ? name : "(null)");
        EXPECT_EQ(createObject(env, nullptr, name, nullptr), nullptr);
        EXPECT_EQ(lastError(env), kIncorrectObjectClass);
    }
    // None of the refused creations left a record in the top-level chain.
    EXPECT_EQ(env.get()->objects, nullptr);
    // The exact name must then be accepted and mapped to its class.
    DataObject *known = createObject(env, nullptr, "MonochromeImage", nullptr);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->cls, ObjectClass::MonochromeImage);
}

// A class created with no source and no list takes all its attributes from that class's template.
TEST(ObjectClassTemplate, TemplatesGiveTheClassDefaults) {
    struct Case {
        ObjectClass cls;
        intptr_t dataType, precision, repository, x, y, scaleFactor;
    };
    // Each row gives the codes an object of that class reports. The bitOrder, pixelInterpretation
    // and inited values checked below are the same for every class.
    const Case cases[] = {
        {ObjectClass::ColourImage, 153, 8, 83, 1, 1, 1},
        {ObjectClass::Histogram, 175, 32, 223, 256, 1, 1},
        {ObjectClass::LookupTable, 153, 8, 223, 256, 1, 1},
        {ObjectClass::Matrix, 161, 32, 223, 3, 3, 1},
        {ObjectClass::DitherArray, 153, 8, 223, 4, 4, 16},
        {ObjectClass::MaskArray, 153, 8, 223, 3, 3, 1},
        {ObjectClass::ImpulseResponseArray, 174, 16, 223, 3, 3, 1},
        {ObjectClass::WindowFunctionArray, 161, 32, 83, 1, 1, 1},
        {ObjectClass::TransferFunctionArray, 35, 64, 83, 1, 1, 1},
        {ObjectClass::CompositeIDArray, 175, 32, 223, 1, 1, 1},
    };
    ScopedEnvironment env;
    for (const Case &c : cases) {
        // className gives the trace a readable label for whichever class fails.
        SCOPED_TRACE(className(c.cls));
        DataObject *object = createObject(env, nullptr, c.cls, nullptr);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(inquired(env, object, "dataType"), c.dataType);
        EXPECT_EQ(inquired(env, object, "dataPrecision"), c.precision);
        EXPECT_EQ(inquired(env, object, "repository"), c.repository);
        EXPECT_EQ(inquired(env, object, "xDimension"), c.x);
        EXPECT_EQ(inquired(env, object, "yDimension"), c.y);
        EXPECT_EQ(inquired(env, object, "scaleFactor"), c.scaleFactor);
        EXPECT_EQ(inquired(env, object, "bitOrder"), 150);
        EXPECT_EQ(inquired(env, object, "pixelInterpretation"), 222);
        // A newly created object reports no valid samples yet, whatever its class.
        EXPECT_EQ(inquired(env, object, "inited"), 0);
    }
}

// A derived object copies the source's dimensions, repository and format record. It does not copy
// the application address space, which reads 0. A monochrome object takes bDimension and
// zDimension 1, although its source has 3 and 2.
TEST(ObjectDerivedAttributes, CopiesTheSourceButNotWhereItsBytesAre) {
    ScopedEnvironment env;
    // Only its address matters: the source points at it, and the derived object must not.
    std::vector<uint8_t> buffer(64);
    const CmiAttribute list[] = {
        {"xDimension", 4}, {"yDimension", 4}, {"bDimension", 3}, {"zDimension", 2},
        {"repository", 9}, pointerPair("applicationAddressSpace", buffer.data()),
        {"fileFormat", 225}, {"xResolution", 3780},
    };
    DataObject *colour = createObject(env, "colour", ObjectClass::ColourImage, nullptr, list);
    ASSERT_NE(colour, nullptr);

    DataObject *mono = createObject(env, nullptr, ObjectClass::MonochromeImage, colour);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(inquired(env, mono, "xDimension"), 4);
    EXPECT_EQ(inquired(env, mono, "repository"), 9);
    EXPECT_EQ(inquired(env, mono, "applicationAddressSpace"), 0);
    EXPECT_EQ(inquired(env, mono, "bDimension"), 1);
    EXPECT_EQ(inquired(env, mono, "zDimension"), 1);
    // The format record is copied, not shared.
    EXPECT_EQ(inquired(env, mono, "fileFormat"), 225);
    EXPECT_EQ(inquired(env, mono, "xResolution"), 3780);
    // Changing the derived object's resolution leaves the source's at 3780, so each object has its
    // own format record.
    ASSERT_EQ(setAttribute(env, mono, "xResolution", 100), kOk);
    EXPECT_EQ(inquired(env, colour, "xResolution"), 3780);

    // After the source becomes real, a derived ROI still reads 153/8. A WindowFunctionArray
    // derived from the monochrome image reads 161/32, the values its template row gives in the
    // table above.
    ASSERT_EQ(setAttribute(env, colour, "dataType", code::kReal), kOk);
    DataObject *roiOfReal = createObject(env, nullptr, ObjectClass::ROI, colour);
    ASSERT_NE(roiOfReal, nullptr);
    EXPECT_EQ(inquired(env, roiOfReal, "dataType"), 153);
    EXPECT_EQ(inquired(env, roiOfReal, "dataPrecision"), 8);
    DataObject *window = createObject(env, nullptr, ObjectClass::WindowFunctionArray, mono);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(inquired(env, window, "dataType"), 161);
    EXPECT_EQ(inquired(env, window, "dataPrecision"), 32);
}

// A TIFF record's strip offsets are copied as an array: the derived object holds its own pointer
// with the same values.
TEST(ObjectDerivedAttributes, TiffStripArraysAreCopiedDeeply) {
    ScopedEnvironment env;
    // The array belongs to the caller. pointerPair passes its address as the attribute's value.
    const uint32_t offsets[2] = {8, 300};
    const CmiAttribute list[] = {
        {"fileFormat", 207}, {"stripsPerImage", 2}, pointerPair("stripOffsets", offsets)};
    DataObject *page = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    ASSERT_NE(page, nullptr);
    DataObject *copy = createObject(env, nullptr, ObjectClass::GenericImage, page);
    ASSERT_NE(copy, nullptr);
    // inquired returns the stored pointer as an integer, so it is cast back to read the array.
    auto *copied = reinterpret_cast<const uint32_t *>(inquired(env, copy, "stripOffsets"));
    auto *original = reinterpret_cast<const uint32_t *>(inquired(env, page, "stripOffsets"));
    ASSERT_NE(copied, nullptr);
    // Different addresses with equal contents show that the array is copied, not shared.
    EXPECT_NE(copied, original);
    EXPECT_EQ(copied[0], 8u);
    EXPECT_EQ(copied[1], 300u);
}

// ---------------------------------------------------------------------------
// Setting attributes

struct TypeChange {
    const char *name;
    const char *attribute;
    intptr_t value;
    // The value dataPrecision must read after the change, starting from 8 in every row.
    intptr_t precisionAfter;  // the image starts at 8
    // Whether the samples must still count as valid after the change.
    bool initedAfter;
};

// An empty fixture whose only job is to carry one TypeChange row into each instance of the test.
class ObjectTypeChange : public testing::TestWithParam<TypeChange> {};

// Sets one attribute on a 5 x 3 image that starts with valid samples, then checks precision and
// validity. For example, dataType 161 gives precision 32 and clears inited. Setting xDimension to
// 5 again, its current value, keeps inited at 1.
TEST_P(ObjectTypeChange, SetsPrecisionAndValidity) {
    const TypeChange &c = GetParam();
    ScopedEnvironment env;
    // The list sets inited to 1, so each row can show whether its change clears it.
    const CmiAttribute list[] = {{"xDimension", 5}, {"yDimension", 3}, {"inited", 1}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(inquired(env, image, "inited"), 1);
    // Each change must be accepted; only its side effects on precision and validity differ between
    // rows.
    ASSERT_EQ(setAttribute(env, image, c.attribute, c.value), kOk);
    EXPECT_EQ(inquired(env, image, "dataPrecision"), c.precisionAfter);
    EXPECT_EQ(inquired(env, image, "inited"), c.initedAfter ? 1 : 0);
}

// A dataType of 175 keeps the precision already set. Changing the width, bands, precision or
// compression invalidates the samples, and so does compressionMethod, the alias of compression.
// Other attributes keep the samples valid.
INSTANTIATE_TEST_SUITE_P(
    Changes, ObjectTypeChange,
    testing::Values(TypeChange{"real_takes_real_precision", "dataType", 161, 32, false},
                    TypeChange{"boolean_takes_one_bit", "dataType", 18, 1, false},
                    TypeChange{"signed_takes_sixteen", "dataType", 174, 16, false},
                    TypeChange{"complex_takes_sixty_four", "dataType", 35, 64, false},
                    TypeChange{"word_keeps_precision", "dataType", 175, 8, false},
                    TypeChange{"new_width_invalidates", "xDimension", 6, 8, false},
                    TypeChange{"new_bands_invalidate", "bDimension", 3, 8, false},
                    TypeChange{"new_precision_invalidates", "dataPrecision", 4, 4, false},
                    TypeChange{"new_compression_invalidates", "compression", 234, 8, false},
                    TypeChange{"alias_of_compression_invalidates", "compressionMethod", 156, 8, false},
                    TypeChange{"same_width_keeps_samples", "xDimension", 5, 8, true},
                    TypeChange{"other_attributes_keep_samples", "colourSpace", 121, 8, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Each pair names one word: a value set under either name reads back under the other, in both
// directions.
TEST(ObjectSetAttributes, AliasesAddressTheSameWord) {
    struct Alias {
        const char *name;
        const char *alias;
    };
    const Alias aliases[] = {{"compression", "compressionMethod"},
                             {"eolState", "predictor"},
                             {"scaleFactor", "quarityFactor"},
                             {"xDimension", "entries"}};
    ScopedEnvironment env;
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
    ASSERT_NE(image, nullptr);
    // Each set pre-increments the value: 41 and 42 for the first pair, 43 and 44 for the next, and
    // so on. Since no two sets share a value, a stale read cannot pass.
    intptr_t value = 40;
    for (const Alias &a : aliases) {
        SCOPED_TRACE(a.alias);
        ASSERT_EQ(setAttribute(env, image, a.alias, ++value), kOk);
        EXPECT_EQ(inquired(env, image, a.name), value);
        ASSERT_EQ(setAttribute(env, image, a.name, ++value), kOk);
        EXPECT_EQ(inquired(env, image, a.alias), value);
    }
}

// Since "entries" is an alias of xDimension, all three pairs set the same word, to 3, 9 and 12 in
// turn, and the last one must win.
TEST(ObjectSetAttributes, LaterPairForTheSameNameWins) {
    ScopedEnvironment env;
    const CmiAttribute list[] = {{"xDimension", 3}, {"entries", 9}, {"xDimension", 12}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(inquired(env, image, "xDimension"), 12);
}

// Names that do not apply to the object are skipped. The call still returns kOk and no attribute
// word changes.
TEST(ObjectSetAttributes, UnknownNamesAreIgnoredWithoutError) {
    ScopedEnvironment env;
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
    ASSERT_NE(image, nullptr);
    // A copy of all kAttrCount words, so the check after the call covers every attribute, not a
    // chosen few.
    const std::array<intptr_t, kAttrCount> before = image->attr;
    // A TIFF field on an object without a TIFF record, and a plain unknown.
    const CmiAttribute list[] = {{"rowsPerStrip", 16}, {"noSuchAttribute", 1}, {"tmpnam", 1}};
    EXPECT_EQ(setAttributes(env, image, list), kOk);
    EXPECT_EQ(image->attr, before);
    // tmpnam, set to 1 by the list, still reads 0, so the list does not set it.
    EXPECT_EQ(inquired(env, image, "tmpnam"), 0);
}

// fileName can be set only once. An empty string leaves it unset and does not use up the one set.
// The first non-empty name is kept as a copy. A second name is ignored, but the call still returns
// kOk.
TEST(ObjectSetAttributes, FileNameIsSetOnlyOnce) {
    ScopedEnvironment env;
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(setAttribute(env, image, "fileName", reinterpret_cast<intptr_t>("")), kOk);
    EXPECT_EQ(image->fileName(), nullptr) << "an empty name leaves the name unset";
    std::string first = "first.bmp";
    ASSERT_EQ(setAttribute(env, image, "fileName", reinterpret_cast<intptr_t>(first.c_str())), kOk);
    // Overwriting the caller's string after the set must not change the stored name, so the object
    // holds its own copy.
    first = "changed by the caller";
    ASSERT_EQ(setAttribute(env, image, "fileName", reinterpret_cast<intptr_t>("second.bmp")), kOk);
    ASSERT_NE(image->fileName(), nullptr);
    EXPECT_STREQ(image->fileName(), "first.bmp");
}

// Setting the format the object already has keeps its record. A different format gives a new
// record; with 246, versionNumber reads 5. Switching back to 225 gives a fresh BMP record whose
// resolution fields read 0.
TEST(ObjectSetAttributes, ChangingTheFileFormatReplacesItsRecord) {
    ScopedEnvironment env;
    const CmiAttribute bmp[] = {{"fileFormat", 225}, {"xResolution", 2835}, {"resolutionUnit", 145}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, bmp);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(inquired(env, image, "xResolution"), 2835);
    // Setting the same format again keeps the record.
    ASSERT_EQ(setAttribute(env, image, "fileFormat", 225), kOk);
    EXPECT_EQ(inquired(env, image, "xResolution"), 2835);
    ASSERT_EQ(setAttribute(env, image, "fileFormat", 246), kOk);
    EXPECT_EQ(inquired(env, image, "versionNumber"), 5);
    ASSERT_EQ(setAttribute(env, image, "fileFormat", 225), kOk);
    EXPECT_EQ(inquired(env, image, "xResolution"), 0);
    EXPECT_EQ(inquired(env, image, "resolutionUnit"), 0);
}

// "fileFormat", "stripsPerImage" and the strip arrays in one list take effect
// whatever their order.
class ObjectTiffStrips : public testing::TestWithParam<std::array<int, 4>> {};

// The four pairs go into one list in every order, and the record must come out the same each time.
TEST_P(ObjectTiffStrips, ListOrderDoesNotMatter) {
    const uint32_t offsets[3] = {8, 1000, 70000};
    const uint32_t counts[3] = {992, 69000, 12};
    const CmiAttribute pairs[4] = {
        {"fileFormat", 207},
        {"stripsPerImage", 3},
        pointerPair("stripOffsets", offsets),
        pointerPair("stripByteCounts", counts),
    };
    std::vector<CmiAttribute> list;
    // The parameter is a permutation of the indices 0 to 3 into pairs.
    for (int index : GetParam()) list.push_back(pairs[index]);

    ScopedEnvironment env;
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(inquired(env, image, "fileFormat"), 207);
    EXPECT_EQ(inquired(env, image, "stripsPerImage"), 3);
    auto *storedOffsets = reinterpret_cast<const uint32_t *>(inquired(env, image, "stripOffsets"));
    auto *storedCounts = reinterpret_cast<const uint32_t *>(inquired(env, image, "stripByteCounts"));
    ASSERT_NE(storedOffsets, nullptr);
    ASSERT_NE(storedCounts, nullptr);
    // The record must not keep the caller's pointer, even when the array arrives before the format
    // or the count.
    EXPECT_NE(storedOffsets, offsets) << "the record keeps its own copy";
    EXPECT_EQ(std::vector<uint32_t>(storedOffsets, storedOffsets + 3), std::vector<uint32_t>(offsets, offsets + 3));
    EXPECT_EQ(std::vector<uint32_t>(storedCounts, storedCounts + 3), std::vector<uint32_t>(counts, counts + 3));
}

// Starting from the sorted order lets next_permutation visit all 24 orders before it returns
// false. The do-while records the starting order before the first permutation.
std::vector<std::array<int, 4>> allOrders() {
    std::array<int, 4> order = {0, 1, 2, 3};
    std::vector<std::array<int, 4>> orders;
    do orders.push_back(order);
    while (std::next_permutation(order.begin(), order.end()));
    return orders;
}

// Joins the pair names in list order with underscores and no leading one. For example, {2, 0, 1,
// 3} gives "offsets_format_count_bytecounts".
std::string orderName(const testing::TestParamInfo<std::array<int, 4>> &info) {
    static const char *const names[] = {"format", "count", "offsets", "bytecounts"};
    std::string name;
    for (int index : info.param) name += std::string(name.empty() ? "" : "_") + names[index];
    return name;
}

// Gives 24 instances, each named after its order.
INSTANTIATE_TEST_SUITE_P(Orders, ObjectTiffStrips, testing::ValuesIn(allOrders()), orderName);

// Changing the strip count to 4 gives a four-entry offsets array of zeroes; the earlier 5 and 6
// are not kept. A negative count is refused with kOutOfRange.
TEST(ObjectTiffStripsResize, NewStripCountStartsFromZeroes) {
    ScopedEnvironment env;
    const uint32_t offsets[2] = {5, 6};
    const CmiAttribute list[] = {{"fileFormat", 207}, {"stripsPerImage", 2}, pointerPair("stripOffsets", offsets)};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(setAttribute(env, image, "stripsPerImage", 4), kOk);
    auto *stored = reinterpret_cast<const uint32_t *>(inquired(env, image, "stripOffsets"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(stored, stored + 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(setAttribute(env, image, "stripsPerImage", -1), kOutOfRange);
}

// A TIFF resolution rational is copied when it is set. Setting the value 0 (a null pointer) is
// accepted and leaves the stored rational in place. A rational never set reads 0.
TEST(ObjectTiffResolution, RationalIsCopiedAndNullIsIgnored) {
    ScopedEnvironment env;
    uint32_t rational[2] = {300, 1};
    const CmiAttribute list[] = {{"fileFormat", 207}, pointerPair("xResolution", rational)};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, list);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(inquired(env, image, "yResolution"), 0) << "no rational set yet";
    // Changes the caller's array after creation; the stored 300/1 must not follow it.
    rational[0] = 1;
    // The null pointer is accepted and returns kOk, but it changes nothing.
    ASSERT_EQ(setAttribute(env, image, "xResolution", 0), kOk);
    auto *stored = reinterpret_cast<const uint32_t *>(inquired(env, image, "xResolution"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored[0], 300u);
    EXPECT_EQ(stored[1], 1u);
}

// ---------------------------------------------------------------------------
// Inquiring attributes

TEST(ObjectInquire, UnknownNamesLeaveTheVariableUntouched) {
    // An inquiry writes only the names that apply to the object. An unknown name, or a TIFF field
    // on a BMP record, leaves its variable at its starting value. Neither counts as an error, in
    // the return value or in lastError.
    ScopedEnvironment env;
    const CmiAttribute formatList[] = {{"fileFormat", 225}};
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr, formatList);
    ASSERT_NE(image, nullptr);
    intptr_t unknown = -77, otherFormat = -78, width = -79;
    const CmiAttribute list[] = {
        pointerPair("noSuchAttribute", &unknown),
        pointerPair("rowsPerStrip", &otherFormat),  // a TIFF field on a BMP record
        pointerPair("xDimension", &width),
    };
    EXPECT_EQ(inquireAttributes(env, image, list), kOk);
    EXPECT_EQ(unknown, -77);
    EXPECT_EQ(otherFormat, -78);
    // A GenericImage template gives width 1.
    EXPECT_EQ(width, 1);
    EXPECT_EQ(lastError(env), kOk);
}

// The inited flag stores 42 as set, but inquiry answers it as 1, and 0 as 0. tmpnam on a new
// object answers 0.
TEST(ObjectInquire, FlagsAnswerZeroOrOne) {
    ScopedEnvironment env;
    DataObject *image = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(setAttribute(env, image, "inited", 42), kOk);
    EXPECT_EQ(inquired(env, image, "inited"), 1);
    EXPECT_EQ(inquired(env, image, "tmpnam"), 0);
    ASSERT_EQ(setAttribute(env, image, "inited", 0), kOk);
    EXPECT_EQ(inquired(env, image, "inited"), 0);
}

// ---------------------------------------------------------------------------
// Object lifetime and the tree

TEST(ObjectTree, DestroyFreesDerivedObjectsAndTheRecordIsReused) {
    // Destroying an object also destroys everything derived from it, to any depth, and leaves
    // other top-level objects alive. After that, any use of a dead record is refused with
    // kInvalidInstance, including a second destroy. A search for a dead name returns null and sets
    // the same error.
    ScopedEnvironment env;
    DataObject *first = createObject(env, "first", ObjectClass::GenericImage, nullptr);
    DataObject *second = createObject(env, "second", ObjectClass::GenericImage, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    DataObject *child = createObject(env, "child", ObjectClass::MonochromeImage, first);
    ASSERT_NE(child, nullptr);
    DataObject *grandchild = createObject(env, "grandchild", ObjectClass::ROI, child);
    ASSERT_NE(grandchild, nullptr);

    ASSERT_EQ(destroyObject(env, first), kOk);
    EXPECT_EQ(checkObject(env, first), kInvalidInstance);
    EXPECT_EQ(checkObject(env, child), kInvalidInstance);
    EXPECT_EQ(checkObject(env, grandchild), kInvalidInstance);
    EXPECT_EQ(checkObject(env, second), kOk);
    EXPECT_EQ(setAttribute(env, child, "xDimension", 2), kInvalidInstance);
    EXPECT_EQ(destroyObject(env, first), kInvalidInstance);
    EXPECT_EQ(findObject(env, nullptr, "child"), nullptr);
    EXPECT_EQ(lastError(env), kInvalidInstance);

    // The next top-level creation takes the first dead record of the chain.
    DataObject *again = createObject(env, "again", ObjectClass::Matrix, nullptr);
    EXPECT_EQ(again, first);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->cls, ObjectClass::Matrix);
    // The reused record gets the Matrix template and the new name, and keeps nothing of "first".
    EXPECT_EQ(inquired(env, again, "xDimension"), 3) << "a reused record starts from its template";
    EXPECT_EQ(findObject(env, nullptr, "again"), again);
    EXPECT_EQ(findObject(env, nullptr, "first"), nullptr);
}

// Records die anywhere in a chain and are taken again first dead first,
// in the top-level chain and in a chain of derived objects alike; a chain
// without dead records grows at its end.
TEST(ObjectTree, CreationTakesTheFirstDeadRecordOfItsChain) {
    ScopedEnvironment env;
    DataObject *parent = createObject(env, "parent", ObjectClass::GenericImage, nullptr);
    ASSERT_NE(parent, nullptr);
    // The loop runs once on the top-level chain, with a null source, and once on the chain of
    // objects derived from parent. The living parent heads the top-level chain and is never
    // reused.
    for (DataObject *source : {static_cast<DataObject *>(nullptr), parent}) {
        std::vector<DataObject *> made;
        for (int i = 0; i < 6; ++i) {
            made.push_back(createObject(env, nullptr, ObjectClass::GenericImage, source));
            ASSERT_NE(made.back(), nullptr);
        }
        // Records 4, 1 and 5 die, in that order, so the next creation shows whether reuse follows
        // chain order or the order of destruction.
        ASSERT_EQ(destroyObject(env, made[4]), kOk);
        ASSERT_EQ(destroyObject(env, made[1]), kOk);
        ASSERT_EQ(destroyObject(env, made[5]), kOk);
        // Record 1 is the first dead record in the chain, so it is taken first, although 4 died
        // before it.
        EXPECT_EQ(createObject(env, nullptr, ObjectClass::MonochromeImage, source), made[1]);
        ASSERT_EQ(destroyObject(env, made[0]), kOk);
        // Records 0, 4 and 5 are then taken in chain order, leaving no dead record, so the next
        // creation must make a new one at the end.
        EXPECT_EQ(createObject(env, nullptr, ObjectClass::MonochromeImage, source), made[0]);
        EXPECT_EQ(createObject(env, nullptr, ObjectClass::MonochromeImage, source), made[4]);
        EXPECT_EQ(createObject(env, nullptr, ObjectClass::MonochromeImage, source), made[5]);
        DataObject *fresh = createObject(env, nullptr, ObjectClass::MonochromeImage, source);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(std::find(made.begin(), made.end(), fresh), made.end());
        // A creation refused by its list leaves its record free again.
        const CmiAttribute refused[] = {{"dataType", 9999}};
        ASSERT_EQ(destroyObject(env, made[2]), kOk);
        if (createObject(env, nullptr, ObjectClass::MonochromeImage, source, refused) == nullptr) {
            EXPECT_EQ(createObject(env, nullptr, ObjectClass::MonochromeImage, source), made[2]);
        }
    }
}

// A search from null walks the top-level chain depth first, entering a's derived objects before it
// reaches b. So the first "twin" found is the one under a. A search starting at b finds b's own
// twin, and once a's twin dies the top-level search falls through to b's.
TEST(ObjectTree, FindSearchesDerivedObjectsDepthFirst) {
    ScopedEnvironment env;
    DataObject *a = createObject(env, "a", ObjectClass::GenericImage, nullptr);
    DataObject *b = createObject(env, "b", ObjectClass::GenericImage, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    DataObject *underA = createObject(env, "twin", ObjectClass::GenericImage, a);
    DataObject *underB = createObject(env, "twin", ObjectClass::GenericImage, b);
    ASSERT_NE(underA, nullptr);
    ASSERT_NE(underB, nullptr);
    EXPECT_EQ(findObject(env, nullptr, "twin"), underA);
    EXPECT_EQ(findObject(env, b, "twin"), underB);
    EXPECT_EQ(findObject(env, nullptr, "b"), b);
    ASSERT_EQ(destroyObject(env, underA), kOk);
    EXPECT_EQ(findObject(env, nullptr, "twin"), underB);
}

// Each environment accepts only its own objects. Another environment's object is refused with
// kInvalidInstance when setting attributes, deriving or destroying. The refusals leave the object
// alive in its own environment.
TEST(ObjectTree, ObjectsOfAnotherEnvironmentAreRefused) {
    ScopedEnvironment mine;
    ScopedEnvironment other;
    DataObject *foreign = createObject(other, nullptr, ObjectClass::GenericImage, nullptr);
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(setAttribute(mine, foreign, "xDimension", 4), kInvalidInstance);
    EXPECT_EQ(createObject(mine, nullptr, ObjectClass::GenericImage, foreign), nullptr);
    EXPECT_EQ(lastError(mine), kInvalidInstance);
    EXPECT_EQ(destroyObject(mine, foreign), kInvalidInstance);
    EXPECT_EQ(checkObject(other, foreign), kOk);
}

// ---------------------------------------------------------------------------
// Composites and tuples

TEST(ObjectComposite, ElementsAreStoredAndIndexChecked) {
    // A three-element composite stores an element at each in-range index, and setting null clears
    // one. Indices 3, -1 and 1000000 are refused with kOutOfRange. A refused get also sets its
    // output to null.
    ScopedEnvironment env;
    const CmiAttribute list[] = {{"xDimension", 3}};
    DataObject *composite = createObject(env, nullptr, ObjectClass::CompositeIDArray, nullptr, list);
    ASSERT_NE(composite, nullptr);
    DataObject *pages[3];
    for (DataObject *&page : pages) {
        page = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
        ASSERT_NE(page, nullptr);
    }
    // Storing the pages in reverse makes element i differ from page i, so a store that ignored the
    // index would be caught.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(compositeSet(env, pages[2 - i], composite, i), kOk);
    for (int i = 0; i < 3; ++i) {
        DataObject *element = nullptr;
        ASSERT_EQ(compositeGet(env, composite, i, &element), kOk);
        EXPECT_EQ(element, pages[2 - i]) << i;
    }
    ASSERT_EQ(compositeSet(env, nullptr, composite, 1), kOk);
    // The output starts non-null, so reading null proves compositeGet wrote it.
    DataObject *cleared = pages[0];
    ASSERT_EQ(compositeGet(env, composite, 1, &cleared), kOk);
    EXPECT_EQ(cleared, nullptr);

    for (int index : {3, -1, 1000000}) {
        SCOPED_TRACE(index);
        // Preloaded with a page, so the null after a refused get shows the output is cleared on
        // failure.
        DataObject *element = pages[0];
        EXPECT_EQ(compositeGet(env, composite, index, &element), kOutOfRange);
        EXPECT_EQ(element, nullptr);
        EXPECT_EQ(compositeSet(env, pages[0], composite, index), kOutOfRange);
    }
}

// A composite with dataType 153 refuses in-range gets and sets with kMismatchDataType. An
// out-of-range index gives kOutOfRange instead, so the index is checked before the type. lastError
// then holds the result of the latest call.
TEST(ObjectComposite, WrongDataTypeIsRefusedWith10AfterTheIndexCheck) {
    ScopedEnvironment env;
    const CmiAttribute list[] = {{"xDimension", 2}, {"dataType", 153}};
    DataObject *composite = createObject(env, nullptr, ObjectClass::CompositeIDArray, nullptr, list);
    DataObject *page = createObject(env, nullptr, ObjectClass::GenericImage, nullptr);
    ASSERT_NE(composite, nullptr);
    ASSERT_NE(page, nullptr);
    DataObject *element;
    EXPECT_EQ(compositeGet(env, composite, 0, &element), kMismatchDataType);
    EXPECT_EQ(compositeSet(env, page, composite, 1), kMismatchDataType);
    EXPECT_EQ(compositeSet(env, page, composite, 2), kOutOfRange);
    EXPECT_EQ(lastError(env), kOutOfRange);
}

// Tuples of 1 to 5 values, including both 32-bit extremes, report n entries, dataType 175 and
// repository 223. They read back exactly.
TEST(ObjectTuple, ValuesRoundTrip) {
    ScopedEnvironment env;
    const std::vector<int32_t> values = {7, -1, 0, 2147483647, -2147483647 - 1};
    for (size_t n = 1; n <= values.size(); ++n) {
        SCOPED_TRACE(n);
        DataObject *tuple = makeTuple(env, {values.data(), n});
        ASSERT_NE(tuple, nullptr);
        EXPECT_EQ(tuple->cls, ObjectClass::Tuple);
        EXPECT_EQ(inquired(env, tuple, "entries"), static_cast<intptr_t>(n));
        EXPECT_EQ(inquired(env, tuple, "dataType"), 175);
        EXPECT_EQ(inquired(env, tuple, "repository"), 223);
        // Filled with 99, so a value readTuple failed to write would show up as a mismatch.
        std::vector<int32_t> back(n, 99);
        ASSERT_EQ(readTuple(env, tuple, back), kOk);
        // The cast gives the iterator offset a signed type.
        EXPECT_EQ(back, std::vector<int32_t>(values.begin(), values.begin() + static_cast<long>(n)));
    }
}

// makeTuple refuses 6 values and 0 values with kOutOfRange. Reading a 2-tuple into 3 slots is
// refused with kOutOfRange. Once its dataType becomes 161, even a read of the right size is
// refused with kMismatchDataType.
TEST(ObjectTuple, SizeAndTypeAreChecked) {
    ScopedEnvironment env;
    const int32_t six[6] = {1, 2, 3, 4, 5, 6};
    // All six elements of the array are passed, one more than the five a tuple takes in the
    // round-trip test above.
    EXPECT_EQ(makeTuple(env, six), nullptr);
    EXPECT_EQ(lastError(env), kOutOfRange);
    EXPECT_EQ(makeTuple(env, {six, 0}), nullptr);
    EXPECT_EQ(lastError(env), kOutOfRange);

    DataObject *pair = makeTuple(env, {six, 2});
    ASSERT_NE(pair, nullptr);
    int32_t three[3];
    EXPECT_EQ(readTuple(env, pair, three), kOutOfRange);
    ASSERT_EQ(setAttribute(env, pair, "dataType", 161), kOk);
    EXPECT_EQ(readTuple(env, pair, {three, 2}), kMismatchDataType);
}

}  // namespace
}  // namespace orvo
