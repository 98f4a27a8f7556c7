// The environment record: its lifecycle and handle check, named attributes,
// error recording and the error log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/data/environment.h"
#include "core/data/object.h"
#include "tests/support/core_fixtures.h"

namespace orvo {
namespace {

using test::ScopedEnvironment;
using test::ScratchFolder;

// Reads the whole file through the support helper and copies its bytes one char each, so log text
// can be compared exactly, CR LF endings included.
std::string fileText(const std::string &path) {
    std::vector<uint8_t> bytes = test::fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------
// Open and close

TEST(EnvironmentOpen, StartsOpenWithTheDefaultAttributes) {
    // One expected default: the name used to inquire the attribute by text, and the value a
    // freshly opened record must report for it.
    struct Default {
        const char *name;
        int32_t value;
    };
    const Default defaults[] = {
        {"booleanPrecision", 1},           {"nonnegativeIntegerPrecision", 8},
        {"signedIntegerPrecision", 16},    {"realArithmeticPrecision", 32},
        {"complexArithmeticPrecision", 64}, {"boundaryCondition", 231},
        {"colourQuantization", 211},       {"comformanceProfile", 86},
        {"errorDiffusion", 85},            {"errorReportingState", 0},
        {"indexAssignmentState", 0},       {"interpolation", 191},
        {"matchPointState", 0},            {"morphologicalOperation", 0},
        {"operationalState", 155},         {"realArithmeticImplementation", 161},
        {"roiState", 0},                   {"synchronicityState", 1},
        {"thresholdRamp", 42},             {"byteBoundary", 0},
        {"progressive", 0},                {"interlacePass", 1},
        {"debugState", 0},                 {"xDimensionLimit", 2147483647},
        {"yDimensionLimit", 2147483647},   {"zDimensionLimit", 2147483647},
        {"tDimensionLimit", 2147483647},   {"bDimensionLimit", 2147483647},
    };
    // Breaks the build if the table and kEnvAttrCount drift apart, so each attribute is checked
    // once and both loops stay inside both arrays.
    static_assert(std::size(defaults) == kEnvAttrCount);

    Environment *env = openEnvironment();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(checkEnvironment(env), kOk);
    EXPECT_EQ(lastError(env), kOk);
    // With no log name given at open, the record stores no name.
    EXPECT_EQ(env->logName, nullptr);

    // Each slot starts at -12345, which no default equals, so a slot the inquiry skips shows up as
    // a mismatch rather than a lucky zero.
    std::vector<int32_t> values(kEnvAttrCount, -12345);
    std::vector<CmiAttribute> list;
    // Each pair holds a name and a pointer into values; the vector is sized before the loop, so
    // those pointers stay valid while the list is in use.
    for (int i = 0; i < kEnvAttrCount; ++i) list.push_back(test::pointerPair(defaults[i].name, &values[i]));
    ASSERT_EQ(inquireEnvironmentAttributes(env, list), kOk);
    // Streaming the name shows which attribute failed, since the values alone look alike.
    for (int i = 0; i < kEnvAttrCount; ++i) EXPECT_EQ(values[i], defaults[i].value) << defaults[i].name;

    EXPECT_EQ(closeEnvironment(env), kOk);
}

// ---------------------------------------------------------------------------
// The handle check: a record that is not an open environment

struct BrokenRecord {
    const char *name;
    // Each instantiated case gets the magic, the state or both wrong, so the check has to look at
    // both fields.
    uint32_t magic;
    int32_t operationalState;
};

class EnvironmentCheck : public testing::TestWithParam<BrokenRecord> {};

TEST_P(EnvironmentCheck, EveryOperationAnswers24AndLeavesTheRecordAlone) {
    const BrokenRecord &c = GetParam();
    ScopedEnvironment original;
    ASSERT_NE(original.get(), nullptr);
    // A copy of a real record, broken the way a closed or foreign record is;
    // the original stays intact and is closed normally.
    Environment copy = *original.get();
    copy.magic = c.magic;
    setEnvAttr(&copy, EnvAttr::operationalState, c.operationalState);
    // A sentinel: any write to the copy by the calls below would replace it, which the reportError
    // check detects.
    copy.lastError = 5;

    EXPECT_EQ(checkEnvironment(&copy), kInvalidHandle);
    // On a bad record lastError answers kInvalidHandle instead of the stored 5.
    EXPECT_EQ(lastError(&copy), kInvalidHandle);

    EXPECT_EQ(setEnvironmentAttribute(&copy, "byteBoundary", 256), kInvalidHandle);
    // The refused set stored nothing: byteBoundary still holds its default of 0, not 256.
    EXPECT_EQ(envAttr(&copy, EnvAttr::byteBoundary), 0);
    // A sentinel that a refused inquiry must leave untouched.
    int32_t value = -7;
    EXPECT_EQ(inquireEnvironmentAttribute(&copy, "byteBoundary", &value), kInvalidHandle);
    EXPECT_EQ(value, -7);

    reportError(&copy, kOutOfRange);
    EXPECT_EQ(copy.lastError, 5) << "a bad record must not be written";

    EXPECT_EQ(createObject(&copy, nullptr, ObjectClass::GenericImage, nullptr), nullptr);
    // The failed create linked nothing into the record's object list.
    EXPECT_EQ(copy.objects, nullptr);
    EXPECT_EQ(closeEnvironment(&copy), kInvalidHandle);
    // The refused close leaves the magic as the case set it.
    EXPECT_EQ(copy.magic, c.magic);
}

// The name generator turns each case's label into its test name, so a failure shows which kind of
// broken record caused it.
INSTANTIATE_TEST_SUITE_P(
    Records, EnvironmentCheck,
    testing::Values(BrokenRecord{"cleared_as_after_close", 0, kStateClosedValue},
                    BrokenRecord{"wrong_magic", 0x49504901u, kStateOpenValue},
                    BrokenRecord{"magic_byte_swapped", 0x00495049u, kStateOpenValue},
                    BrokenRecord{"state_closed", kEnvironmentMagic, kStateClosedValue},
                    BrokenRecord{"state_zero", kEnvironmentMagic, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EnvironmentCheckNull, NullIsAnInvalidHandle) {
    EXPECT_EQ(checkEnvironment(nullptr), kInvalidHandle);
    EXPECT_EQ(lastError(nullptr), kInvalidHandle);
    EXPECT_EQ(closeEnvironment(nullptr), kInvalidHandle);
    EXPECT_EQ(setEnvironmentAttribute(nullptr, "byteBoundary", 1), kInvalidHandle);
    // reportError returns nothing, so reaching the end of the test is the whole check.
    reportError(nullptr, kOutOfRange);  // must not crash
}

TEST(EnvironmentCheckState, ClosingTheStateThroughTheAttributesInvalidatesTheHandle) {
    Environment *env = openEnvironment();
    ASSERT_NE(env, nullptr);
    // operationalState is an ordinary attribute, yet it also takes part in the handle check.
    ASSERT_EQ(setEnvironmentAttribute(env, "operationalState", kStateClosedValue), kOk);
    EXPECT_EQ(checkEnvironment(env), kInvalidHandle);
    // Once the state reads closed, even a set that would reopen it is refused, so the record
    // cannot recover through the named attributes.
    EXPECT_EQ(setEnvironmentAttribute(env, "operationalState", kStateOpenValue), kInvalidHandle);
    EXPECT_EQ(closeEnvironment(env), kInvalidHandle);
    // Reopen the record by hand so that it can be freed.
    setEnvAttr(env, EnvAttr::operationalState, kStateOpenValue);
    // Now the close succeeds and frees the record.
    EXPECT_EQ(closeEnvironment(env), kOk);
}

// ---------------------------------------------------------------------------
// Named attributes

TEST(EnvironmentAttributes, UnknownNameStopsTheSetWalkKeepingEarlierEntries) {
    ScopedEnvironment env;
    const CmiAttribute list[] = {
        {"interpolation", 7},
        {"byteBoundary", 256},
        {"ByteBoundary", 4},     // names are case-sensitive
        {"thresholdRamp", 99},   // after the unknown name: not applied
    };
    // Pairs are applied in order until the first unknown name; the call returns kOutOfRange and
    // also records it as the last error.
    EXPECT_EQ(setEnvironmentAttributes(env, list), kOutOfRange);
    EXPECT_EQ(lastError(env), kOutOfRange);
    // interpolation and byteBoundary came before the unknown name and keep their new values, while
    // thresholdRamp keeps its default of 42 because the walk never reached it.
    EXPECT_EQ(envAttr(env, EnvAttr::interpolation), 7);
    EXPECT_EQ(envAttr(env, EnvAttr::byteBoundary), 256);
    EXPECT_EQ(envAttr(env, EnvAttr::thresholdRamp), 42);
}

TEST(EnvironmentAttributes, UnknownNameStopsTheInquireWalk) {
    ScopedEnvironment env;
    int32_t first = -1, last = -1;
    const CmiAttribute list[] = {
        test::pointerPair("signedIntegerPrecision", &first),
        {"noSuchAttribute", 0},
        test::pointerPair("interlacePass", &last),
    };
    EXPECT_EQ(inquireEnvironmentAttributes(env, list), kOutOfRange);
    // The first slot was filled with its default of 16 before the walk stopped, and the slot after
    // the unknown name keeps -1.
    EXPECT_EQ(first, 16);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(lastError(env), kOutOfRange);
}

TEST(EnvironmentAttributes, LaterPairForTheSameNameWins) {
    ScopedEnvironment env;
    // Pairs are applied one after another, so a repeated name ends with the value of its last
    // pair, here 3.
    const CmiAttribute list[] = {{"debugState", 1}, {"debugState", 3}};
    ASSERT_EQ(setEnvironmentAttributes(env, list), kOk);
    int32_t value = 0;
    ASSERT_EQ(inquireEnvironmentAttribute(env, "debugState", &value), kOk);
    EXPECT_EQ(value, 3);
}

// ---------------------------------------------------------------------------
// Precision by data type

TEST(EnvironmentPrecision, FollowsThePrecisionAttributeOfEachType) {
    struct Case {
        int32_t dataType;
        const char *attribute;  // null: no precision for the type
        int32_t byDefault;
    };
    // Five codes map to a precision attribute with its default; 175, 0 and -153 answer -1 and have
    // nothing to set.
    const Case cases[] = {
        {18, "booleanPrecision", 1},
        {35, "complexArithmeticPrecision", 64},
        {153, "nonnegativeIntegerPrecision", 8},
        {161, "realArithmeticPrecision", 32},
        {174, "signedIntegerPrecision", 16},
        {175, nullptr, -1},
        {0, nullptr, -1},
        {-153, nullptr, -1},
    };
    ScopedEnvironment env;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dataType);
        EXPECT_EQ(precisionForDataType(env, c.dataType), c.byDefault);
        if (c.attribute == nullptr) continue;
        // Every case sets a different attribute, so an earlier set never changes the default a
        // later case expects; reading 12 back shows the precision is looked up in the record on
        // each call.
        ASSERT_EQ(setEnvironmentAttribute(env, c.attribute, 12), kOk);
        EXPECT_EQ(precisionForDataType(env, c.dataType), 12);
    }
}

// ---------------------------------------------------------------------------
// The error log

struct LogCase {
    const char *name;
    bool existing;            // the log file exists before the first report
};

class EnvironmentLog : public testing::TestWithParam<LogCase> {};

TEST_P(EnvironmentLog, AppendsOneCrLfLinePerReportedError) {
    const LogCase &c = GetParam();
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.file("errors.log");
    const std::string earlier = "earlier content\n";
    // The seed line ends in a bare LF, so the expected text shows the old content kept as it was,
    // with the new lines after it.
    if (c.existing) ASSERT_TRUE(test::putFile(path, {earlier.begin(), earlier.end()}));

    // The name is copied at open: the caller's buffer may change afterwards.
    std::vector<char> name(path.begin(), path.end());
    // openEnvironment takes a C string, so the buffer is terminated by hand.
    name.push_back('\0');
    Environment *env = openEnvironment(name.data());
    ASSERT_NE(env, nullptr);
    // Every character except the terminator is overwritten after the open; had the record kept the
    // caller's pointer, the reports would miss the expected file.
    std::fill(name.begin(), name.end() - 1, 'x');
    // A non-empty log name turns reporting on at open, with a state of 1.
    EXPECT_EQ(envAttr(env, EnvAttr::errorReportingState), 1);

    reportError(env, kOutOfRange);
    reportError(env, kInvalidInstance);
    EXPECT_EQ(lastError(env), kInvalidInstance);
    EXPECT_EQ(closeEnvironment(env), kOk);

    // Each line is "ipi: " and the error's message, so kOutOfRange gives "ipi: Out of range\r\n".
    const std::string expected = (c.existing ? earlier : std::string()) +
                                 "ipi: Out of range\r\n"
                                 "ipi: Invalid instance\r\n";
    EXPECT_EQ(fileText(path), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, EnvironmentLog,
                         testing::Values(LogCase{"existing_file_is_not_truncated", true},
                                         LogCase{"missing_file_is_created", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EnvironmentLogText, SystemErrorLogsTheSystemMessage) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.file("errors.log");
    ScopedEnvironment env(path.c_str());
    // For kSystemError the logged text is strerror of the errno current at the report, not a fixed
    // message.
    errno = ENOENT;
    reportError(env, kSystemError);
    EXPECT_EQ(lastError(env), kSystemError);
    EXPECT_EQ(fileText(path), std::string("ipi: ") + std::strerror(ENOENT) + "\r\n");
}

TEST(EnvironmentLogText, UnwritableLogIsSilentAndTheErrorStaysRecorded) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    // The parent folder does not exist, so the log cannot be opened or created.
    const std::string path = folder.file("missing-folder/errors.log");
    ScopedEnvironment env(path.c_str());
    reportError(env, kSyntaxError);
    EXPECT_EQ(lastError(env), kSyntaxError);
    // Neither the log nor its missing folder appeared in the scratch folder.
    EXPECT_TRUE(folder.entries().empty());
}

// Runs a test body with the current directory moved into a scratch folder,
// where an environment without a log name would put its "stderr" file.
class InScratchDirectory {
public:
    // The current directory is saved first, so the destructor can restore it even when an
    // assertion ends the test early.
    InScratchDirectory() : previous_(std::filesystem::current_path()) {
        // folder_.file("") gives the folder's own path; if the folder failed, the directory is not
        // changed and tests stop at their ok() assertion.
        if (folder_.ok()) std::filesystem::current_path(folder_.file(""));
    }
    // The destructor body runs before the members are destroyed, so the directory is moved back
    // before folder_ is cleaned up.
    ~InScratchDirectory() { std::filesystem::current_path(previous_); }
    const ScratchFolder &folder() const { return folder_; }

private:
    ScratchFolder folder_;
    std::filesystem::path previous_;
};

TEST(EnvironmentLogOff, WithoutALogNameNothingIsEverWritten) {
    InScratchDirectory here;
    ASSERT_TRUE(here.folder().ok());
    // A null pointer and an empty string both count as no name: reporting stays off and no name is
    // stored.
    for (const char *logName : {static_cast<const char *>(nullptr), ""}) {
        Environment *env = openEnvironment(logName);
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(envAttr(env, EnvAttr::errorReportingState), 0);
        EXPECT_EQ(env->logName, nullptr);
        reportError(env, kOutOfRange);
        reportError(env, kSystemError);
        // The error is still recorded even though nothing is logged.
        EXPECT_EQ(lastError(env), kSystemError);
        EXPECT_EQ(closeEnvironment(env), kOk);
    }
    // The scratch folder is the current directory here, so this also shows that no "stderr" file
    // was made.
    EXPECT_TRUE(here.folder().entries().empty());
}

TEST(EnvironmentLogOff, TurningReportingOffStopsWritingTheLog) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.file("errors.log");
    ScopedEnvironment env(path.c_str());
    // Reporting can be switched off after open even though a log name is set.
    ASSERT_EQ(setEnvironmentAttribute(env, "errorReportingState", 0), kOk);
    reportError(env, kOutOfRange);
    EXPECT_EQ(lastError(env), kOutOfRange);
    EXPECT_TRUE(folder.entries().empty());
}

TEST(EnvironmentLogOff, ReportingOnWithoutANameWritesTheStderrFile) {
    InScratchDirectory here;
    ASSERT_TRUE(here.folder().ok());
    {
        // The inner scope closes the record before the file is read.
        ScopedEnvironment env;
        // With reporting on and no name, errors go to a file named "stderr" in the current
        // directory, which here is the scratch folder.
        ASSERT_EQ(setEnvironmentAttribute(env, "errorReportingState", 1), kOk);
        reportError(env, kFileNotFound);
    }
    EXPECT_EQ(fileText(here.folder().file("stderr")), "ipi: File Not Found\r\n");
}

}  // namespace
}  // namespace orvo
