// The one choice of instruction sets: what ORVO_FORCE_SCALAR means, and that
// a process started with it (the scalar run of the suite) gives no kernel
// any SIMD instruction set, so that run checks the scalar references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/data/cpu.h"

namespace orvo {
namespace {

// Sets (or removes, for null) ORVO_FORCE_SCALAR and puts the old value back.
class ForceScalarValue {
public:
    explicit ForceScalarValue(const char *value) {
        if (const char *old = std::getenv(kName)) old_ = old;
        if (value != nullptr) {
            ::setenv(kName, value, 1);
        } else {
            ::unsetenv(kName);
        }
    }
    ~ForceScalarValue() {
        if (old_) {
            ::setenv(kName, old_->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }
    ForceScalarValue(const ForceScalarValue &) = delete;
    ForceScalarValue &operator=(const ForceScalarValue &) = delete;

private:
    static constexpr const char *kName = "ORVO_FORCE_SCALAR";
    std::optional<std::string> old_;
};

TEST(Cpu, ForceScalarIsAnyValueButEmptyOrZero) {
    struct Case {
        const char *value;  // null: not set
        bool forced;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true}};
    for (const Case &c : cases) {
        ForceScalarValue value(c.value);
        EXPECT_EQ(platform::scalarKernelsForced(), c.forced) << (c.value ? c.value : "(not set)");
    }
}

// Read straight from the process's environment, so the scalar run of the
// suite (ORVO_FORCE_SCALAR=1 given by ctest) shows here that it reached the
// choice.
TEST(Cpu, KernelsGetNoSimdWhenScalarIsForcedAndEverythingTheProcessorHasOtherwise) {
    const char *force = std::getenv("ORVO_FORCE_SCALAR");
    const bool forced = force != nullptr && *force != '\0' && std::strcmp(force, "0") != 0;
    const InstructionSets &usable = usableInstructionSets();
    if (forced) {
        EXPECT_FALSE(usable.avx2);
        EXPECT_FALSE(usable.ssse3);
        EXPECT_FALSE(usable.sse2);
    } else {
        const InstructionSets processor = platform::processorInstructionSets();
        EXPECT_EQ(usable.avx2, processor.avx2);
        EXPECT_EQ(usable.ssse3, processor.ssse3);
        EXPECT_EQ(usable.sse2, processor.sse2);
    }
}

}  // namespace
}  // namespace orvo
