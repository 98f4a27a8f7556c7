// `orvo transform IN OUT --rotate 90|180|270 | --flip h|v | --transpose |
// --transverse | --crop WxH+X+Y [--trim] [--exact] [--apply-orientation]`:
// the library's lossless JPEG transforms (CmiTransformJpegFile, and
// CmiTransformJpeg for standard output).  A standard-input or FIFO input
// is read whole into a nameless work file first.  The refusals the user
// answers with an option (edges that are not whole MCUs) are said in words
// that name the option.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli.h"
#include "input.h"
#include "orvo/orvocore.h"
#include "output.h"
#include "platform/file.h"

namespace orvo::cli {

namespace {

constexpr const char *kHelp =
    "Usage: orvo transform IN OUT [--rotate 90|180|270 | --flip h|v | --transpose |\n"
    "                      --transverse] [--crop WxH+X+Y] [--trim] [--exact]\n"
    "                      [--apply-orientation]\n"
    "Turn, flip or crop the JPEG file IN into OUT without decoding it to pixels:\n"
    "the DCT coefficients are moved and coded again with optimised Huffman\n"
    "tables, so the picture loses nothing (but with --exact, below).  Every\n"
    "APPn segment (EXIF, XMP, ICC) and comment is kept byte for byte; EXIF's\n"
    "pixel dimensions follow the new size.  IN or OUT may be '-' for standard\n"
    "input or output; OUT is replaced only when the whole file was written.\n"
    "\n"
    "  -r, --rotate DEG       turn clockwise by 90, 180 or 270 degrees\n"
    "  -f, --flip h|v         exchange left and right (h) or top and bottom (v)\n"
    "      --transpose        mirror across the top-left to bottom-right diagonal\n"
    "      --transverse       mirror across the top-right to bottom-left diagonal\n"
    "  -c, --crop WxH+X+Y     keep W x H pixels at X, Y of the turned picture; X and\n"
    "                         Y move left and up to the nearest MCU boundary\n"
    "      --trim             drop the partial MCUs at the right or bottom edge\n"
    "                         that the turn would move inside the picture\n"
    "      --exact            keep the size instead: each colour component whose\n"
    "                         8 x 8 blocks the turn would cut (its own width or\n"
    "                         height, after subsampling, not a multiple of 8) is\n"
    "                         decoded, turned and coded again with its own\n"
    "                         quantization table, losing one re-quantization;\n"
    "                         the others stay lossless (with --trim, --trim wins)\n"
    "      --apply-orientation  first turn as the EXIF Orientation tag says, then\n"
    "                         set it to 1\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "A turn that moves the right or bottom edge to the left or top needs that\n"
    "edge to be a whole MCU (8 pixels for grey and 4:4:4 pictures, 16 for the\n"
    "subsampled directions of 4:2:2 and 4:2:0); otherwise the command refuses\n"
    "and asks for --trim or --exact.  In a 4:2:0 picture 8 pixels more than a\n"
    "multiple of 16 wide, --flip h with --exact re-codes only the two colour\n"
    "components; the luminance is kept as it was.\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 when reading, transforming or\n"
    "writing failed, 2 for a wrong command line.\n";

// Numbering from 600 keeps the codes of the long-only options apart from every single-byte option
// character that getopt_long can return.
enum : int { kOptionTranspose = 600, kOptionTransverse, kOptionTrim, kOptionExact, kOptionApplyOrientation };

// "WxH+X+Y" with W, H from 1 and X, Y from 0.
bool parseCrop(const char *text, CMI_JPEG_TRANSFORM &t) {
    // The four numbers are W, H, X and Y; each must end exactly at its separator, and the last one
    // at the string's end.
    long values[4];
    const char separators[4] = {'x', '+', '+', '\0'};
    const char *at = text;
    for (int i = 0; i < 4; ++i) {
        // A digit must come first, which refuses the leading spaces and signs that strtol would
        // otherwise accept, so X and Y can never be negative.
        if (*at < '0' || *at > '9') return false;
        char *end = nullptr;
        errno = 0;
        values[i] = std::strtol(at, &end, 10);
        // errno catches values past the range of long, and the 65535 cap refuses the rest:
        // "640x480+16+8" gives 640, 480, 16 and 8, while "640x480+16" fails because its third
        // number ends at NUL rather than '+'.
        if (errno != 0 || end == at || values[i] > 65535 || *end != separators[i]) return false;
        at = end + 1;
    }
    // `t` is written only after every check has passed, so a refused crop leaves it untouched.
    if (values[0] < 1 || values[1] < 1) return false;
    t.cropWidth = static_cast<int>(values[0]);
    t.cropHeight = static_cast<int>(values[1]);
    t.cropX = static_cast<int>(values[2]);
    t.cropY = static_cast<int>(values[3]);
    return true;
}

// Says why the library refused, in the words of the command's options.
void reportRefusal(const char *in, int status, const CMI_JPEG_TRANSFORM &t) {
    // Status 18 is told apart by the options given: a crop is blamed first, then --trim.
    if (status == 13) {
        reportError(in, "the picture's right or bottom edge is not a whole MCU, and this transform would "
                        "move it inside the picture: add --trim to drop the partial MCUs, or --exact to "
                        "keep them and re-code the components whose blocks it cuts");
    } else if (status == 18 && t.cropWidth > 0) {
        reportError(in, "the crop region does not lie inside the (turned) picture");
    } else if (status == 18 && t.trim) {
        reportError(in, "trimming the partial MCUs would leave no picture");
    } else if (status == 3) {
        reportError(in, "only sequential Huffman-coded JPEG files with 8-bit samples in one scan can be "
                        "transformed (progressive, arithmetic-coded and 12-bit files cannot)");
    } else {
        // Any other status goes to `reportStatus`, together with errno as it stands when the
        // library returns.
        reportStatus(in, "cannot transform", status, errno);
    }
}

// Output to a named file goes through `CmiTransformJpegFile` on the input's path; output "-" maps
// the input, transforms it in memory and writes the result to standard output.
int transform(const char *in, const char *out, const CMI_JPEG_TRANSFORM &t) {
    InputFile input;
    // `open` returns an empty string on success and the reason otherwise.
    if (std::string why = input.open(in); !why.empty()) {
        reportError(in, why);
        return kFailure;
    }
    if (std::string_view(out) != "-") {
        const int status = CmiTransformJpegFile(input.path(), out, &t);
        // 25 is either side's: the input's when it cannot be opened.
        if (status == 25) {
            // The probe's open can change errno, so the library's errno is saved first.
            const int cause = errno;
            platform::File probe;
            // If the input can still be opened, the failure belongs to OUT and is reported against
            // it; otherwise errno is restored so that `reportRefusal` reports the input's cause.
            if (probe.open(input.path(), platform::FileMode::Read)) {
                reportError(out, std::string("cannot write: ") + std::strerror(cause));
                return kFailure;
            }
            errno = cause;
        }
        if (status != 0) {
            reportRefusal(in, status, t);
            return kFailure;
        }
        return kSuccess;
    }
    platform::MappedFile file;
    if (!file.open(input.path())) {
        reportError(in, std::string("cannot read: ") + std::strerror(errno));
        return kFailure;
    }
    void *result = nullptr;
    size_t length = 0;
    const int status = CmiTransformJpeg(file.data(), static_cast<size_t>(file.size()), &t, &result, &length);
    if (status != 0) {
        reportRefusal(in, status, t);
        return kFailure;
    }
    const std::string failed = writeOutput(out, {std::span<const uint8_t>(static_cast<const uint8_t *>(result), length)});
    // The buffer is released before the write result is checked, so it is freed on both paths.
    CmiReleaseBuffer(result);
    if (!failed.empty()) {
        // The output is standard output, which is why it is reported under the name "-".
        reportError("-", failed);
        return kFailure;
    }
    return kSuccess;
}

}  // namespace

int runTransform(int argc, char **argv) {
    static const option kOptions[] = {
        {"rotate", required_argument, nullptr, 'r'},
        {"flip", required_argument, nullptr, 'f'},
        {"transpose", no_argument, nullptr, kOptionTranspose},
        {"transverse", no_argument, nullptr, kOptionTransverse},
        {"crop", required_argument, nullptr, 'c'},
        {"trim", no_argument, nullptr, kOptionTrim},
        {"exact", no_argument, nullptr, kOptionExact},
        {"apply-orientation", no_argument, nullptr, kOptionApplyOrientation},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Zero-initialised, `t` has operation 0 and cropWidth 0, which the check after the loop reads
    // as "no turn" and "no crop".
    CMI_JPEG_TRANSFORM t{};
    const char *turnGiven = nullptr;
    // `turnGiven` keeps the name of the first turn option, so any second one is refused, even the
    // same option repeated ("--rotate 90 --rotate 180").
    auto setTurn = [&](int operation, const char *name) {
        if (turnGiven != nullptr) {
            return usageError("transform", std::string("--") + name + " cannot be combined with --" + turnGiven +
                                               ": give one turn or flip");
        }
        turnGiven = name;
        t.operation = operation;
        return static_cast<int>(kSuccess);
    };
    // Setting optind to 0 makes getopt_long start its scan over from the first argument.
    optind = 0;
    // The leading ':' makes getopt_long return ':' for a missing option value instead of printing
    // its own message; that case and '?' both reach `refusedOption`.
    for (int c; (c = getopt_long(argc, argv, ":r:f:c:h", kOptions, nullptr)) != -1;) {
        int refused = kSuccess;
        switch (c) {
        case 'r': {
            const std::string_view degrees = optarg;
            // Only the exact strings are accepted: "+90" or "90.0" gives 0 and is refused.
            const int operation = degrees == "90" ? CMI_JT_ROT90 : degrees == "180" ? CMI_JT_ROT180
                                                               : degrees == "270" ? CMI_JT_ROT270 : 0;
            if (operation == 0) return usageError("transform", "rotation '" + std::string(optarg) + "' is not 90, 180 or 270");
            refused = setTurn(operation, "rotate");
            break;
        }
        case 'f': {
            const std::string_view direction = optarg;
            if (direction != "h" && direction != "v")
                return usageError("transform", "flip '" + std::string(optarg) + "' is not h or v");
            refused = setTurn(direction == "h" ? CMI_JT_FLIP_H : CMI_JT_FLIP_V, "flip");
            break;
        }
        case kOptionTranspose: refused = setTurn(CMI_JT_TRANSPOSE, "transpose"); break;
        case kOptionTransverse: refused = setTurn(CMI_JT_TRANSVERSE, "transverse"); break;
        // --crop can be combined with a turn, and a later --crop replaces an earlier one.
        case 'c':
            if (!parseCrop(optarg, t))
                return usageError("transform", "crop '" + std::string(optarg) +
                                                   "' is not WxH+X+Y (W, H from 1; X, Y from 0)");
            break;
        case kOptionTrim: t.trim = 1; break;
        case kOptionExact: t.exact = 1; break;
        case kOptionApplyOrientation: t.applyOrientation = 1; break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("transform", argv, c);
        }
        if (refused != kSuccess) return refused;
    }
    // Exactly two operands must remain after the options: IN and OUT.
    if (argc - optind < 2) return usageError("transform", "give IN and OUT");
    if (argc - optind > 2) return usageError("transform", "only one IN and one OUT can be given");
    // --apply-orientation alone is enough to count as a transform, whereas --trim or --exact alone
    // is not.
    if (turnGiven == nullptr && t.cropWidth == 0 && !t.applyOrientation)
        return usageError("transform", "no transform given (--rotate, --flip, --transpose, --transverse, --crop "
                                       "or --apply-orientation)");
    return transform(argv[optind], argv[optind + 1], t);
}

}  // namespace orvo::cli
