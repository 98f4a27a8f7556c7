// Environment record, error recording and the error log.
#include "core/data/environment.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "core/data/object.h"
#include "platform/safe_file.h"

namespace orvo {
namespace {

// Kept in EnvAttr order, so the index findAttribute returns is also the index into
// Environment::attributes and kTemplate.
constexpr const char *kAttributeNames[kEnvAttrCount] = {
    "booleanPrecision",
    "nonnegativeIntegerPrecision",
    "signedIntegerPrecision",
    "realArithmeticPrecision",
    "complexArithmeticPrecision",
    "boundaryCondition",
    "colourQuantization",
    "comformanceProfile",
    "errorDiffusion",
    "errorReportingState",
    "indexAssignmentState",
    "interpolation",
    "matchPointState",
    "morphologicalOperation",
    "operationalState",
    "realArithmeticImplementation",
    "roiState",
    "synchronicityState",
    "thresholdRamp",
    "byteBoundary",
    "progressive",
    "interlacePass",
    "debugState",
    "xDimensionLimit",
    "yDimensionLimit",
    "zDimensionLimit",
    "tDimensionLimit",
    "bDimensionLimit",
};

// The defaults every environment starts from ("operationalState" is closed
// here and set to open once the record is built).
constexpr int32_t kTemplate[kEnvAttrCount] = {
    1, 8, 16, 32, 64, 231, 211, 86, 85, 0, 0, 191, 0, 0, kStateClosedValue, 161, 0, 1, 42, 0, 0, 1, 0,
    2147483647, 2147483647, 2147483647, 2147483647, 2147483647,
};

// A linear, case-sensitive search over the 28 names. Null and unknown names both give -1, which
// the list functions turn into an out-of-range report.
int findAttribute(const char *name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < kEnvAttrCount; ++i) {
        if (std::strcmp(name, kAttributeNames[i]) == 0) return i;
    }
    return -1;
}

// Appends one log line.  A failing write is silent: the error stays recorded.
void writeLogLine(const Environment *env, int code) {
    // When logging was switched on through the attribute alone, there is no log name, and the text
    // "stderr" is passed to openForAppend.
    const char *target = env->logName != nullptr ? env->logName : "stderr";
    char text[300] = {};
    // The system message is taken from errno before the log is opened, so it describes the failed
    // call and not the logging.
    const char *message = code == kSystemError ? std::strerror(errno) : OrvoStatusText(code);
    int length = std::snprintf(text, sizeof text, "ipi: %s\n", message);
    if (length < 0) return;
    // snprintf returns the length the text would have had. Clamping to 299 keeps `length` within
    // what the buffer really holds.
    if (length >= static_cast<int>(sizeof text)) length = sizeof text - 1;
    // A line that fits with room to spare gets "\r\n" in place of its final "\n". For example,
    // "ipi: x\n" (length 7) becomes "ipi: x\r\n" (length 8). The shortest text, "ipi: \n", has
    // length 6, so length - 1 is never negative.
    if (length < 298) {
        text[length - 1] = '\r';
        text[length] = '\n';
        ++length;
    }
    // The log's own failures are not the call's: errno and the recorded
    // cause stay as they were.
    const int savedErrno = errno, savedCause = platform::lastFailure();
    platform::File log;
    if (platform::openForAppend(target, log)) log.write(text, static_cast<size_t>(length));
    log.close();
    platform::noteFailure(savedCause);
    errno = savedErrno;
}

}  // namespace

// EnvAttr::count and any other out-of-range value give null.
const char *environmentAttributeName(EnvAttr attribute) {
    int index = static_cast<int>(attribute);
    return index >= 0 && index < kEnvAttrCount ? kAttributeNames[index] : nullptr;
}

// The magic and template are in place before any setEnvAttr. operationalState is opened last, so
// checkEnvironment rejects the record until it is complete. The log name is a strdup copy, which
// closeEnvironment releases with std::free.
Environment *openEnvironment(const char *logName) {
    auto *env = new (std::nothrow) Environment;
    if (env == nullptr) return nullptr;
    env->magic = kEnvironmentMagic;
    std::memcpy(env->attributes, kTemplate, sizeof kTemplate);
    if (logName != nullptr && *logName != '\0') {
        env->logName = strdup(logName);
        if (env->logName == nullptr) {
            delete env;
            return nullptr;
        }
        setEnvAttr(env, EnvAttr::errorReportingState, 1);
    }
    setEnvAttr(env, EnvAttr::operationalState, kStateOpenValue);
    return env;
}

// A record whose magic is intact still fails once its operationalState is no longer open.
int checkEnvironment(const Environment *env) {
    if (env == nullptr || env->magic != kEnvironmentMagic ||
        envAttr(env, EnvAttr::operationalState) != kStateOpenValue) {
        return kInvalidHandle;
    }
    return kOk;
}

