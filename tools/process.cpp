// `orvo process OP IN OUT [options]`: runs one processing function of the
// library on one image of IN and writes the result as OUT.
//
// The flow is the same for every operation: read the image into a packed
// bitmap (CmiReadAndParse), learn its colour mode from the bitmap itself
// (bits per pixel, and a grey ramp palette for 8-bit greyscale), call the
// operation's Cmi function, and write the returned bitmap with
// CmiGenerateAndWrite (or as a BMP on standard output).  The operations,
// their help and the options each takes come from the operation
// descriptors (process_operations.h); the options are parsed through one
// table (process_options.h).  An option that an operation does not take is
// a usage error, not silently ignored.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "batch.h"
#include "bmpfile.h"
#include "cli.h"
#include "imagefile.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "picture.h"
#include "process_operations.h"
#include "process_options.h"
#include "orvo/orvorows.h"

namespace orvo::cli {

int runProcess(int argc, char **argv);

namespace {

// ---------------------------------------------------------------- the picture

bool greyRamp(std::span<const uint8_t> bytes, const PackedBitmap &layout) {
    const uint64_t entries = (layout.pixelOffset - layout.headerSize) / 4;
    if (entries != 256) return false;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t *entry = &bytes[layout.headerSize + 4 * i];
        if (entry[0] != i || entry[1] != i || entry[2] != i) return false;
    }
    return true;
}

int32_t modeOf(std::span<const uint8_t> bytes, const PackedBitmap &layout) {
    switch (layout.bitCount) {
    case 1: return CMI_MODE_BITMAP;
    case 4: return CMI_MODE_16_COLOURS;
    case 8: return greyRamp(bytes, layout) ? CMI_MODE_GRAYSCALE : CMI_MODE_256_COLOURS;
    case 24: return CMI_MODE_RGB;
    default: return 0;
    }
}

const char *modeText(int32_t mode) {
    switch (mode) {
    case CMI_MODE_BITMAP: return "bitmap";
    case CMI_MODE_16_COLOURS: return "16-colour";
    case CMI_MODE_256_COLOURS: return "256-colour";
    case CMI_MODE_GRAYSCALE: return "greyscale";
    case CMI_MODE_RGB: return "RGB";
    case CMI_MODE_INVERTED_GRAY: return "inverted grey";
    default: return "unknown";
    }
}

const ProcessCommand *findCommand(std::string_view name) {
    for (const ProcessCommand &c : processCommands())
        if (name == c.command->name || (c.command->alias && name == c.command->alias)) return &c;
    return nullptr;
}

// Whether the command takes option `index` (its own options, or one that
// every operation takes).
bool takesOption(const ProcessCommand &c, int index) {
    if (processOptionCommon(index)) return true;
    const std::string_view name = processOptionName(index);
    std::string_view options = c.command->options;
    while (!options.empty()) {
        const size_t space = options.find(' ');
        if (options.substr(0, space) == name) return true;
        if (space == std::string_view::npos) break;
        options.remove_prefix(space + 1);
    }
    return false;
}

void printHelp(FILE *to) {
    std::fputs(
        "Usage: orvo process OPERATION IN OUT [OPTION]...\n"
        "       orvo process OPERATION IN... -d DIR --to FORMAT [OPTION]...\n"
        "Run one image processing operation on an image of IN and write the result as\n"
        "OUT, in the format of --to or of its extension (.bmp .tif .tiff .jpg .png\n"
        ".pcx .pbm .pgm .ppm .pnm; '-' is standard output, a BMP file unless --to\n"
        "says otherwise).  IN may be '-' for standard input.  OUT is replaced only\n"
        "when the whole result was written.  With -d every IN is processed into DIR;\n"
        "a file that fails is reported and the others are still done.\n"
        "\n"
        "Operations:\n",
        to);
    for (const ProcessCommand &c : processCommands())
        std::fprintf(to, "  %-20s %s\n", c.command->name, c.command->summary);
    std::fputs(
        "\n"
        "Run 'orvo process OPERATION --help' for the options of an operation.\n"
        "\n"
        "Exit status: 0 when every OUT was written, 1 when reading, processing or\n"
        "writing failed, 2 for a wrong command line.\n",
        to);
}

void printOperationHelp(const OperationCommand &op) {
    std::printf("Usage: orvo process %s IN OUT [OPTION]...\n", op.name);
    std::printf("       orvo process %s IN... -d DIR --to FORMAT [OPTION]...\n", op.name);
    std::printf("%c%s.\n\n", std::toupper(static_cast<unsigned char>(op.summary[0])), op.summary + 1);
    std::fputs(op.help, stdout);
    std::fputs(
        "  --page N              the image of IN to process, from 1 (default 1)\n"
        "  --mode MODE           what the image holds: bitmap, 16, 256, gray, rgb or\n"
        "                        inverted-gray (default: from the image itself)\n"
        "  --repository R        keep working images in memory (default) or in\n"
        "                        temporary files (file)\n"
        "  --compression NAME    of OUT: none, packbits (TIFF); none, rle (BMP)\n"
        "  --to FORMAT           the format of OUT: bmp, tiff, jpeg, pcx, png, pbm,\n"
        "                        pgm, ppm or pnm (default: from OUT's extension; a\n"
        "                        BMP file for '-')\n"
        "  -d, --directory DIR   process every IN... into DIR, named after it with\n"
        "                        the extension of --to (required with -d)\n"
        "  -j, --jobs N          with -d: process N files at a time (default 1)\n"
        "  --progress            with -d: show progress from the start\n"
        "  -h, --help            show this help and exit\n",
        stdout);
}

// ---------------------------------------------------------------- running

int writeResult(HGLOBAL result, const std::string &output, int32_t format, const Settings &settings) {
    OptionList list;
    if (settings.compression) list.add("compression", *settings.compression);
    if (settings.repository && !isPnmFormat(format)) list.add("repository", *settings.repository);
    return writePicture(result, output, format, list) ? kSuccess : kFailure;
}

// Reads image `page` (from 1) of `input` into a packed bitmap and learns its
// picture; false after reporting why.
bool load(const char *input, int32_t page, BitmapHandle &image, Picture &picture) {
    Source source;
    if (!source.open(input) || !source.read(page, image)) return false;
    const BitmapHandle::Lock lock = image.lock();
    PackedBitmap layout;
    std::string why;
    if (lock.bytes().empty() || !checkPackedBitmap(lock.bytes(), layout, why)) {
        reportError(input, "decoded " + (why.empty() ? std::string("bitmap cannot be locked") : why));
        return false;
    }
    picture = {layout.width, layout.height < 0 ? -layout.height : layout.height, layout.bitCount,
               modeOf(lock.bytes(), layout)};
    return true;
}

bool greyOrColour(int32_t mode) { return mode == CMI_MODE_GRAYSCALE || mode == CMI_MODE_RGB; }

// Operations whose every output pixel is made from its input pixel alone,
// whatever else the picture holds: run on bands, they give the bytes they
// give on the whole picture.
bool pixelByPixel(const ProcessCommand &op, const Settings &settings) {
    const std::string_view name = op.command->name;
    return name == "gray" || name == "invert" || name == "brightness-contrast" || name == "gamma" ||
           (name == "bitmap" && settings.method == CMI_METHOD_THRESHOLD);
}

// A packed bitmap of `count` rows (`rows`, in the stored order of a reader
// whose rows go upward when `upward`) under the reader's colour table.
HGLOBAL bandBitmap(const CmiRowsInfo &info, const uint8_t *rows, int32_t count, bool upward) {
    const size_t palette = 4 * static_cast<size_t>(info.colours);
    const size_t stride = static_cast<size_t>(info.rowBytes);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 40 + palette + stride * static_cast<size_t>(count));
    auto *bytes = block != nullptr ? static_cast<uint8_t *>(GlobalLock(block)) : nullptr;
    if (bytes == nullptr) {
        if (block != nullptr) GlobalFree(block);
        return nullptr;
    }
    std::memset(bytes, 0, 40);
    const uint32_t fields[] = {40, static_cast<uint32_t>(info.width), static_cast<uint32_t>(count)};
    std::memcpy(bytes, fields, sizeof fields);
    bytes[12] = 1;
    bytes[14] = static_cast<uint8_t>(info.bitCount);
    // An image size of 0 (allowed for uncompressed rows) stays 0.
    const uint32_t size = info.imageSize == 0 ? 0 : static_cast<uint32_t>(stride * static_cast<size_t>(count));
    const uint32_t colours = info.coloursUsed;
    std::memcpy(bytes + 20, &size, 4);
    std::memcpy(bytes + 24, &info.xPixelsPerMetre, 4);
    std::memcpy(bytes + 28, &info.yPixelsPerMetre, 4);
    std::memcpy(bytes + 32, &colours, 4);
    std::memcpy(bytes + 36, &info.coloursImportant, 4);
    std::memcpy(bytes + 40, info.palette, palette);
    uint8_t *pixels = bytes + 40 + palette;
    for (int32_t k = 0; k < count; ++k) {  // bottom-up
        std::memcpy(pixels + stride * static_cast<size_t>(k), rows + stride * static_cast<size_t>(upward ? k : count - 1 - k),
                    stride);
    }
    GlobalUnlock(block);
    return block;
}

