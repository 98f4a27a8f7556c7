// `orvo info [--json] FILE...`: what the library says about each file - its
// format, how many images it holds, and each image's size, colour mode and
// compression.  A failed inquiry is reported and whatever was learnt before
// it is still shown; the exit status is 1 when any file failed.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "imagefile.h"
#include "input.h"
#include "bmpfile.h"
#include "picture.h"
#include "pnm.h"

namespace orvo::cli {

namespace {

// Printed to standard output by -h or --help; runInfo returns kSuccess right after, without
// reading any file.
constexpr const char *kHelp =
    "Usage: orvo info [--json] FILE...\n"
    "Show the format, number of images, and each image's size, colour mode and\n"
    "compression of image files (FILE '-': standard input).  PBM, PGM and PPM\n"
    "files are read whole by the command; GIF files and LZW-compressed TIFF pages\n"
    "are inquired, though they cannot be decoded.\n"
    "\n"
    "  --json      one JSON object per file (an array when there are several);\n"
    "              values not known are null, a failure is in \"error\"\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Exit status: 0 when every file was inquired, 1 when one failed, 2 for a\n"
    "wrong command line.\n";

// Why one file's report failed: what is the message, status the library's code when there is one,
// cause an errno value or 0.
struct Failure {
    std::string what;
    int32_t status;  // 0 for a failure that is not a library status
    int cause = 0;
};

// Everything learnt about one file, filled in order by inquire; fields after the point of failure
// keep their defaults, so the printers can still show what was known.
struct FileReport {
    std::string file;
    int32_t format = 0;  // 0: not recognised
    std::optional<int32_t> imageCount;
    std::vector<ImageValues> images;
    std::optional<Failure> failure;
};

// Tries the command's own netpbm reader first, then asks the library for the format, the image
// count and the values, stopping at the first failure; each early return leaves the later fields
// unset.
FileReport inquire(const char *name) {
    FileReport report;
    report.file = name;
    InputFile input;
    // A stream that cannot be read or is empty, or a device, ends the report here with a message
    // and status 0; missing or unreadable files pass and are left for the library to report.
    if (std::string why = input.open(name); !why.empty()) {
        report.failure = Failure{why, 0};
        return report;
    }
    const char *file = input.path();
    // Netpbm files are the command's own: read whole, their one image told
    // from the bitmap they become.
    if (const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
        uint8_t magic[3] = {};
        const ssize_t got = ::pread(fd, magic, sizeof magic, 0);
        ::close(fd);
        std::vector<uint8_t> packed;
        std::string why;
        if (got > 0 && pnmKindOf({magic, static_cast<size_t>(got)}) != PnmKind::None) {
            PackedBitmap layout;
            // readNetpbmFile reads the whole file and sets report.format; checkPackedBitmap runs
            // only after a successful read and fills layout.
            if (!readNetpbmFile(file, report.format, packed, why) || !checkPackedBitmap(packed, layout, why)) {
                report.failure = Failure{why, 0};
                return report;
            }
            report.imageCount = 1;
            // The command's own format code picks the colour mode: PBM is bitmap, PGM greyscale,
            // anything else RGB.
            const int32_t mode = report.format == kFormatPbm   ? CMI_MODE_BITMAP
                                 : report.format == kFormatPgm ? CMI_MODE_GRAYSCALE
                                                               : CMI_MODE_RGB;
            // layout.height may be negative, as in a top-down bitmap, and is shown as its
            // magnitude: -480 becomes 480. A netpbm image is given no compression and no
            // interlacing value.
            report.images = {ImageValues{layout.width, layout.height < 0 ? -layout.height : layout.height, mode,
                                         CMI_COMPRESSION_NONE, std::nullopt}};
            return report;
        }
    }
    const Inquiry format = inquireFormat(file);
    if (format.value == 0 || !format.ok()) {
        // A failure without a system cause, either no recognised format or status 22, is reported
        // as an unsupported format with status 0; any other, such as one with an errno, is
        // reported as cannot open with the library's status and the cause.
        if (format.cause == 0 && (format.value == 0 || format.status == 22)) {
            report.failure = Failure{"not a supported format (BMP, TIFF, JPEG, PNG, GIF, PCX, SIA, PBM, PGM or "
                                     "PPM are read)", 0};
        } else {
            report.failure = Failure{"cannot open", format.status, format.cause};
        }
        return report;
    }
    report.format = format.value;

    const Inquiry count = inquireImageCount(file, format.value);
    // A count below 1 is a failure even with status 0, so inquireValues is never asked about zero
    // images.
    if (!count.ok() || count.value < 1) {
        report.failure = Failure{"image count inquiry failed", count.status, count.cause};
        return report;
    }
    report.imageCount = count.value;

    // errno is read right after inquireValues returns; the images it filled before failing stay in
    // the report and are still printed.
    if (int32_t status = inquireValues(file, format.value, count.value, report.images); status != 0)
        report.failure = Failure{"value inquiry failed", status, errno};
    return report;
}

// ------------------------------------------------------------------ text

std::string number(const std::optional<int32_t> &value) {
    // An unknown number prints as a question mark.
    return value ? std::to_string(*value) : "?";
}

// Formats a code as its short name followed by the number in parentheses: a compression named LZW
// with code c becomes "LZW (c)", a code without a name just "(c)", an unknown value "?".
std::string named(const char *(*nameOf)(int32_t), const std::optional<int32_t> &code) {
    if (!code) return "?";
    const char *name = nameOf(*code);
    return (name ? std::string(name) + " " : std::string()) + "(" + std::to_string(*code) + ")";
}

void printText(const FileReport &report) {
    if (report.format == 0) return;  // nothing known beyond the error
    // Reached only when the format is known; the failure itself, if any, was already reported by
    // runInfo.
    std::printf("%s: %s (format %d)", report.file.c_str(), formatLabel(report.format), report.format);
    // 3 gives ", 3 images", 1 gives ", 1 image".
    if (report.imageCount)
        std::printf(", %d image%s", *report.imageCount, *report.imageCount == 1 ? "" : "s");
    std::printf("\n");
    // Interlacing is mentioned only for the formats inquireValues asked it of.
    const bool interlacing = report.format == CMI_FORMAT_PNG || report.format == CMI_FORMAT_GIF;
    for (size_t i = 0; i < report.images.size(); ++i) {
        const ImageValues &image = report.images[i];
        // An image for which the library filled none of the four values is left out, but its index
        // still counts, so later images keep their 1-based numbers.
        if (!image.width && !image.height && !image.colorMode && !image.compression) continue;
        std::string line = "  image " + std::to_string(i + 1) + ": " + number(image.width) + " x " +
                           number(image.height) + ", colour mode " +
                           named(colorModeName, image.colorMode);
        // Unlike size and colour mode, which print "?" when unknown, an unknown compression is
        // left out of the line.
        if (image.compression) line += ", compression " + named(compressionName, image.compression);
        if (interlacing && image.interlaced)
            line += *image.interlaced ? ", interlaced" : ", not interlaced";
        std::printf("%s\n", line.c_str());
    }
}

// ------------------------------------------------------------------ JSON

std::string jsonNumber(const std::optional<int32_t> &value) {
    return value ? std::to_string(*value) : "null";
}

// A known value becomes an object with its code and name, the name null when the table has none;
// an unknown value is plain null.
std::string jsonCode(const char *(*nameOf)(int32_t), const std::optional<int32_t> &code) {
    if (!code) return "null";
    const char *name = nameOf(*code);
    return "{\"code\": " + std::to_string(*code) +
           ", \"name\": " + (name ? jsonString(name) : "null") + "}";
}

// Builds one file's JSON object on a single line; every key is present in every object, with null
// for what is unknown, so failed and successful files have the same shape.
std::string toJson(const FileReport &report) {
    const bool interlacing = report.format == CMI_FORMAT_PNG || report.format == CMI_FORMAT_GIF;
    std::string images;
    for (size_t i = 0; i < report.images.size(); ++i) {
        const ImageValues &image = report.images[i];
        images += std::string(i ? ", " : "") + "{\"width\": " + jsonNumber(image.width) +
                  ", \"height\": " + jsonNumber(image.height) +
                  ", \"colorMode\": " + jsonCode(colorModeName, image.colorMode) +
                  ", \"compression\": " + jsonCode(compressionName, image.compression) +
                  ", \"interlaced\": " +
                  (interlacing && image.interlaced ? (*image.interlaced ? "true" : "false")
                                                   : "null") +
                  "}";
    }
    std::string error = "null";
    // A failure with status 0 gets null status and text; the cause becomes the system's message
    // through strerror only when it is nonzero.
    if (report.failure)
        error = "{\"what\": " + jsonString(report.failure->what) +
                ", \"status\": " + (report.failure->status != 0 ? std::to_string(report.failure->status) : "null") +
                ", \"text\": " +
                (report.failure->status != 0 ? jsonString(OrvoStatusText(report.failure->status)) : "null") +
                ", \"cause\": " +
                (report.failure->cause != 0 ? jsonString(std::strerror(report.failure->cause)) : "null") + "}";
    // Format 0 means not recognised and becomes null rather than a code object.
    return "{\"file\": " + jsonString(report.file) + ", \"format\": " +
           jsonCode(formatLabel, report.format ? std::optional<int32_t>(report.format) : std::nullopt) +
           ", \"imageCount\": " + jsonNumber(report.imageCount) + ", \"images\": [" + images +
           "], \"error\": " + error + "}";
}

}  // namespace

int runInfo(int argc, char **argv) {
    static const option kOptions[] = {
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool json = false;
    // Setting optind to 0 makes GNU getopt start over, including its internal state, instead of
    // resuming an earlier scan.
    optind = 0;
    // The leading ':' keeps getopt from printing diagnostics of its own; unknown options and any
    // other unexpected return all go to refusedOption.
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'j': json = true; break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("info", argv, c);
        }
    }
    if (optind >= argc) return usageError("info", "no FILE given");

    const int files = argc - optind;
    int exit = kSuccess;
    // Several files are wrapped in a JSON array; a single file prints a bare object.
    if (json && files > 1) std::printf("[\n");
    for (int i = optind; i < argc; ++i) {
        const FileReport report = inquire(argv[i]);
        // The failure is reported before the file's output, and any failure makes the exit status
        // kFailure while the remaining files are still inquired.
        if (report.failure) {
            if (report.failure->status != 0)
                reportStatus(report.file, report.failure->what, report.failure->status, report.failure->cause);
            else
                reportError(report.file, report.failure->what);
            exit = kFailure;
        }
        if (!json)
            printText(report);
        else if (files > 1)
            std::printf("  %s%s\n", toJson(report).c_str(), i + 1 < argc ? "," : "");
        else
            std::printf("%s\n", toJson(report).c_str());
        // Runs after each file's output, before the next file is inquired.
        flushOutput();
    }
    if (json && files > 1) std::printf("]\n");
    return exit;
}

}  // namespace orvo::cli