// Objects are freed before the magic is cleared and the state closed. The code returned is
// freeObjectTree's; a failed check is returned without being reported.
int closeEnvironment(Environment *env) {
    if (int code = checkEnvironment(env)) return code;
    int code = freeObjectTree(env);
    std::free(env->logName);
    env->logName = nullptr;
    env->magic = 0;
    setEnvAttr(env, EnvAttr::operationalState, kStateClosedValue);
    delete env;
    return code;
}

// A bad environment records nothing. Each report overwrites the previous one, so only the latest
// error is kept.
void reportError(Environment *env, int code) {
    if (checkEnvironment(env) != kOk) return;
    env->lastError = code;
    if (envAttr(env, EnvAttr::errorReportingState) != 0) writeLogLine(env, code);
}

// The first character must be a digit, so "", " 5" and "-5" mean no limit. Trailing text such as
// "12abc", or a value too large for strtoull (ERANGE), also gives 0, as does "0" itself.
uint64_t pixelLimit() {
    const char *text = std::getenv("ORVO_MAX_PIXELS");
    if (text == nullptr || *text < '0' || *text > '9') return 0;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return 0;
    return value;
}

bool exceedsPixelLimit(uint64_t width, uint64_t height) {
    const uint64_t limit = pixelLimit();
    if (limit == 0) return false;
    uint64_t pixels;
    // An overflowing product counts as over the limit. With a limit of 1000000, 1000 x 1001 =
    // 1001000 is over.
    return __builtin_mul_overflow(width, height, &pixels) || pixels > limit;
}

int lastError(const Environment *env) {
    if (int code = checkEnvironment(env)) return code;
    return env->lastError;
}

int inquireEnvironmentAttributes(Environment *env, std::span<const CmiAttribute> list) {
    if (int code = checkEnvironment(env)) return code;
    for (const CmiAttribute &pair : list) {
        int index = findAttribute(pair.name);
        // The walk stops at the first unknown name. Pairs before it have already been read (or, in
        // the setter, written).
        if (index < 0) return fail(env, kOutOfRange);
        // The pair's value carries an int32_t pointer. A null pointer skips the copy, but the name
        // is still checked.
        auto *target = reinterpret_cast<int32_t *>(pair.value);
        if (target != nullptr) *target = env->attributes[index];
    }
    return kOk;
}

int setEnvironmentAttributes(Environment *env, std::span<const CmiAttribute> list) {
    if (int code = checkEnvironment(env)) return code;
    for (const CmiAttribute &pair : list) {
        int index = findAttribute(pair.name);
        if (index < 0) return fail(env, kOutOfRange);
        // No value is checked. The attribute takes the low 32 bits of the pair's value as given.
        env->attributes[index] = static_cast<int32_t>(pair.value);
    }
    return kOk;
}

int inquireEnvironmentAttribute(Environment *env, const char *name, int32_t *value) {
    CmiAttribute pair{name, reinterpret_cast<intptr_t>(value)};
    return inquireEnvironmentAttributes(env, {&pair, 1});
}

int setEnvironmentAttribute(Environment *env, const char *name, int32_t value) {
    CmiAttribute pair{name, value};
    return setEnvironmentAttributes(env, {&pair, 1});
}

// The cases are the numeric values of code::kBoolean, kComplex, kNonnegativeInteger, kReal and
// kSignedInteger.
int32_t precisionForDataType(const Environment *env, int32_t dataType) {
    switch (dataType) {
    case 18: return envAttr(env, EnvAttr::booleanPrecision);
    case 35: return envAttr(env, EnvAttr::complexArithmeticPrecision);
    case 153: return envAttr(env, EnvAttr::nonnegativeIntegerPrecision);
    case 161: return envAttr(env, EnvAttr::realArithmeticPrecision);
    case 174: return envAttr(env, EnvAttr::signedIntegerPrecision);
    default: return -1;
    }
}

// The environment opens without a log. If the open fails, the status becomes kSystemError and ok()
// reports false.
CallEnvironment::CallEnvironment(int32_t *status) : env_(openEnvironment()), status_(status) {
    if (env_ == nullptr && status_ != nullptr) *status_ = kSystemError;
}

CallEnvironment::~CallEnvironment() { close(); }

// Clearing env_ makes a second call, such as the destructor's, do nothing more. A close error
// overwrites the status; with no status pointer, the result is kOk.
int32_t CallEnvironment::close() {
    if (env_ != nullptr) {
        int code = closeEnvironment(env_);
        env_ = nullptr;
        if (code != kOk && status_ != nullptr) *status_ = code;
    }
    return status_ != nullptr ? *status_ : kOk;
}

}  // namespace orvo