constexpr int32_t kBandBytes = 1 << 18;

// Runs a pixel-by-pixel operation a band of rows at a time from any input
// the row reader opens (BMP, binary netpbm, baseline JPEG, the first page of
// a TIFF file, non-interlaced PNG) to a BMP or netpbm file, when nothing else is asked
// (a region, a page, a mode, a compression or a repository): true with
// `exitCode` set, or false with nothing done or reported for the
// whole-picture path to take over.
bool processByRows(const ProcessCommand &op, const char *input, const std::string &output, int32_t format,
                   const Settings &settings, int &exitCode) {
    if (!pixelByPixel(op, settings) || settings.region || settings.page != 1 || settings.mode || settings.compression ||
        settings.repository || output == "-" || (format != CMI_FORMAT_BMP && !isPnmFormat(format))) {
        return false;
    }
    Source source;
    {
        // Quietly: a file the rows cannot take is opened again, and its
        // faults reported, by the whole-picture path.
        CmiRowsInfo probe;
        int32_t status = 0;
        CmiRowReader *reader = CmiRowsOpen(input, &probe, &status);
        if (reader == nullptr) return false;
        CmiRowsClose(reader);
    }
    if (!source.open(input)) {
        exitCode = kFailure;
        return true;
    }
    CmiRowsInfo info;
    int32_t status = 0;
    CmiRowReader *reader = CmiRowsOpen(source.path(), &info, &status);
    if (reader == nullptr) return false;
    // An operation holds several copies of its band at once (the band's
    // bitmap, the picture parsed from it, a grey picture on the way to a
    // bitmap, the result and its bitmap), so bands stay a quarter of a MiB
    // of input rows: a MiB made the threshold path peak near 9 MiB above
    // the command's own size.
    const int32_t band = std::max<int32_t>(1, kBandBytes / std::max<int32_t>(info.rowBytes, 1));
    std::vector<uint8_t> rows(static_cast<size_t>(band) * static_cast<size_t>(info.rowBytes));
    CmiRowWriter *writer = nullptr;
    CmiRowsInfo made{};
    std::vector<uint8_t> madePalette;
    int32_t first = 0, got = 0;
    bool ok = true, fallBack = false;
    while (ok && (got = CmiRowsRead(reader, rows.data(), band, &first, &status)) > 0) {
        BitmapHandle image;
        *image.slot() = bandBitmap(info, rows.data(), got, info.bottomUp != 0);
        if (!image) {
            ok = false;
            break;
        }
        Picture picture;
        {
            const BitmapHandle::Lock lock = image.lock();
            PackedBitmap layout;
            std::string why;
            if (!checkPackedBitmap(lock.bytes(), layout, why)) {
                fallBack = true;
                break;
            }
            picture = {layout.width, got, layout.bitCount, modeOf(lock.bytes(), layout)};
        }
        if (op.greyOrColour() && !greyOrColour(picture.mode)) {
            fallBack = true;  // refused in words by the whole-picture path
            break;
        }
        OptionList list;
        int32_t callStatus = 0;
        Call call{*image.slot(), picture, settings, list, &callStatus, {}, nullptr};
        BitmapHandle result;
        *result.slot() = runProcessCommand(op, call);
        if (!call.error.empty() || !result || callStatus != 0) {
            fallBack = writer == nullptr;
            ok = false;
            status = callStatus;
            break;
        }
        const BitmapHandle::Lock lock = result.lock();
        PackedBitmap layout;
        std::string why;
        if (!checkPackedBitmap(lock.bytes(), layout, why) || layout.height != got) {
            fallBack = writer == nullptr;
            ok = false;
            break;
        }
        const uint8_t *table = lock.bytes().data() + layout.headerSize;
        const size_t entries = (layout.pixelOffset - layout.headerSize) / 4;
        if (writer == nullptr) {
            made.width = info.width;
            made.height = info.height;
            made.bitCount = static_cast<int32_t>(layout.bitCount);
            std::memcpy(&made.xPixelsPerMetre, lock.bytes().data() + 24, 4);
            std::memcpy(&made.yPixelsPerMetre, lock.bytes().data() + 28, 4);
            std::memcpy(&made.coloursUsed, lock.bytes().data() + 32, 4);
            std::memcpy(&made.coloursImportant, lock.bytes().data() + 36, 4);
            // The image size of a band's result stands for the whole picture.
            uint32_t bandSize;
            std::memcpy(&bandSize, lock.bytes().data() + 20, 4);
            const uint64_t stride = (static_cast<uint64_t>(info.width) * layout.bitCount + 31) / 32 * 4;
            made.imageSize = bandSize == 0 ? 0 : static_cast<uint32_t>(stride * static_cast<uint64_t>(info.height));
            made.colours = static_cast<int32_t>(std::min<size_t>(entries, 256));
            std::memcpy(made.palette, table, 4 * static_cast<size_t>(made.colours));
            madePalette.assign(table, table + 4 * entries);
            const int32_t target = format == kFormatPnm ? netpbmFormatFor(layout.bitCount, table, entries)
                                                        : libraryFormatOf(format);
            writer = CmiRowsCreate(output.c_str(), target, &made, &status);
            if (writer == nullptr) {
                fallBack = true;
                break;
            }
        } else if (static_cast<int32_t>(layout.bitCount) != made.bitCount ||
                   !std::equal(madePalette.begin(), madePalette.end(), table, table + 4 * entries)) {
            ok = false;  // bands of one picture always agree; a guard, not a path
            status = -1;
            break;
        }
        // The result's rows are bottom-up: its first is the band's lowest.
        const int32_t lowest = info.bottomUp ? first : first + got - 1;
        if (CmiRowsWrite(writer, lock.bytes().data() + layout.pixelOffset, got, lowest, 1, &status) != 0) ok = false;
    }
    CmiRowsClose(reader);
    if (fallBack) {
        CmiRowsAbandon(writer);
        return false;
    }
    if (ok && status == 0 && writer != nullptr) {
        CmiRowsFinish(writer, &status);
        writer = nullptr;
    }
    CmiRowsAbandon(writer);
    if (status != 0 || !ok) {
        reportStatus(output, std::string(op.command->name) + " of " + input + " failed", status != 0 ? status : -1, 0);
        exitCode = kFailure;
        return true;
    }
    exitCode = kSuccess;
    return true;
}

