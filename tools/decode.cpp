// `orvo decode FILE -o OUT [--page N]`: reads one image of FILE through the
// library into a packed bitmap and writes it in the format of OUT's
// extension (a BMP file directly, the others through the library's
// writers; a BMP on standard output for "-").  The bitmap is checked before
// its sizes are used for anything, and the output appears whole or not at
// all.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bmpfile.h"
#include "cli.h"
#include "input.h"
#include "imagefile.h"
#include "options.h"
#include "output.h"

namespace orvo::cli {

namespace {

constexpr const char *kHelp =
    "Usage: orvo decode FILE -o OUT [--page N]\n"
    "Decode one image of FILE and write it to OUT, in the format of OUT's\n"
    "extension (.bmp .tif .tiff .jpg .jpeg .pcx .png); a name without one,\n"
    "such as a device or a FIFO, gets a BMP file.\n"
    "\n"
    "  -o, --output OUT  the file to write ('-': a BMP file on standard output);\n"
    "                    it is replaced only when the whole image was written\n"
    "  -p, --page N      the image to decode, from 1 (default 1); only TIFF\n"
    "                    files hold more than one\n"
    "  -h, --help        show this help and exit\n"
    "\n"
    "Exit status: 0 when the image was written, 1 when reading or writing\n"
    "failed, 2 for a wrong command line.\n";

bool parsePage(const char *text, int32_t &page) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > INT32_MAX) return false;
    page = static_cast<int32_t>(value);
    return true;
}

int decode(const char *file, const std::string &output, int32_t outputFormat, int32_t page) {
    InputFile input;
    if (std::string why = input.open(file); !why.empty()) {
        reportError(file, why);
        return kFailure;
    }
    const char *path = input.path();
    const Inquiry format = inquireFormat(path);
    if (format.value == 0 || !format.ok()) {
        reportStatus(file, format.status ? "format inquiry failed" : "format not recognised",
                     format.status, format.cause);
        return kFailure;
    }
    // Asking for an image the file does not hold is refused here: the
    // library's readers of one-image formats do not look at the index.
    const Inquiry count = inquireImageCount(path, format.value);
    if (!count.ok() || count.value < 1) {
        reportStatus(file, "image count inquiry failed", count.status, count.cause);
        return kFailure;
    }
    if (page > count.value) {
        reportError(file, "no page " + std::to_string(page) + ": the file holds " +
                              std::to_string(count.value) + " image" +
                              (count.value == 1 ? "" : "s"));
        return kFailure;
    }

    BitmapHandle bitmap;
    const Inquiry read = readImage(path, format.value, page - 1, bitmap);
    if (read.value != 1 || !read.ok() || !bitmap) {
        reportStatus(file, "decoding failed", read.status, read.cause);
        return kFailure;
    }

    const BitmapHandle::Lock lock = bitmap.lock();
    PackedBitmap layout;
    std::string why;
    if (lock.bytes().empty()) {
        reportError(file, "decoded bitmap handle cannot be locked");
        return kFailure;
    }
    if (!checkPackedBitmap(lock.bytes(), layout, why)) {
        reportError(file, "decoded " + why);
        return kFailure;
    }
    if (outputFormat != CMI_FORMAT_BMP) {
        int32_t status = 0;
        HGLOBAL handles[] = {*bitmap.slot()};
        CmiGenerateAndWrite(handles, 1, output.c_str(), outputFormat, nullptr, 0, &status);
        if (status != 0) {
            const int cause = errno;
            reportStatus(output, "writing failed", status, cause);
            return kFailure;
        }
        return kSuccess;
    }
    const auto header = bmpFileHeader(layout, static_cast<uint32_t>(lock.bytes().size()));
    if (std::string error = writeOutput(output, {header, lock.bytes()}); !error.empty()) {
        reportError(output, error);
        return kFailure;
    }
    return kSuccess;
}

}  // namespace

int runDecode(int argc, char **argv) {
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"page", required_argument, nullptr, 'p'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const char *output = nullptr;
    int32_t page = 1;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, ":o:p:h", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'o': output = optarg; break;
        case 'p':
            if (!parsePage(optarg, page))
                return usageError("decode", "page '" + std::string(optarg) +
                                                "' is not a number from 1");
            break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("decode", argv, c);
        }
    }
    if (optind >= argc) return usageError("decode", "no FILE given");
    if (argc - optind > 1) return usageError("decode", "only one FILE can be decoded at a time");
    if (!output || !*output) return usageError("decode", "no output given (-o OUT.bmp)");
    // A name without an extension (standard output, a device, a FIFO) gets
    // the command's own format, BMP.
    const std::string_view name = output;
    const std::string_view base = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    const int32_t format = base.find('.') == std::string_view::npos ? CMI_FORMAT_BMP : formatOfExtension(output);
    if (format == 0) {
        return usageError("decode", std::string("no format for '") + output +
                                        "': name OUT with .bmp, .tif, .jpg, .png or .pcx");
    }
    return decode(argv[optind], output, format, page);
}

}  // namespace orvo::cli
