// The options of `orvo process`: one table of every option the command
// knows (its name, what its value is and where it goes), parsed the same
// way for all of them.  Which operation takes which option comes from the
// operation descriptors (core/process/operations.h).
#pragma once

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvo/orvocore.h"

namespace orvo::cli {

struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Everything the command line said, before it is applied to an image.
struct Settings {
    std::optional<std::pair<int32_t, int32_t>> size;
    std::optional<std::pair<double, double>> scale;  // percent
    std::optional<int32_t> interpolation;
    int32_t morphology = CMI_MORPHOLOGY_NONE;
    std::optional<double> angle;
    std::optional<int32_t> direction;
    std::optional<Rect> region, place;
    std::vector<int32_t> fill;  // 1 to 3 levels
    int32_t method = CMI_METHOD_ERROR_DIFFUSION;
    int32_t threshold = 127;
    int32_t dither = CMI_METHOD_ERROR_DIFFUSION;
    int32_t quantization = CMI_QUANTIZE_POPULARITY;
    std::optional<std::vector<int32_t>> levels;
    int32_t brightness = 0, contrast = 0, red = 0, green = 0, blue = 0;
    int32_t hue = 0, saturation = 0, lightness = 0;
    double gamma = 1.0;
    std::optional<int32_t> repository;
    int32_t page = 1;
    std::optional<int32_t> mode;
    std::optional<int32_t> compression;
    std::optional<std::string> with;  // the second image of blend and calculate
    int32_t withPage = 1;
    std::optional<Rect> region2;
    double ratio = 0.5;
    int32_t target = 1;
    std::optional<int32_t> operation;
    int32_t radius = 1;
    int32_t rank = CMI_RANK_LARGEST;
    int32_t amount = 50;
    // Where the results go.
    int32_t format = 0;  // --to
    std::optional<std::string> directory;
    int32_t jobs = 1;
    bool progress = false;
};

// getopt_long's table of the options: each option's value is its index in
// the command's table plus kProcessOptionFirst; then --help (value 'h').
inline constexpr int kProcessOptionFirst = 256;
const option *processLongOptions();
// The table index of the long option `name`, or -1.
int processOptionIndex(const char *name);
const char *processOptionName(int index);
// Whether every operation takes the option (the page, mode, repository and
// output options).
bool processOptionCommon(int index);

// Stores the value of option `index` in `settings`; false when it is not
// valid.  A value that is valid but refused for another reason sets
// `refusal` to the message for the user.
bool applyProcessOption(int index, const char *text, Settings &settings, std::string &refusal);

}  // namespace orvo::cli