int process(const ProcessCommand &op, const char *input, const std::string &output, int32_t format,
            const Settings &settings) {
    if (int code; processByRows(op, input, output, format, settings, code)) return code;
    BitmapHandle image, second;
    Picture picture, secondPicture;
    // The second image of a pair is read beside the first: reading a large
    // file into its bitmap is much of such a job.  Each one that cannot be
    // read is reported.
    bool secondLoaded = true;
    std::thread reader;
    if (op.pair()) {
        auto readSecond = [&] { secondLoaded = load(settings.with->c_str(), settings.withPage, second, secondPicture); };
        try {
            reader = std::thread(readSecond);
        } catch (const std::system_error &) {
            readSecond();
        }
    }
    const bool loaded = load(input, settings.page, image, picture);
    if (reader.joinable()) reader.join();
    if (!loaded || !secondLoaded) return kFailure;
    if (settings.mode) picture.mode = *settings.mode;
    if (op.greyOrColour() && !greyOrColour(picture.mode)) {
        reportError(input, std::string(op.command->name) + " takes greyscale and RGB images, not a " +
                               modeText(picture.mode) + " one (convert it with 'orvo process rgb' or 'gray')");
        return kFailure;
    }
    if (op.pair() && !greyOrColour(secondPicture.mode)) {
        reportError(*settings.with, std::string(op.command->name) + " takes greyscale and RGB images, not a " +
                                        modeText(secondPicture.mode) + " one");
        return kFailure;
    }

    if (op.recolours() && settings.region &&
        (picture.mode == CMI_MODE_16_COLOURS || picture.mode == CMI_MODE_256_COLOURS))
        reportError(input, std::string("note: ") + op.command->name + " changes the palette of a " + modeText(picture.mode) +
                               " image, so the whole image changes; --region is ignored");

    OptionList list;
    if (settings.repository) list.add("repository", *settings.repository);
    int32_t status = 0;
    Call call{*image.slot(), picture, settings, list, &status, {}, op.pair() ? *second.slot() : nullptr};
    BitmapHandle result;
    *result.slot() = runProcessCommand(op, call);
    if (!call.error.empty()) return usageError(std::string("process ") + op.command->name, call.error);
    if (!result || status != 0) {
        const int cause = errno;
        reportStatus(input, std::string(op.command->name) + " of the " + modeText(picture.mode) + " image failed", status, cause);
        return kFailure;
    }
    return writeResult(*result.slot(), output, format, settings);
}

}  // namespace

