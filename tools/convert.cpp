// `orvo convert IN OUT [options]` and `orvo convert IN... -d DIR --to
// FORMAT`: converts image files into another format through
// CmiFileFormatConvert.  Every option maps to one option pair of the
// library; options that the output format (or the input) cannot take are
// refused before any work, never silently dropped.  The library reads and
// writes netpbm files as it does the others, and writes OUT whole or not at
// all; a PNM output (whichever of PBM, PGM and PPM fits) is converted into a
// BMP work file first, whose picture chooses the kind.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "cli.h"
#include "imagefile.h"
#include "options.h"
#include "output.h"
#include "picture.h"
#include "rows.h"

namespace orvo::cli {

namespace {

// Printed to standard output by -h. Every option listed here appears in kOptions below.
constexpr const char *kHelp =
    "Usage: orvo convert IN OUT [OPTION]...\n"
    "       orvo convert IN... -d DIR --to FORMAT [OPTION]...\n"
    "Convert the image file IN into OUT.  The format of OUT comes from --to or\n"
    "from its extension (.bmp .tif .tiff .jpg .jpeg .pcx .png .pbm .pgm .ppm\n"
    ".pnm).  IN may be '-' for standard input or a pipe; OUT '-' writes to\n"
    "standard output (with --to).  OUT is replaced only when complete, keeping\n"
    "its mode; a symbolic link is followed, a device or FIFO written through.\n"
    "With -d, every IN is converted into DIR, named after it with the extension\n"
    "of FORMAT; a file that fails is reported and the others are still done.\n"
    "Inputs: BMP, TIFF, JPEG, PNG, PCX, SIA, PBM, PGM and PPM (plain or binary).\n"
    "GIF files and LZW-compressed TIFF pages can be inquired ('orvo info') but\n"
    "not converted: this system has no LZW coder, so it neither decodes nor\n"
    "writes them.\n"
    "\n"
    "  -t, --to FORMAT          bmp, tiff, jpeg, pcx, png, pbm, pgm, ppm or pnm\n"
    "                           (pnm: PBM, PGM or PPM, whichever fits)\n"
    "  -d, --directory DIR      write one output per IN into the folder DIR\n"
    "  -j, --jobs N             with -d: convert N files at a time (default 1)\n"
    "      --progress           with -d: show progress from the start (it is\n"
    "                           shown anyway once the run takes over a second)\n"
    "      --dask ADDRESS       with -d: convert on the Dask scheduler at ADDRESS,\n"
    "                           one task per file (needs Python 3 with the orvo\n"
    "                           package; the workers must see IN and DIR)\n"
    "  -c, --compression NAME   TIFF: none, packbits, mh, g3, g3-2d or g4 (the\n"
    "                           fax codings mh, g3, g3-2d and g4 need a 1-bit\n"
    "                           picture: add --color-mode bitmap for others);\n"
    "                           BMP: none or rle.  Other formats take none.\n"
    "      --pages FIRST:COUNT  the pages of a TIFF source to convert, from 1\n"
    "                           (default 1:1)\n"
    "      --multipage          mark TIFF pages as pages of a multi-page file\n"
    "      --predictor N        TIFF predictor\n"
    "      --k N                the K parameter of two-dimensional fax coding\n"
    "      --quality N          JPEG quantization, -16 to 255 (default 5): N from\n"
    "                           1 divides the standard tables of ITU-T T.81\n"
    "                           Annex K by N, so larger is finer and the file\n"
    "                           larger (1: those tables; from 243 on, every\n"
    "                           quantizer is 1); 0: every quantizer 1, the\n"
    "                           finest; -1 to -16: quantizers 1 + |N| x (1 + row\n"
    "                           + column) of the 8 x 8 block, coarser with |N|\n"
    "      --sampling S         JPEG chroma sampling: 444, 422 or 420\n"
    "      --interlaced         interlaced (Adam7) PNG\n"
    "      --color-mode MODE    bitmap, 16, 256, gray or rgb\n"
    "      --size WxH           scale into a canvas of W x H pixels\n"
    "      --place X,Y,W,H      the rectangle of the canvas the image fills\n"
    "      --fill L[,L2,L3]     level(s) of the canvas around the rectangle\n"
    "      --interpolation K    nearest, bilinear, cubic or bspline\n"
    "      --pixel-correction M none, thin or thick\n"
    "      --convert-first      change the colour mode before scaling\n"
    "      --method M           how colours are reduced: threshold, diffusion,\n"
    "                           pattern or none (default diffusion)\n"
    "      --threshold N        grey level 0..255 from which pixels become white\n"
    "                           with --method threshold (default 127)\n"
    "      --quantization Q     palette building: popularity, uniform or\n"
    "                           median-cut (default popularity)\n"
    "      --levels R,G,B       levels per colour of the palette (default 8,8,4\n"
    "                           for 256 colours, 2,4,2 for 16)\n"
    "  -h, --help               show this help and exit\n"
    "\n"
    "Exit status: 0 when every OUT was written, 1 when a conversion failed, 2\n"
    "for a wrong command line.\n";

// "gray" and "grey" both name the grayscale mode.
constexpr Name kModes[] = {{"bitmap", CMI_MODE_BITMAP}, {"16", CMI_MODE_16_COLOURS}, {"256", CMI_MODE_256_COLOURS},
                           {"gray", CMI_MODE_GRAYSCALE}, {"grey", CMI_MODE_GRAYSCALE}, {"rgb", CMI_MODE_RGB}};
// These tables map each word the user types to the value handed unchanged to the library for the
// matching option name.
constexpr Name kSampling[] = {{"444", 37}, {"422", 38}, {"420", 39}};
constexpr Name kInterpolation[] = {{"nearest", 8}, {"bilinear", 9}, {"bspline", 10}, {"cubic", 11}};
constexpr Name kMethods[] = {{"none", 0}, {"threshold", 19}, {"diffusion", 20}, {"pattern", 21}};
constexpr Name kQuantization[] = {{"popularity", 22}, {"uniform", 23}, {"median-cut", 24}};
constexpr Name kCorrection[] = {{"none", 0}, {"thin", 12}, {"thick", 13}};

// The range of --quality; parsing refuses values outside it with a message naming both ends.
constexpr int32_t kQualityLowest = -16, kQualityHighest = 255;

// The coding options that need a 1-bit picture. convertOne uses this to inquire the source's
// colour mode before doing any work.
bool isFaxCoding(int32_t compression) {
    return compression == CMI_COMPRESSION_MH || compression == CMI_COMPRESSION_G3 ||
           compression == CMI_COMPRESSION_G3_2D || compression == CMI_COMPRESSION_G4;
}

// What the command line asked for, shared read-only by every file.
struct Conversion {
    // A target of 0 means not chosen yet; it comes from --to or, for a single output, from the
    // output's extension.
    int32_t target = 0;
    // The library's option pairs, in the order given on the command line.
    OptionList list;
    // These are kept beside list so that options can be checked against the target and the source;
    // compressionName keeps the user's spelling for messages.
    std::optional<int32_t> compression, colourMode;
    std::string compressionName;
    // Pages count from 1. pagesGiven separates an explicit --pages from the default 1:1.
    int32_t firstPage = 1, pageCount = 1;
    bool pagesGiven = false;
};

// The colour mode of image `page` (from 1) of the source, or 0 when unknown.
int32_t colourModeOf(Source &source, int32_t page) {
    // The page is checked against the image count, and images may hold fewer entries than count,
    // so both guards give 0. Example: page 3 of a two-image file gives 0. The caller treats 0 as
    // unknown and does not refuse the file.
    int32_t count = 0;
    std::vector<ImageValues> images;
    if (!source.imageCount(count) || page > count) return 0;
    inquireValues(source.path(), source.format(), count, images);
    return static_cast<size_t>(page) <= images.size() ? images[page - 1].colorMode.value_or(0) : 0;
}

// Converts one file; the exit code of that file alone.
int convertOne(const Conversion &c, const char *input, const std::string &output) {
    Source source;
    if (!source.open(input)) return kFailure;
    if (c.pagesGiven) {
        // --pages on a non-TIFF source is a usage error, but it can be found only after the file
        // is opened.
        if (source.format() != CMI_FORMAT_TIFF) {
            reportError(input, std::string("--pages applies to TIFF files, and this is a ") +
                                   formatLabel(source.fileFormat()) + " file holding one image");
            return kUsage;
        }
        int32_t count = 0;
        if (!source.imageCount(count)) return kFailure;
        // The sum is taken in 64 bits so that a huge first page cannot overflow. Example on a
        // 3-page file: --pages 3:2 gives last 4 and "no page 4"; --pages 5:1 names page 5 itself.
        const int64_t last = int64_t{c.firstPage} + c.pageCount - 1;
        if (last > count) {
            reportError(input, "no page " + std::to_string(c.firstPage > count ? c.firstPage : last) +
                                   ": the file holds " + std::to_string(count) + " image" + (count == 1 ? "" : "s"));
            return kUsage;
        }
    }
    if (source.format() == CMI_FORMAT_GIF) {
        reportError(input, undecodableReason(CMI_FORMAT_GIF, 0));
        return kFailure;
    }
    // With --color-mode bitmap the library reduces the picture first, so only other cases inquire
    // the source page. An unknown mode (0) lets the conversion go ahead.
    if (c.compression && isFaxCoding(*c.compression) && c.colourMode.value_or(0) != CMI_MODE_BITMAP) {
        if (!source.needFile()) return kFailure;
        const int32_t mode = colourModeOf(source, c.firstPage);
        if (mode != 0 && mode != CMI_MODE_BITMAP) {
            const char *name = colorModeName(mode);
            reportError(input, "--compression " + c.compressionName +
                                   " codes 1-bit (bitmap) pictures, and this one is " + (name ? name : "not") +
                                   ": add --color-mode bitmap to reduce it first");
            return kUsage;
        }
    }

    // Without options, a netpbm picture goes straight to the writer, and a
    // picture straight to a PPM (or PBM, PGM of the same kind) output.
    const bool pnm = isPnmFormat(c.target);
    // PPM and PNM targets take any picture as it is; PGM and PBM targets qualify only for a source
    // of the same kind.
    const bool sameKind = c.target == kFormatPpm || c.target == kFormatPnm ||
                          (c.target == kFormatPgm && source.fileFormat() == kFormatPgm) ||
                          (c.target == kFormatPbm && source.fileFormat() == kFormatPbm);
    // Taken only with no options at all. Because --pages adds pairs to list, reading image 1 in
    // the fallback never ignores a page choice. Example: "convert a.pgm b.bmp" with no options
    // takes this branch.
    if (c.list.count() == 0 && (isPnmFormat(source.fileFormat()) || (pnm && sameKind))) {
        // A band of rows at a time where the formats allow it, the same bytes.
        if (int code; copyByRows(source, output, c.target, code)) return code;
        BitmapHandle picture;
        if (!source.read(1, picture)) return kFailure;
        return writePicture(*picture.slot(), output, c.target, OptionList()) ? kSuccess : kFailure;
    }
    // A netpbm picture coded as JPEG with the coding's own options, netpbm
    // and JPEG pictures written as TIFF with a compression, and JPEG, TIFF
    // and PNG pictures without options, go a band of rows at a time too.
    if ((c.target == CMI_FORMAT_JPEG && isPnmFormat(source.fileFormat())) ||
        (c.target == CMI_FORMAT_TIFF && !c.pagesGiven &&
         (isPnmFormat(source.fileFormat()) || source.format() == CMI_FORMAT_JPEG)) ||
        (c.list.count() == 0 && source.format() == CMI_FORMAT_JPEG && !c.pagesGiven &&
         (c.target == CMI_FORMAT_PNG || c.target == CMI_FORMAT_TIFF || c.target == kFormatPpm ||
          c.target == kFormatPnm)) ||
        (c.list.count() == 0 && source.format() == CMI_FORMAT_TIFF && !c.pagesGiven &&
         (c.target == CMI_FORMAT_PNG || c.target == CMI_FORMAT_JPEG || c.target == kFormatPpm ||
          c.target == kFormatPnm)) ||
        (c.list.count() == 0 && source.format() == CMI_FORMAT_PNG && !c.pagesGiven &&
         (c.target == CMI_FORMAT_JPEG || c.target == CMI_FORMAT_TIFF || c.target == kFormatPpm ||
          c.target == kFormatPnm))) {
        // Unlike the branch above, this one passes c.list, so the JPEG and TIFF cases here may
        // carry options. If copyByRows declines, control falls through to the library conversion.
        if (int code; copyByRows(source, output, c.target, code, 1, c.list)) return code;
    }
    if (!source.needFile()) return kFailure;
    // The library writes files by name: standard output and PNM outputs
    // get a nameless work file first.
    const bool anyPnm = c.target == kFormatPnm;
    const bool toStandardOutput = output == "-";
    platform::WorkFile work;
    // The work file is also needed for "-", because the library writes only to a named file and
    // its bytes are copied to standard output afterwards.
    if ((anyPnm || toStandardOutput) && !work.create()) {
        reportError(output, std::string("cannot make a work file: ") + std::strerror(errno));
        return kFailure;
    }
    // The copy keeps the shared Conversion read-only while several threads use it.
    OptionList list = c.list;
    // Without --color-mode, a PBM or PGM target has its colour mode forced so that the library's
    // picture matches the format's kind.
    if (pnm && !c.colourMode) {
        if (c.target == kFormatPbm) list.add("colorMode", CMI_MODE_BITMAP);
        if (c.target == kFormatPgm) list.add("colorMode", CMI_MODE_GRAYSCALE);
    }
    int32_t status = 0;
    CmiFileFormatConvert(source.path(), work.isOpen() ? work.path() : output.c_str(), source.format(),
                         anyPnm ? CMI_FORMAT_BMP : libraryFormatOf(c.target), list.data(), list.count(), &status);
    if (status != 0) {
        // errno is read at once, before any other call can change it. With no system cause and no
        // known reason the source format cannot be decoded, the failure is reported as a read of
        // the source page; otherwise it is reported as a write to the output, named "standard
        // output" for '-'.
        const int cause = errno;
        if (cause == 0 && undecodableReason(source.format(), 0).empty()) {
            source.reportReadFailure(c.firstPage, std::string("conversion to ") + output + " failed", status, cause);
        } else {
            reportStatus(toStandardOutput ? "standard output" : output,
                         std::string("cannot write the conversion of ") + input, status, cause);
        }
        return kFailure;
    }
    // The BMP work file is read back; the read must report value 1, succeed and yield a picture,
    // and writePicture then picks the netpbm kind from that picture.
    if (anyPnm) {
        BitmapHandle picture;
        const Inquiry read = readImage(work.path(), CMI_FORMAT_BMP, 0, picture);
        if (read.value != 1 || !read.ok() || !picture) {
            reportStatus(input, "converted picture cannot be read back", read.status, read.cause);
            return kFailure;
        }
        return writePicture(*picture.slot(), output, c.target, OptionList()) ? kSuccess : kFailure;
    }
    if (toStandardOutput) {
        // The finished work file is copied to standard output through its descriptor.
        if (std::string error = copyToOutput(work.descriptor()); !error.empty()) {
            reportError("standard output", error);
            return kFailure;
        }
    }
    return kSuccess;
}

// The options the output format cannot take; empty when all fit.
std::string unfitOption(const Conversion &c, bool quality, bool sampling, bool interlaced, bool tiffOnly) {
    const std::string format = formatLabel(c.target);
    if (c.compression) {
        const int32_t code = *c.compression;
        // LZW is refused for every target.
        if (code == CMI_COMPRESSION_LZW)
            return "--compression lzw: TIFF pages cannot be written with LZW, as this system has no LZW coder "
                   "(use packbits for lossless compression)";
        // "none" fits every format, TIFF takes any coding but BMP's rle, and BMP takes only rle.
        // Example: --compression packbits with --to png is refused.
        const bool fits = code == CMI_COMPRESSION_NONE ||
                          (c.target == CMI_FORMAT_TIFF && code != CMI_COMPRESSION_BMP_RLE) ||
                          (c.target == CMI_FORMAT_BMP && code == CMI_COMPRESSION_BMP_RLE);
        if (!fits) {
            return "--compression " + c.compressionName + " does not apply to " + format +
                   " files (TIFF: none, packbits, mh, g3, g3-2d or g4; BMP: none or rle)";
        }
    }
    // When both --quality and --sampling are given, the message names --quality.
    if ((quality || sampling) && c.target != CMI_FORMAT_JPEG)
        return std::string(quality ? "--quality" : "--sampling") + " applies to JPEG files, not " + format;
    if (interlaced && c.target != CMI_FORMAT_PNG) return "--interlaced applies to PNG files, not " + format;
    if (tiffOnly && c.target != CMI_FORMAT_TIFF)
        return "--multipage, --predictor and --k apply to TIFF files, not " + format;
    return "";
}

// Hands the batch to the Dask scheduler at `scheduler` through the Python
// package's helper (python3 -m orvo.dask_cli, or the interpreter named by
// ORVO_PYTHON), with the library's option pairs as this command built them.
// Inputs and the folder go as absolute paths, which the workers must see.
// Returns only when the helper cannot be started.
int runOnDask(const std::string &scheduler, const Batch &batch, const OptionList &list, bool progress) {
    auto absolute = [](const std::string &path) {
        // A relative path is prefixed with the current folder without normalising, so "./a.png" in
        // /work becomes "/work/./a.png". If getcwd fails, for example with a folder path longer
        // than the 4096-byte buffer, the path is passed unchanged.
        if (path.empty() || path[0] == '/') return path;
        std::vector<char> cwd(4096);
        if (!getcwd(cwd.data(), cwd.size())) return path;
        return std::string(cwd.data()) + "/" + path;
    };
    const char *configured = std::getenv("ORVO_PYTHON");
    const std::string python = configured && *configured ? configured
                               : access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3"
                                                                       : "python3";
    std::vector<std::string> words{python, "-m", "orvo.dask_cli", "--scheduler", scheduler,
                                   "--directory", absolute(batch.directory), "--to", extensionOf(batch.format)};
    if (progress) words.emplace_back("--progress");
    for (int32_t i = 0; i < list.count(); ++i)
        words.push_back(std::string("--option=") + list.data()[i].name + "=" + std::to_string(list.data()[i].value));
    words.emplace_back("--");
    for (const char *input : batch.inputs) words.push_back(absolute(input));
    std::vector<char *> args;
    // The pointers point into the strings of words, which stay alive until execvp returns.
    for (std::string &w : words) args.push_back(w.data());
    args.push_back(nullptr);
    // Buffered standard output is flushed first, because exec discards stdio buffers.
    std::fflush(stdout);
    execvp(args[0], args.data());
    reportError("convert", "--dask needs Python 3 with the orvo package (" + python + " -m orvo.dask_cli): " +
                               std::strerror(errno));
    return kFailure;
}

}  // namespace

int runConvert(int argc, char **argv) {
    // Long-only option codes start at 256 so that they cannot clash with the short-option letters.
    enum : int {
        kPages = 256, kQuality, kSampling_, kInterlaced, kColorMode, kSize, kPlace,
        kFill, kInterpolation_, kCorrection_, kConvertFirst, kMethod, kThreshold, kQuantization_, kLevels,
        kProgress, kDask,
    };
    static const option kOptions[] = {
        {"to", required_argument, nullptr, 't'},
        {"directory", required_argument, nullptr, 'd'},
        {"jobs", required_argument, nullptr, 'j'},
        {"progress", no_argument, nullptr, kProgress},
        {"dask", required_argument, nullptr, kDask},
        {"compression", required_argument, nullptr, 'c'},
        {"pages", required_argument, nullptr, kPages},
        {"multipage", no_argument, nullptr, kOptionMultipage},
        {"predictor", required_argument, nullptr, kOptionPredictor},
        {"k", required_argument, nullptr, kOptionK},
        {"quality", required_argument, nullptr, kQuality},
        {"sampling", required_argument, nullptr, kSampling_},
        {"interlaced", no_argument, nullptr, kInterlaced},
        {"color-mode", required_argument, nullptr, kColorMode},
        {"size", required_argument, nullptr, kSize},
        {"place", required_argument, nullptr, kPlace},
        {"fill", required_argument, nullptr, kFill},
        {"interpolation", required_argument, nullptr, kInterpolation_},
        {"pixel-correction", required_argument, nullptr, kCorrection_},
        {"convert-first", no_argument, nullptr, kConvertFirst},
        {"method", required_argument, nullptr, kMethod},
        {"threshold", required_argument, nullptr, kThreshold},
        {"quantization", required_argument, nullptr, kQuantization_},
        {"levels", required_argument, nullptr, kLevels},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Conversion conversion;
    OptionList &list = conversion.list;
    Batch batch;
    std::string dask;
    bool batchMode = false, quality = false, sampling = false, interlaced = false, tiffOnly = false;
    auto bad = [](const char *what, const char *value) {
        return usageError("convert", std::string(what) + " '" + value + "' is not valid");
    };
    // Setting optind to 0 makes glibc's getopt_long reinitialise fully, including its internal
    // scanning state.
    optind = 0;
    // The leading ':' makes getopt_long return ':' for a missing value, which refusedOption tells
    // apart from '?'.
    for (int c; (c = getopt_long(argc, argv, ":t:d:j:c:h", kOptions, nullptr)) != -1;) {
        int32_t code = 0;
        std::vector<int32_t> numbers;
        switch (c) {
        case 't':
            // A GIF target passes this lookup only to be refused after parsing with its own
            // message.
            if (!lookup(kWritableFormats, optarg, conversion.target)) return bad("format", optarg);
            break;
        case 'd':
            batch.directory = optarg;
            batchMode = true;
            break;
        case 'j':
            // --jobs takes exactly one number, from 1 to 256.
            if (!parseNumbers(optarg, ',', 1, numbers) || numbers[0] < 1 || numbers[0] > 256)
                return usageError("convert", std::string("--jobs '") + optarg + "' is not a number from 1 to 256");
            batch.jobs = numbers[0];
            break;
        case kProgress: batch.progress = true; break;
        case kDask: dask = optarg; break;
        case 'c':
            if (!compressionCode(optarg, code)) return bad("compression", optarg);
            conversion.compression = code;
            conversion.compressionName = optarg;
            list.add("compression", code);
            break;
        case kPages:
            if (!parseNumbers(optarg, ':', 2, numbers) || numbers[0] < 1 || numbers[1] < 1) return bad("pages", optarg);
            // The library counts pages from 0: --pages 2:3 becomes index 1 with 3 entries.
            list.add("index", numbers[0] - 1);
            list.add("entries", numbers[1]);
            conversion.firstPage = numbers[0];
            conversion.pageCount = numbers[1];
            conversion.pagesGiven = true;
            break;
        case kOptionMultipage:
        case kOptionPredictor:
        case kOptionK:
            // Any of these three marks the command as TIFF-only for unfitOption.
            if (!addWriteOption(c, optarg, list)) return bad("value", optarg);
            tiffOnly = true;
            break;
        case kQuality:
            if (!parseNumbers(optarg, ',', 1, numbers) || numbers[0] < kQualityLowest || numbers[0] > kQualityHighest) {
                return usageError("convert", std::string("--quality '") + optarg + "' is not a number from " +
                                                 std::to_string(kQualityLowest) + " to " +
                                                 std::to_string(kQualityHighest) +
                                                 " (it divides the standard JPEG tables: larger is finer)");
            }
            list.add("quarityFactor", numbers[0]);
            quality = true;
            break;
        case kSampling_:
            if (!lookup(kSampling, optarg, code)) return bad("sampling", optarg);
            list.add("samplingFactor", code);
            sampling = true;
            break;
        case kInterlaced:
            list.add("interlaced", 1);
            interlaced = true;
            break;
        case kColorMode:
            if (!lookup(kModes, optarg, code)) return bad("colour mode", optarg);
            list.add("colorMode", code);
            conversion.colourMode = code;
            break;
        case kSize:
            if (!parseNumbers(optarg, 'x', 2, numbers) || numbers[0] < 1 || numbers[1] < 1) return bad("size", optarg);
            list.add("xDimension", numbers[0]);
            list.add("yDimension", numbers[1]);
            break;
        case kPlace:
            if (!parseNumbers(optarg, ',', 4, numbers)) return bad("place", optarg);
            list.add("destinationXPoint", numbers[0]);
            list.add("destinationYPoint", numbers[1]);
            list.add("destinationWidth", numbers[2]);
            list.add("destinationHeight", numbers[3]);
            break;
        case kFill: {
            std::string text = optarg;
            // The number of levels is one more than the number of commas. "10,20" sets
            // constantLevel and constantLevel2; four values are refused.
            size_t count = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), ','));
            if (count > 3 || !parseNumbers(optarg, ',', count, numbers)) return bad("fill", optarg);
            const char *names[] = {"constantLevel", "constantLevel2", "constantLevel3"};
            for (size_t i = 0; i < count; ++i) list.add(names[i], numbers[i]);
            break;
        }
        case kInterpolation_:
            if (!lookup(kInterpolation, optarg, code)) return bad("interpolation", optarg);
            list.add("interpolation", code);
            break;
        case kCorrection_:
            if (!lookup(kCorrection, optarg, code)) return bad("pixel correction", optarg);
            list.add("morphologicalOperation", code);
            break;
        case kConvertFirst: list.add("internalOperation", 47); break;
        case kMethod:
            if (!lookup(kMethods, optarg, code)) return bad("method", optarg);
            list.add("modeMethod", code);
            break;
        case kThreshold:
            if (!parseNumbers(optarg, ',', 1, numbers) || numbers[0] < 0 || numbers[0] > 255) {
                return bad("threshold", optarg);
            }
            list.add("modeValue", numbers[0]);
            break;
        case kQuantization_:
            if (!lookup(kQuantization, optarg, code)) return bad("quantization", optarg);
            list.add("colourQuantization", code);
            break;
        case kLevels:
            if (!parseNumbers(optarg, ',', 3, numbers) || numbers[0] < 2 || numbers[1] < 2 || numbers[2] < 2) {
                return bad("levels", optarg);
            }
            list.add("modeLevel", numbers[0]);
            list.add("modeLevel2", numbers[1]);
            list.add("modeLevel3", numbers[2]);
            break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        // getopt_long returned '?' or ':'.
        default: return refusedOption("convert", argv, c);
        }
    }
    // In batch mode this is the only GIF check, since no output extension follows.
    if (conversion.target == CMI_FORMAT_GIF) return usageError("convert", gifRefusal());
    if (batchMode) {
        // A batch needs at least one input and --to, because there is no output name to take a
        // format from. Option misfits are reported before checkBatch examines the folder.
        if (argc - optind < 1) return usageError("convert", "give the files to convert into " + batch.directory);
        if (conversion.target == 0) return usageError("convert", "give the format of the outputs with --to");
        if (std::string why = unfitOption(conversion, quality, sampling, interlaced, tiffOnly); !why.empty())
            return usageError("convert", why);
        batch.inputs.assign(argv + optind, argv + argc);
        batch.format = conversion.target;
        if (std::string why = checkBatch(batch); !why.empty()) return usageError("convert", why);
        // runOnDask returns only when the helper cannot be started.
        if (!dask.empty()) return runOnDask(dask, batch, list, batch.progress);
        // The lambda holds conversion by reference, and runBatch returns before conversion goes
        // out of scope.
        return runBatch(batch, [&conversion](const char *input, const std::string &output) {
            return convertOne(conversion, input, output);
        });
    }
    // jobs defaults to 1, so "--jobs 1" without -d goes unnoticed while any other value is
    // refused.
    if (batch.jobs != 1 || batch.progress) return usageError("convert", "--jobs and --progress go with -d DIR");
    if (!dask.empty()) return usageError("convert", "--dask goes with -d DIR");
    if (argc - optind != 2) {
        return usageError("convert", argc - optind > 2 ? "give one input and one output file, or -d DIR for many"
                                                       : "give one input and one output file");
    }
    const char *input = argv[optind];
    const std::string output = argv[optind + 1];
    // An output of '-' has no extension, so writing to standard output needs --to.
    if (conversion.target == 0) conversion.target = formatOfExtension(output);
    if (conversion.target == 0) return usageError("convert", "no format for '" + output + "': use --to");
    // Repeated here because the extension may name GIF.
    if (conversion.target == CMI_FORMAT_GIF) return usageError("convert", gifRefusal());
    if (std::string why = unfitOption(conversion, quality, sampling, interlaced, tiffOnly); !why.empty())
        return usageError("convert", why);
    const int exit = convertOne(conversion, input, output);
    // convertOne has already printed the message itself; only the help hint is added here.
    if (exit == kUsage) std::fputs("Try 'orvo convert --help'.\n", stderr);
    return exit;
}

}  // namespace orvo::cli
