// `orvo decode FILE -o OUT [--page N] [--to FORMAT] [--scale 1/N]`: reads one image of
// FILE through the library into a packed bitmap and writes it in the format
// of --to or of OUT's extension (a BMP file directly, netpbm files by the
// command, the others through the library's writers; "-" is standard
// output, a BMP file unless --to says otherwise).  The bitmap is checked
// before its sizes are used for anything, and the output appears whole or
// not at all.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli.h"
#include "input.h"
#include "imagefile.h"
#include "options.h"
#include "output.h"
#include "picture.h"
#include "rows.h"

namespace orvo::cli {

namespace {

constexpr const char *kHelp =
    "Usage: orvo decode FILE -o OUT [--page N] [--to FORMAT] [--scale 1/N]\n"
    "Decode one image of FILE and write it to OUT, in the format of --to or of\n"
    "OUT's extension (.bmp .tif .tiff .jpg .jpeg .pcx .png .pbm .pgm .ppm .pnm);\n"
    "a name without one, such as a device or a FIFO, gets a BMP file.  FILE may\n"
    "be '-' for standard input.  GIF images and LZW-compressed TIFF pages cannot\n"
    "be decoded: this system has no LZW decoder ('orvo info' reads their size).\n"
    "\n"
    "  -o, --output OUT  the file to write ('-': standard output, a BMP file\n"
    "                    unless --to names another format); it is replaced only\n"
    "                    when the whole image was written\n"
    "  -t, --to FORMAT   bmp, tiff, jpeg, pcx, png, pbm, pgm, ppm or pnm\n"
    "  -p, --page N      the image to decode, from 1 (default 1); only TIFF\n"
    "                    files hold more than one\n"
    "  -s, --scale 1/N   decode a JPEG file at 1/2, 1/4 or 1/8 of its width and\n"
    "                    height (rounded up), each pixel the average of the\n"
    "                    pixels it stands for, without decoding the whole\n"
    "                    picture (default 1/1)\n"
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

// "1/N" (or "N") with N 1, 2, 4 or 8.
bool parseScale(const char *text, int32_t &denominator) {
    std::string_view t = text;
    if (t.starts_with("1/")) t.remove_prefix(2);
    if (t != "1" && t != "2" && t != "4" && t != "8") return false;
    denominator = t[0] - '0';
    return true;
}

int decode(const char *file, const std::string &output, int32_t outputFormat, int32_t page, int32_t scale) {
    Source source;
    if (!source.open(file)) return kFailure;
    if (scale > 1 && source.fileFormat() != CMI_FORMAT_JPEG) {
        reportError(file, "--scale reduces JPEG files only");
        return kUsage;
    }
    // A page the file does not have is a mistake on the command line, as
    // it is for convert --pages and pages --at.
    int32_t count = 0;
    if (!source.imageCount(count)) return kFailure;
    if (page > count) {
        reportError(file, "no page " + std::to_string(page) + ": the file holds " + std::to_string(count) +
                              " image" + (count == 1 ? "" : "s"));
        return kUsage;
    }
    // A band of rows at a time where the formats allow it, the same bytes.
    if (int code; page == 1 && copyByRows(source, output, outputFormat, code, scale)) return code;
    BitmapHandle bitmap;
    if (!source.read(page, bitmap, scale)) return kFailure;
    return writePicture(*bitmap.slot(), output, outputFormat, OptionList()) ? kSuccess : kFailure;
}

}  // namespace

int runDecode(int argc, char **argv) {
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"page", required_argument, nullptr, 'p'},
        {"to", required_argument, nullptr, 't'},
        {"scale", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const char *output = nullptr;
    int32_t page = 1, format = 0, scale = 1;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, ":o:p:t:s:h", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'o': output = optarg; break;
        case 't':
            if (!lookup(kWritableFormats, optarg, format))
                return usageError("decode", "format '" + std::string(optarg) + "' is not valid");
            if (format == CMI_FORMAT_GIF) return usageError("decode", gifRefusal());
            break;
        case 'p':
            if (!parsePage(optarg, page))
                return usageError("decode", "page '" + std::string(optarg) +
                                                "' is not a number from 1");
            break;
        case 's':
            if (!parseScale(optarg, scale))
                return usageError("decode", "scale '" + std::string(optarg) + "' is not 1/1, 1/2, 1/4 or 1/8");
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
    if (format == 0) format = base.find('.') == std::string_view::npos ? CMI_FORMAT_BMP : formatOfExtension(output);
    if (format == CMI_FORMAT_GIF) return usageError("decode", gifRefusal());
    if (format == 0) {
        return usageError("decode", std::string("no format for '") + output +
                                        "': name OUT with .bmp, .tif, .jpg, .png, .pcx, .ppm, .pgm or .pbm, or use --to");
    }
    return decode(argv[optind], output, format, page, scale);
}

}  // namespace orvo::cli