int runProcess(int argc, char **argv) {
    if (argc < 2) {
        printHelp(stderr);
        return kUsage;
    }
    const std::string_view first = argv[1];
    if (first == "-h" || first == "--help") {
        printHelp(stdout);
        return kSuccess;
    }
    const ProcessCommand *op = findCommand(first);
    if (!op) return usageError("process", "unknown operation '" + std::string(first) + "'");
    const std::string command = std::string("process ") + op->command->name;

    Settings s;
    const int directory = processOptionIndex("directory"), jobs = processOptionIndex("jobs");
    // getopt_long sees the operation as the program name.
    argc -= 1;
    argv += 1;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, ":hd:j:", processLongOptions(), nullptr)) != -1;) {
        if (c == 'h') {
            printOperationHelp(*op->command);
            return kSuccess;
        }
        const int index = c == 'd' ? directory : c == 'j' ? jobs : c - kProcessOptionFirst;
        if (c == '?' || c == ':' || index < 0) return refusedOption(command, argv, c);
        if (!takesOption(*op, index))
            return usageError(command, std::string("option '--") + processOptionName(index) +
                                           "' does not apply to " + op->command->name);
        std::string refusal;
        const bool ok = applyProcessOption(index, optarg, s, refusal);
        if (!refusal.empty()) return usageError(command, refusal);
        if (!ok)
            return usageError(command, std::string("--") + processOptionName(index) + " '" + optarg +
                                           "' is not valid");
    }
    if (s.size && s.scale) return usageError(command, "give --size or --scale, not both");
    if (op->pair() && !s.with) return usageError(command, "give the second image with --with FILE");
    auto fits = [&](int32_t target) -> std::string {
        if (target == CMI_FORMAT_GIF) return gifRefusal();
        if (!s.compression || *s.compression == CMI_COMPRESSION_NONE) return "";
        if (*s.compression == CMI_COMPRESSION_LZW)
            return "--compression lzw: this system has no LZW coder (use packbits for lossless compression)";
        if ((target == CMI_FORMAT_TIFF && *s.compression != CMI_COMPRESSION_BMP_RLE) ||
            (target == CMI_FORMAT_BMP && *s.compression == CMI_COMPRESSION_BMP_RLE))
            return "";
        return std::string("--compression does not apply to ") + formatLabel(target) + " output (TIFF: none, " +
               "packbits, mh, g3, g3-2d or g4; BMP: none or rle)";
    };
    const int32_t format = s.format;
    if (s.directory) {
        Batch batch;
        batch.directory = *s.directory;
        batch.jobs = s.jobs;
        batch.progress = s.progress;
        if (argc - optind < 1) return usageError(command, "give the files to process into " + batch.directory);
        if (format == 0) return usageError(command, "give the format of the outputs with --to");
        if (std::string why = fits(format); !why.empty()) return usageError(command, why);
        batch.inputs.assign(argv + optind, argv + argc);
        batch.format = format;
        if (std::string why = checkBatch(batch); !why.empty()) return usageError(command, why);
        return runBatch(batch, [&](const char *input, const std::string &output) {
            return process(*op, input, output, format, s);
        });
    }
    if (s.jobs != 1 || s.progress) return usageError(command, "--jobs and --progress go with -d DIR");
    if (argc - optind != 2) return usageError(command, "give one input and one output file");
    const char *input = argv[optind];
    const std::string output = argv[optind + 1];
    if (op->pair() && std::strcmp(input, "-") == 0 && *s.with == "-")
        return usageError(command, "standard input can give only one of the two images");
    const int32_t named = format != 0 ? format : output == "-" ? CMI_FORMAT_BMP : formatOfExtension(output);
    if (named == 0) return usageError(command, "no format for '" + output + "': use an extension such as .bmp or .tif, or --to");
    if (std::string why = fits(named); !why.empty()) return usageError(command, why);
    return process(*op, input, output, named, s);
}

}  // namespace orvo::cli
