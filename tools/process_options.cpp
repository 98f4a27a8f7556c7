// The option table of `orvo process` and its one parser.  Each row says
// what kind of value the option takes (a number in a range, a word of a
// list, a rectangle, ...) and which setting receives it.  The ranges of the
// options that are parameters of an operation are its descriptor's, read
// while compiling.
#include "process_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/process/operations.h"
#include "options.h"
#include "picture.h"

namespace orvo::cli {
namespace {

// Each word table below is searched by parseWord, which compares exactly, case included, and stops
// at the first match. Several words in one table may give the same code.
constexpr Name kInterpolations[] = {{"nearest", CMI_INTERPOLATION_NEAREST},
                                    {"bilinear", CMI_INTERPOLATION_BILINEAR},
                                    {"bspline", CMI_INTERPOLATION_BSPLINE},
                                    {"cubic", CMI_INTERPOLATION_CUBIC}};
constexpr Name kMorphologies[] = {{"none", CMI_MORPHOLOGY_NONE},
                                  {"keep-set", CMI_MORPHOLOGY_KEEP_SET},
                                  {"keep-clear", CMI_MORPHOLOGY_KEEP_CLEAR}};
// "horizontal" and "left-right" give one code, "vertical" and "top-bottom" another, and "both"
// stores 0.
constexpr Name kDirections[] = {{"horizontal", CMI_HORIZONTAL}, {"left-right", CMI_HORIZONTAL},
                                {"vertical", CMI_VERTICAL},     {"top-bottom", CMI_VERTICAL},
                                {"both", 0}};
constexpr Name kCalculations[] = {
    {"add", CMI_CALC_ADD},       {"subtract", CMI_CALC_SUBTRACT},     {"multiply", CMI_CALC_MULTIPLY},
    {"divide", CMI_CALC_DIVIDE}, {"darker", CMI_CALC_DARKER},         {"lighter", CMI_CALC_LIGHTER},
    {"difference", CMI_CALC_DIFFERENCE}, {"and", CMI_CALC_AND},       {"or", CMI_CALC_OR},
    {"nand", CMI_CALC_NAND},     {"nor", CMI_CALC_NOR},               {"xor", CMI_CALC_XOR}};
// "first" stores 1, which is also the default of Settings::target; "second" stores 0.
constexpr Name kTargets[] = {{"first", 1}, {"second", 0}};
// "max" and "largest" are the same rank, as are "min" and "smallest".
constexpr Name kRanks[] = {{"max", CMI_RANK_LARGEST}, {"largest", CMI_RANK_LARGEST},
                           {"min", CMI_RANK_SMALLEST}, {"smallest", CMI_RANK_SMALLEST}};
constexpr Name kMethods[] = {{"threshold", CMI_METHOD_THRESHOLD},
                             {"diffusion", CMI_METHOD_ERROR_DIFFUSION},
                             {"pattern", CMI_METHOD_PATTERN}};
// "diffusion" and "pattern" give the same codes as in kMethods; only "none" has a dither code of
// its own.
constexpr Name kDithers[] = {{"none", CMI_DITHER_NONE},
                             {"diffusion", CMI_METHOD_ERROR_DIFFUSION},
                             {"pattern", CMI_METHOD_PATTERN}};
constexpr Name kQuantizations[] = {{"popularity", CMI_QUANTIZE_POPULARITY},
                                   {"uniform", CMI_QUANTIZE_UNIFORM},
                                   {"median-cut", CMI_QUANTIZE_MEDIAN_CUT}};
// "gray" and "grey" both give the greyscale mode.
constexpr Name kModes[] = {{"bitmap", CMI_MODE_BITMAP},       {"16", CMI_MODE_16_COLOURS},
                           {"256", CMI_MODE_256_COLOURS},     {"gray", CMI_MODE_GRAYSCALE},
                           {"grey", CMI_MODE_GRAYSCALE},      {"rgb", CMI_MODE_RGB},
                           {"inverted-gray", CMI_MODE_INVERTED_GRAY}};
constexpr Name kRepositories[] = {{"memory", CMI_REPOSITORY_MEMORY}, {"file", 83}};

// The kind picks the branch of applyProcessOption's switch, and so which of Spec's fields are
// read.
enum class Kind : uint8_t {
    integer,      // a decimal integer from low to high
    word,         // one of the words
    real,         // a finite number from low to high (above low when lowExcluded)
    rect,         // X,Y,W,H, width and height 1 or more
    size,         // WxH, both 1 or more
    scale,        // P[%][xQ[%]]
    list,         // `count` integers from low to high (1 .. -count when negative)
    text,         // taken as it is
    flag,         // no value
    format,       // an output format
    compression,  // a compression name
};

using Target = std::variant<int32_t Settings::*, std::optional<int32_t> Settings::*, double Settings::*,
                            std::optional<double> Settings::*, std::optional<Rect> Settings::*,
                            std::optional<std::pair<int32_t, int32_t>> Settings::*,
                            std::optional<std::pair<double, double>> Settings::*, std::vector<int32_t> Settings::*,
                            std::optional<std::vector<int32_t>> Settings::*, std::optional<std::string> Settings::*,
                            bool Settings::*>;

// One row of the option table. The row's index in kSpecs is the option's identity for getopt_long
// and processOptionName. low and high are read by integer, real and list options, words by word
// options, and count by list options.
struct Spec {
    const char *name;
    Kind kind;
    Target target;
    double low = 0, high = 0;
    std::span<const Name> words = {};
    int count = 0;
    bool lowExcluded = false;
    // Read only through processOptionCommon.
    bool common = false;  // taken by every operation
};

// The range of a parameter of an operation, as its descriptor accepts it.
struct Range {
    double low, high;
};
// Reads the bounds from the operation's descriptor. When used in a constexpr initializer, the
// lookup runs at compile time. A parameter the descriptor lacks gives {1, 0}, a range that no
// value passes.
constexpr Range rangeOf(OperationId id, const char *parameter) {
    const OperationParameter *p = findParameter(describe(id), parameter);
    return p != nullptr ? Range{static_cast<double>(p->low), static_cast<double>(p->high)} : Range{1, 0};
}
// kBand is the descriptor's range for "red"; the table uses it for --green and --blue as well.
constexpr Range kBrightness = rangeOf(OperationId::brightnessAndContrast, "brightness"),
                kContrast = rangeOf(OperationId::brightnessAndContrast, "contrast"),
                kBand = rangeOf(OperationId::colourBalance, "red"), kHue = rangeOf(OperationId::hueSaturation, "hue"),
                kSaturation = rangeOf(OperationId::hueSaturation, "saturation"),
                kLightness = rangeOf(OperationId::hueSaturation, "lightness"),
                kThreshold = rangeOf(OperationId::modeBitmap, "threshold"),
                kRadius = rangeOf(OperationId::median, "size"), kAmount = rangeOf(OperationId::pinch, "amount");
// Compilation fails if the descriptors change these bounds, or if the fallback {1, 0} is returned
// for the median size.
static_assert(kRadius.low == 1 && kRadius.high == 7 && kAmount.high == 100 && kThreshold.high == 255);

using S = Settings;
// Rows use positional initialisation: low, high, words, count, lowExcluded, common. Moving a row
// changes its getopt value. For example, --fill takes 1 to 3 values from 0 to 255 (count -3), and
// --levels exactly 3 from 2 to 256. --gamma must lie above 0, because lowExcluded is true.
const Spec kSpecs[] = {
    {"size", Kind::size, &S::size},
    {"scale", Kind::scale, &S::scale},
    {"interpolation", Kind::word, &S::interpolation, 0, 0, kInterpolations},
    {"morphology", Kind::word, &S::morphology, 0, 0, kMorphologies},
    {"angle", Kind::real, &S::angle, -1e6, 1e6},
    {"direction", Kind::word, &S::direction, 0, 0, kDirections},
    {"region", Kind::rect, &S::region},
    {"place", Kind::rect, &S::place},
    {"fill", Kind::list, &S::fill, 0, 255, {}, -3},
    {"method", Kind::word, &S::method, 0, 0, kMethods},
    {"threshold", Kind::integer, &S::threshold, kThreshold.low, kThreshold.high},
    {"dither", Kind::word, &S::dither, 0, 0, kDithers},
    {"quantization", Kind::word, &S::quantization, 0, 0, kQuantizations},
    {"levels", Kind::list, &S::levels, 2, 256, {}, 3},
    {"brightness", Kind::integer, &S::brightness, kBrightness.low, kBrightness.high},
    {"contrast", Kind::integer, &S::contrast, kContrast.low, kContrast.high},
    {"red", Kind::integer, &S::red, kBand.low, kBand.high},
    {"green", Kind::integer, &S::green, kBand.low, kBand.high},
    {"blue", Kind::integer, &S::blue, kBand.low, kBand.high},
    {"hue", Kind::integer, &S::hue, kHue.low, kHue.high},
    {"saturation", Kind::integer, &S::saturation, kSaturation.low, kSaturation.high},
    {"lightness", Kind::integer, &S::lightness, kLightness.low, kLightness.high},
    {"gamma", Kind::real, &S::gamma, 0, 1e6, {}, 0, true},
    {"repository", Kind::word, &S::repository, 0, 0, kRepositories, 0, false, true},
    {"page", Kind::integer, &S::page, 1, INT32_MAX, {}, 0, false, true},
    {"mode", Kind::word, &S::mode, 0, 0, kModes, 0, false, true},
    {"compression", Kind::compression, &S::compression, 0, 0, {}, 0, false, true},
    {"with", Kind::text, &S::with},
    {"with-page", Kind::integer, &S::withPage, 1, INT32_MAX},
    {"region2", Kind::rect, &S::region2},
    {"ratio", Kind::real, &S::ratio, 0, 1},
    {"target", Kind::word, &S::target, 0, 0, kTargets},
    {"operation", Kind::word, &S::operation, 0, 0, kCalculations},
    {"radius", Kind::integer, &S::radius, kRadius.low, kRadius.high},
    {"rank", Kind::word, &S::rank, 0, 0, kRanks},
    {"amount", Kind::integer, &S::amount, kAmount.low, kAmount.high},
    {"to", Kind::format, &S::format, 0, 0, {}, 0, false, true},
    {"directory", Kind::text, &S::directory, 0, 0, {}, 0, false, true},
    {"jobs", Kind::integer, &S::jobs, 1, 256, {}, 0, false, true},
    {"progress", Kind::flag, &S::progress, 0, 0, {}, 0, false, true},
};
// Gives both the size of LongOptions and the bound of every index check below.
constexpr int kSpecCount = static_cast<int>(std::size(kSpecs));

// getopt_long's entries: the table's, --help, and the terminator.
struct LongOptions {
    // Two more entries than the table: --help and the terminator.
    option entries[kSpecCount + 2];
    LongOptions() {
        for (int i = 0; i < kSpecCount; ++i) {
            // Only flag options take no argument. The value is kProcessOptionFirst plus the row
            // index, so --scale (index 1) returns 257. Values from 256 up cannot be mistaken for a
            // short option's character such as 'h'.
            entries[i] = {kSpecs[i].name, kSpecs[i].kind == Kind::flag ? no_argument : required_argument, nullptr,
                          kProcessOptionFirst + i};
        }
        entries[kSpecCount] = {"help", no_argument, nullptr, 'h'};
        // getopt_long stops at this all-null entry.
        entries[kSpecCount + 1] = {nullptr, 0, nullptr, 0};
    }
};

// Stores `value` in the setting of `target` (an optional setting is given).
template <class Value>
bool store(Settings &settings, const Target &target, Value value) {
    // std::visit hands the lambda the member pointer the row holds. if constexpr compiles the
    // assignment only when that field can be assigned from Value. Any other pairing of kind and
    // target returns false at run time instead of failing to build.
    return std::visit(
        [&](auto member) {
            using Field = std::remove_reference_t<decltype(settings.*member)>;
            if constexpr (std::is_assignable_v<Field &, Value>) {
                settings.*member = std::move(value);
                return true;
            } else {
                return false;
            }
        },
        target);
}

// errno is cleared first so that only this call's ERANGE counts. Text with no digits, trailing
// characters (such as "1.5x"), an infinity or a NaN is rejected, and value is then left as it was.
bool parseReal(const char *text, double &value) {
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// "50%" or "50" (both axes), "50%x25%" (each axis); from 0.001 to 100000 percent.
bool parseScale(const char *text, std::pair<double, double> &scale) {
    // The text is split at its first 'x'. "50%x25%" gives (50, 25); "50" gives (50, 50). An
    // optional trailing '%' is dropped from each part, and each part must lie within 0.001 to
    // 100000.
    std::string s = text;
    const size_t x = s.find('x');
    auto one = [](std::string part, double &value) {
        if (!part.empty() && part.back() == '%') part.pop_back();
        return parseReal(part.c_str(), value) && value >= 0.001 && value <= 100000;
    };
    if (x == std::string::npos) {
        if (!one(s, scale.first)) return false;
        scale.second = scale.first;
        return true;
    }
    return one(s.substr(0, x), scale.first) && one(s.substr(x + 1), scale.second);
}

// A list of `low`..`high` integers: exactly `count` of them, or 1..-count
// when count is negative.
bool parseList(const char *text, int count, double low, double high, std::vector<int32_t> &numbers) {
    const std::string_view s = text;
    // The number of values is one more than the number of commas: "1,2,3" gives 3, and an empty
    // text gives 1.
    const size_t given = 1 + static_cast<size_t>(std::count(s.begin(), s.end(), ','));
    // A positive count must match exactly. A negative count is a maximum: with -3, "10,20" passes
    // and "1,2,3,4" fails.
    if (count > 0 ? given != static_cast<size_t>(count) : given > static_cast<size_t>(-count)) return false;
    // parseNumbers is asked for exactly the counted number of values.
    if (!parseNumbers(text, ',', given, numbers)) return false;
    for (int32_t n : numbers)
        if (n < low || n > high) return false;
    return true;
}

// When no word matches, false is returned and code is left as it was.
bool parseWord(std::span<const Name> words, std::string_view text, int32_t &code) {
    for (const Name &n : words) {
        if (text == n.name) {
            code = n.code;
            return true;
        }
    }
    return false;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the pointer stays
// valid for every later getopt_long call.
const option *processLongOptions() {
    static const LongOptions options;
    return options.entries;
}

// A linear search for the exact option name, without the leading dashes.
int processOptionIndex(const char *name) {
    for (int i = 0; i < kSpecCount; ++i)
        if (std::strcmp(kSpecs[i].name, name) == 0) return i;
    return -1;
}

// An index outside the table gives "?" rather than null, so it can always be printed.
const char *processOptionName(int index) { return index >= 0 && index < kSpecCount ? kSpecs[index].name : "?"; }

bool processOptionCommon(int index) { return index >= 0 && index < kSpecCount && kSpecs[index].common; }

// Returns false for an index outside the table, text that does not parse, a value out of range, or
// a kind the target cannot hold. Every branch stores last, so settings change only once the value
// has passed its checks.
bool applyProcessOption(int index, const char *text, Settings &settings, std::string &refusal) {
    if (index < 0 || index >= kSpecCount) return false;
    const Spec &spec = kSpecs[index];
    switch (spec.kind) {
    case Kind::integer: {
        std::vector<int32_t> n;
        // The low and high bounds are doubles and are compared with the parsed integer: --page "0"
        // fails because its low is 1.
        return parseNumbers(text, ',', 1, n) && n[0] >= spec.low && n[0] <= spec.high &&
               store(settings, spec.target, n[0]);
    }
    case Kind::word: {
        int32_t code = 0;
        return parseWord(spec.words, text, code) && store(settings, spec.target, code);
    }
    case Kind::real: {
        double v = 0;
        if (!parseReal(text, v)) return false;
        // With lowExcluded, --gamma "0" is refused while "0.1" is accepted.
        const bool aboveLow = spec.lowExcluded ? v > spec.low : v >= spec.low;
        return aboveLow && v <= spec.high && store(settings, spec.target, v);
    }
    case Kind::rect: {
        std::vector<int32_t> n;
        // All four values are at least 0, so x and y cannot be negative. Width and height must be
        // at least 1: "10,20,0,5" is refused.
        if (!parseList(text, 4, 0, INT32_MAX, n) || n[2] < 1 || n[3] < 1) return false;
        return store(settings, spec.target, Rect{n[0], n[1], n[2], n[3]});
    }
    case Kind::size: {
        std::vector<int32_t> n;
        // Two values separated by 'x', as in "640x480", each at least 1.
        if (!parseNumbers(text, 'x', 2, n) || n[0] < 1 || n[1] < 1) return false;
        return store(settings, spec.target, std::pair{n[0], n[1]});
    }
    case Kind::scale: {
        std::pair<double, double> scale;
        return parseScale(text, scale) && store(settings, spec.target, scale);
    }
    case Kind::list: {
        std::vector<int32_t> n;
        // The list is moved into the setting; its length is one the count allowed.
        return parseList(text, spec.count, spec.low, spec.high, n) && store(settings, spec.target, std::move(n));
    }
    // The text is stored whole, an empty text included.
    case Kind::text: return store(settings, spec.target, std::string(text));
    // The text is not read: a flag's presence alone stores true.
    case Kind::flag: return store(settings, spec.target, true);
    case Kind::format: {
        int32_t format = 0;
        // Only names in kWritableFormats are accepted.
        if (!lookup(kWritableFormats, text, format)) return false;
        // GIF is still stored and true is returned. The refusal message is left for the caller to
        // act on.
        if (format == CMI_FORMAT_GIF) refusal = gifRefusal();
        return store(settings, spec.target, format);
    }
    case Kind::compression: {
        int32_t code = 0;
        return compressionCode(text, code) && store(settings, spec.target, code);
    }
    }
    // Reached only for a kind outside the enumeration.
    return false;
}

}  // namespace orvo::cli
