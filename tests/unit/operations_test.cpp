// The operation descriptors: one row per processing export under its own
// ordinal and name, and the argument checks derived from the rows accept
// exactly the ranges and named values they declare.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/process/operations.h"
#include "orvo/orvocore_ordinals.h"

namespace orvo {
namespace {

// ORVO_CMI_EXPORTS calls the row macro once per export; only ordinals inside the half-open window
// [kFirstOperationOrdinal, kFirstOperationOrdinal + kOperationCount) are checked. The final count
// then catches a window in which some ordinal has no export row.
TEST(OperationTable, RowsAreTheProcessingExportsByOrdinal) {
    int rows = 0;
// The ordinal is cast straight to OperationId, so operation ids must equal the export ordinals.
// #exported stringises the export's name, so each descriptor name must match the exported symbol
// exactly.
#define ORVO_CHECK_ROW(ordinal, exported)                                                   \
    if ((ordinal) >= kFirstOperationOrdinal && (ordinal) < kFirstOperationOrdinal + kOperationCount) { \
        EXPECT_STREQ(describe(static_cast<OperationId>(ordinal)).name, #exported);         \
        ++rows;                                                                             \
    }
    ORVO_CMI_EXPORTS(ORVO_CHECK_ROW)
#undef ORVO_CHECK_ROW
    EXPECT_EQ(rows, kOperationCount);
}

TEST(OperationTable, EveryOperationButTheCopyHasItsKernel) {
    for (const OperationDescriptor &op : kOperations) {
        SCOPED_TRACE(op.name);
        // A null kernel is required exactly for the copy family. A copy that has a kernel fails,
        // and so does any other family without one.
        EXPECT_EQ(op.kernel == nullptr, op.family == OperationFamily::copy);
    }
}

// Arguments every parameter of `op` accepts: the low end of each range,
// the first named value, extents of 1.
OperationArguments acceptedArguments(const OperationDescriptor &op) {
    // Fields that no parameter sets keep the defaults of OperationArguments.
    OperationArguments arguments;
    for (const OperationParameter &p : op.parameters) {
        // A parameter with no integer member pointer has no field to fill here.
        if (p.integer == nullptr) continue;
        switch (p.kind) {
        // p.integer is a pointer to an int32 member of OperationArguments, so .* writes the chosen
        // value into the field that this parameter governs.
        case ParameterKind::range: arguments.*p.integer = p.low; break;
        // front() requires every named parameter to declare at least one value.
        case ParameterKind::named: arguments.*p.integer = p.values.front().value; break;
        case ParameterKind::extent: arguments.*p.integer = 1; break;
        // Real parameters are left at their defaults.
        case ParameterKind::real: break;
        }
    }
    return arguments;
}

// Returns the lowest mode in 0..63 that the descriptor takes, or 0 when it takes none of them.
int32_t firstMode(const OperationDescriptor &op) {
    for (int32_t mode = 0; mode < 64; ++mode)
        if (op.takesMode(mode)) return mode;
    return 0;
}

TEST(OperationTable, ChecksAcceptTheDeclaredValuesAndNothingBeside) {
    for (const OperationDescriptor &op : kOperations) {
        SCOPED_TRACE(op.name);
        const int32_t mode = firstMode(op);
        const OperationArguments base = acceptedArguments(op);
        // The nullptr and 0 arguments pass an empty attribute list.
        EXPECT_TRUE(argumentsAccepted(op, mode, base, nullptr, 0));
        // Any operation that declares modes must refuse 63, the last mode firstMode scans.
        if (op.modes != 0) EXPECT_FALSE(argumentsAccepted(op, 63, base, nullptr, 0));
        for (const OperationParameter &p : op.parameters) {
            // Parameters carrying a checkedIn condition are skipped here. Each remaining one is
            // varied alone from base, so a refusal can come only from that parameter.
            if (p.integer == nullptr || p.checkedIn != nullptr) continue;
            SCOPED_TRACE(p.name);
            OperationArguments a = base;
            // The lambda writes into `a` by reference, so each probe changes only this parameter's
            // field in the copy.
            auto accepts = [&](int32_t value) {
                a.*p.integer = value;
                return argumentsAccepted(op, mode, a, nullptr, 0);
            };
            if (p.kind == ParameterKind::range) {
                EXPECT_TRUE(accepts(p.high));
                // The INT32_MIN and INT32_MAX guards keep low - 1 and high + 1 from overflowing. A
                // range that reaches a limit has no outside value to probe on that side.
                if (p.low > INT32_MIN) EXPECT_FALSE(accepts(p.low - 1));
                if (p.high < INT32_MAX) EXPECT_FALSE(accepts(p.high + 1));
            } else if (p.kind == ParameterKind::named) {
                for (const NamedValue &v : p.values) EXPECT_TRUE(accepts(v.value)) << v.name;
                // This means -1 must lie outside every declared named list.
                EXPECT_FALSE(accepts(-1));
            } else if (p.kind == ParameterKind::extent) {
                // An extent must be at least 1, so 0 is the probe just below the accepted minimum.
                EXPECT_FALSE(accepts(0));
            }
        }
    }
}

struct ConditionCase {
    const char *name;
    OperationId id;
    int32_t mode;
    OperationArguments arguments;
    bool accepted;
};

class ConditionalChecks : public testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionalChecks, ApplyOnlyWhereTheyHold) {
    const ConditionCase &c = GetParam();
    EXPECT_EQ(argumentsAccepted(describe(c.id), c.mode, c.arguments, nullptr, 0), c.accepted);
}

const CmiAttribute kCubic[] = {{"interpolation", CMI_INTERPOLATION_CUBIC}};

// The conditional checks apply only under their condition. A threshold of 300 passes with the
// pattern method, but 256 is refused with the threshold method. Dither and quantization of 5 pass
// when converting from a bitmap but are refused from RGB or grey. A 65536 by 65536 resize (2^32
// pixels) is refused.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, ConditionalChecks,
    testing::Values(
        ConditionCase{"ThresholdOutsideItsMethod", OperationId::modeBitmap, CMI_MODE_RGB,
                      {.method = CMI_METHOD_PATTERN, .threshold = 300}, true},
        ConditionCase{"ThresholdOfTheThresholdMethod", OperationId::modeBitmap, CMI_MODE_RGB,
                      {.method = CMI_METHOD_THRESHOLD, .threshold = 256}, false},
        ConditionCase{"PaletteArgumentsOfABitmapInto256", OperationId::modeIndexedColor256, CMI_MODE_BITMAP,
                      {.dither = 5, .quantization = 5}, true},
        ConditionCase{"PaletteArgumentsOfFullColourInto256", OperationId::modeIndexedColor256, CMI_MODE_RGB,
                      {.dither = 5, .quantization = CMI_QUANTIZE_POPULARITY}, false},
        ConditionCase{"PaletteArgumentsOfGreyInto16", OperationId::modeIndexedColor16, CMI_MODE_GRAYSCALE,
                      {.dither = CMI_DITHER_NONE, .quantization = 5}, false},
        ConditionCase{"ResultRowsBeyond2GiB", OperationId::resize, 0,
                      {.width = 65536, .height = 65536, .interpolation = CMI_INTERPOLATION_NEAREST}, false}),
    [](const testing::TestParamInfo<ConditionCase> &info) { return std::string(info.param.name); });

// The pinch warp accepts the default interpolation but refuses cubic given through the attribute
// list. Resize accepts the same kCubic list.
TEST(OperationTable, WarpsTakeNearestOrBilinearFromTheList) {
    const OperationDescriptor &pinch = describe(OperationId::pinch);
    EXPECT_TRUE(argumentsAccepted(pinch, 0, {}, nullptr, 0));
    EXPECT_FALSE(argumentsAccepted(pinch, 0, {}, kCubic, 1));
    EXPECT_TRUE(argumentsAccepted(describe(OperationId::resize), 0,
                                  {.width = 1, .height = 1, .interpolation = CMI_INTERPOLATION_NEAREST}, kCubic, 1));
}

}  // namespace
}  // namespace orvo
