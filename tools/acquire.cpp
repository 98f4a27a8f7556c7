// `orvo batch`: unattended batch acquisition through the auto acquire
// control (ORVOBATCH), hosted through liborvoctl: the command sets the
// control's properties from its options and calls AcquireImages, and the
// control's events -- AcquireNotify, then FileSaveNotify for each image --
// become one line of output each, as they arrive.
//
// After a page is saved the command may look at it again: its blank score
// (tools/scan_ink.h, on the file decoded back), a blank page moved into the
// --skip-blank folder, and with --pdf the saved file's coded data taken
// into the PDF as it stands (JPEG files, and the one group 4 strip of a
// TIFF file), never coded again.
//
// Exit status 0 only when AcquireImages succeeded and every image reported
// was saved.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "orvo/globalmem.h"
#include "orvo/orvocore.h"
#include "orvo/orvoctl.h"
#include "options.h"
#include "output.h"
#include "platform/file.h"
#include "platform/pdf/pdf_writer.h"
#include "scan_ink.h"

namespace orvo::cli {

// Declared with external linkage ahead of the file-local helpers; the definition is at the end of
// the file.
int runAcquire(int argc, char **argv);

namespace {

// Written whole to standard output by -h or --help, which then ends the command with kSuccess.
constexpr const char *kHelp =
    "Usage: orvo batch --source twain [--device NAME] [--feeder] [--resolution DPI]\n"
    "                  --dir OUTDIR [OPTION]...\n"
    "       orvo batch --source pcd --root DIR [--start N] [--count N]\n"
    "                  --dir OUTDIR [OPTION]...\n"
    "Acquire a batch of images unattended through the auto acquire control, from\n"
    "a scanner (its document feeder with --feeder) or a Photo CD, and save each in\n"
    "OUTDIR under a generated name.  One line tells of each image as it is saved:\n"
    "its number and the file written, or the error.\n"
    "\n"
    "  -s, --source twain|pcd  where the images come from\n"
    "      --device NAME       the scanner (default: the default source)\n"
    "      --feeder            take the pages from the scanner's document feeder\n"
    "  -r, --resolution DPI    the scanner's dots per inch (default: its own)\n"
    "      --root DIR          the folder holding the Photo CD's PHOTO_CD folder\n"
    "      --start N           the first Photo CD image (default 1)\n"
    "  -n, --count N           the number of images (default: all)\n"
    "  -d, --dir OUTDIR        the folder the images are saved in\n"
    "      --name FORMAT       the file names: text with the tags <number>,\n"
    "                          <number:K> (K digits), <ext>, <year>, <year:2>,\n"
    "                          <month>, <day>, <hour>, <minute>, <second>; '<<'\n"
    "                          is one '<' (default: automatic 8.3 names).  An\n"
    "                          existing file is never replaced: the image then\n"
    "                          takes the next free automatic name\n"
    "  -f, --format bmp|tiff|jpeg|pcx|png   the file format (default bmp)\n"
    "  -c, --compression none|rle|packbits|huffman|mh|mr|mmr\n"
    "                          BMP: none or rle; TIFF: none, packbits, or for\n"
    "                          bilevel pages huffman, mh, mr, mmr (group 4)\n"
    "  -m, --color-mode default|bitmap|16|256|gray|rgb\n"
    "                          the colours of the saved files (default: the\n"
    "                          scan's, as far as the format takes them)\n"
    "      --size WxH          the size of the saved images (0 for either keeps\n"
    "                          the image's own)\n"
    "      --keep-aspect       keep the proportions: with both sides given the\n"
    "                          picture is fitted and centred\n"
    "      --fill COLOUR       what surrounds a centred picture: RRGGBB in hex\n"
    "                          (default FFFFFF)\n"
    "      --rotate 0..3       quarter turns clockwise before saving\n"
    "      --initial-number N  the <number> of the first image (default 1)\n"
    "      --pdf OUT.pdf       also collect the saved pages into one PDF file\n"
    "                          (needs jpeg, or tiff with mmr)\n"
    "      --blank-threshold P a page is blank when at most P percent of its\n"
    "                          pixels are darker than mid-grey (default 0.5)\n"
    "      --skip-blank DIR    move blank pages into DIR, out of OUTDIR and the PDF\n"
    "      --json              one JSON object a line per page: number, file,\n"
    "                          size (bytes), width, height, color (colour code)\n"
    "                          and blank (ink percent)\n"
    "  -h, --help              show this help and exit\n"
    "\n"
    "The scanners are SANE's devices; ORVO_TWAIN_SOURCES chooses others.\n"
    "Exit status: 0 when every image was saved, 1 when an image, the scanner or\n"
    "the disc failed or the run was cancelled, 2 for a wrong command line.\n";

// The values are the control's MediaFormat codes, with tif and jpg as aliases. coreFormatOf turns
// these codes into the core's format constants.
constexpr Name kFormats[] = {{"bmp", 101}, {"tiff", 102}, {"tif", 102}, {"jpeg", 103},
                             {"jpg", 103}, {"pcx", 104},  {"png", 106}};
// Passed unchanged as the control's Compression property. g4 is another name for mmr, and its 206
// is the only TIFF compression --pdf accepts.
constexpr Name kCompressions[] = {{"none", 1},    {"rle", 101}, {"packbits", 202}, {"huffman", 203},
                                  {"mh", 204},    {"mr", 205},  {"mmr", 206},      {"g4", 206}};
// ColorDepth codes, with bitmap/lineart, gray/grey and rgb/color as alias pairs. pictureFacts
// reports a saved file's colour with the same codes 1, 4, 8, 9 and 12.
constexpr Name kColourModes[] = {{"default", 0}, {"bitmap", 1}, {"lineart", 1}, {"16", 4},  {"256", 8},
                                 {"gray", 9},    {"grey", 9},   {"rgb", 12},    {"color", 12}};

// The core's format codes of the control's media formats.
int32_t coreFormatOf(int32_t mediaFormat) {
    // 101, and any code not listed, falls to BMP.
    switch (mediaFormat) {
    case 102: return CMI_FORMAT_TIFF;
    case 103: return CMI_FORMAT_JPEG;
    case 104: return CMI_FORMAT_PCX;
    case 106: return CMI_FORMAT_PNG;
    default: return CMI_FORMAT_BMP;
    }
}

// What an error code of the controls means to the user.
std::string errorText(int code) {
    // 0 is what errorCodeOf returns when GetErrorCode itself cannot be called. Codes not listed
    // read as plain "failed".
    switch (code) {
    case 1012: return "the format does not take these options";
    case 1100: return "sequence error";
    case 1110: return "cancelled, or no image";
    case 1111: return "fewer images than asked for";
    case 2110: return "file not found";
    case 2112: return "the folder is missing or not writable";
    case 2120: return "the file could not be written";
    case 2130: return "the disk is full";
    case 8000: return "the scanner reported an error";
    case 8001: return "no such scanner";
    case 8003: return "no optical disc";
    case 8010: return "another acquisition is running";
    case 9000: return "out of memory";
    case 9900: return "system error";
    case 9910: return "the core library is missing";
    case 9911: return "the TWAIN manager (TWAIN_32.DLL) is missing";
    case 9912: return "the Photo CD library (PCDLIB32.DLL) is missing";
    case 0: return "the scanner or the disc failed";
    default: return "failed";
    }
}

// There is one Run per command, handed to onEvent as its user pointer. Every event updates these
// counters and lists, and runAcquire reads them after AcquireImages returns.
struct Run {
    orvoctl_control control = 0;
    int32_t mediaFormat = 101;
    bool json = false;
    bool score = false;              // blank scores wanted
    double blankThreshold = 0.5;
    bool blankGiven = false;
    std::string blankFolder;
    std::string pdf;
    int reported = 0;                // images AcquireNotify told of
    // Counted from FileSaveNotify events that report success.
    int saved = 0;
    // Counted from AcquireNotify status 3 and from FileSaveNotify without success. Any one of
    // these makes the exit status a failure.
    int failed = 0;
    // Blank pages found, whether or not they could be moved.
    int blank = 0;
    std::vector<std::string> pdfPages;  // the saved files, in order
    // Set when a blank page could not be moved. This fails the run even though the page itself was
    // saved.
    bool outputFailed = false;
};

// The saved file decoded: its colour code and ink percent (-1 when it does
// not decode).
void pictureFacts(const std::string &file, int32_t format, int &colour, double &ink, int32_t &width,
                  int32_t &height) {
    // These defaults stand when decoding fails: colour and ink -1, size 0 x 0.
    colour = -1;
    ink = -1;
    width = height = 0;
    HGLOBAL dib = nullptr;
    int32_t status = 0;
    // Asks the core for the file as one packed DIB. Any result other than 1 with a block counts as
    // not decoded.
    if (CmiReadAndParse(file.c_str(), &dib, 1, format, 0, nullptr, 0, &status) != 1 || dib == nullptr) return;
    const SIZE_T size = GlobalSize(dib);
    if (const auto *bytes = static_cast<const uint8_t *>(GlobalLock(dib))) {
        // A packed DIB starts with a 40-byte info header: width at offset 4, height at 8 and bits
        // per pixel at 14.
        if (size >= 40) {
            uint16_t bits = 0;
            std::memcpy(&width, bytes + 4, 4);
            std::memcpy(&height, bytes + 8, 4);
            std::memcpy(&bits, bytes + 14, 2);
            // An 8-bit picture counts as grey only when its 256-entry palette, 4 bytes per entry
            // after the header, maps each index i to i, i, i in its first three bytes. Any other
            // palette keeps code 8.
            bool grey = bits == 8 && size >= 40 + 1024;
            for (int i = 0; grey && i < 256; ++i)
                grey = bytes[40 + 4 * i] == i && bytes[41 + 4 * i] == i && bytes[42 + 4 * i] == i;
            // Bit depths map to the colour-mode codes: 1, 4, 8 (or 9 when grey), and 12 for any
            // other depth.
            colour = bits == 1 ? 1 : bits == 4 ? 4 : bits == 8 ? (grey ? 9 : 8) : 12;
        }
        // Ink is measured even when the header was too short for the facts above.
        ink = packedDibInkPercent(std::span<const uint8_t>(bytes, size));
        GlobalUnlock(dib);
    }
    // The DIB belongs to the caller and is freed on every path that follows a successful read.
    GlobalFree(dib);
}

// Appends the file to bytes in 64 KiB reads. Returns false when the file cannot be opened or a
// read fails, leaving whatever was already read in bytes.
bool readWholeFile(const std::string &path, std::vector<uint8_t> &bytes) {
    platform::File file;
    if (!file.open(path.c_str(), platform::FileMode::Read)) return false;
    uint8_t chunk[65536];
    for (;;) {
        const int64_t got = file.read(chunk, sizeof chunk);
        // A negative count is a read error; 0 is the end of the file.
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// Moves a blank page into the blank folder: written there whole, then
// removed from the save folder.
bool setAside(const std::string &file, const std::string &folder, std::string &to) {
    // The copy is written first, so the page is removed from the save folder only after its copy
    // exists. If unlink fails, the copy stays and false is returned.
    std::vector<uint8_t> bytes;
    if (!readWholeFile(file, bytes)) return false;
    const size_t slash = file.find_last_of('/');
    // The new path keeps the file's last path component, or the whole string when it has no '/'.
    to = folder + "/" + (slash == std::string::npos ? file : file.substr(slash + 1));
    if (!writeOutput(to, {std::span<const uint8_t>(bytes)}).empty()) return false;
    return ::unlink(file.c_str()) == 0;
}

// The page is read back only when scores are wanted (--json or blank detection). Otherwise ink
// stays -1, and the page can never count as blank.
void printSaved(Run &run, int number, const std::string &file) {
    int colour = -1;
    double ink = -1;
    int32_t width = 0, height = 0;
    if (run.score) pictureFacts(file, coreFormatOf(run.mediaFormat), colour, ink, width, height);
    // With the default threshold of 0.5, a page with 0.3 percent ink is blank and one with 0.6 is
    // not. A page that did not decode (-1) never is.
    const bool blank = run.blankGiven && ink >= 0 && ink <= run.blankThreshold;
    std::string where = file;
    bool moved = false;
    // With only --blank-threshold given, a blank page stays where it is and is just marked in the
    // output.
    if (blank && !run.blankFolder.empty()) {
        moved = setAside(file, run.blankFolder, where);
        if (!moved) {
            reportError(file, "cannot move the blank page into '" + run.blankFolder + "'");
            run.outputFailed = true;
        }
    }
    if (blank) ++run.blank;
    // A page moved aside leaves the PDF list; one that failed to move stays in it.
    if (!moved) run.pdfPages.push_back(file);
    if (run.json) {
        struct stat facts {};
        // The size is that of the file where it ended up, or -1 when stat fails.
        const long long bytes = ::stat(where.c_str(), &facts) == 0 ? static_cast<long long>(facts.st_size) : -1;
        // isBlank is added only for blank pages. blank carries the ink percent, which prints as
        // -1.00 when it was not measured.
        std::printf("{\"number\":%d,\"file\":%s,\"size\":%lld,\"width\":%d,\"height\":%d,\"color\":%d,\"blank\":%.2f%s}\n",
                    number, jsonString(where).c_str(), bytes, width, height, colour, ink,
                    blank ? ",\"isBlank\":true" : "");
    } else if (blank) {
        std::printf("%d: %s (blank, ink %.2f%%)\n", number, where.c_str(), ink);
    } else {
        std::printf("%d: %s\n", number, where.c_str());
    }
    // Flushed line by line so each page shows as its event arrives, not when the run ends.
    flushOutput();
}

// The code is read from the control right after the failure event.
void printFailed(Run &run, int number, int code) {
    if (run.json)
        std::printf("{\"number\":%d,\"error\":%s,\"code\":%d}\n", number, jsonString(errorText(code)).c_str(), code);
    else
        std::printf("%d: error: %s (%d)\n", number, errorText(code).c_str(), code);
    flushOutput();
}

// GetErrorCode may answer as a 2-byte or a 4-byte integer; the result is 0 when the call itself
// fails.
int errorCodeOf(orvoctl_control control) {
    orvoctl_variant result{};
    if (orvoctl_call(control, "GetErrorCode", nullptr, 0, &result, nullptr) != ORVOCTL_OK) return 0;
    return result.type == ORVOCTL_VT_I2 ? result.value.i2 : result.value.i4;
}

// Events are matched by name and argument count. Anything else, including these names with other
// counts, is ignored.
void onEvent(void *user, orvoctl_control control, int32_t, const char *name, orvoctl_variant *args, size_t count) {
    Run &run = *static_cast<Run *>(user);
    if (std::strcmp(name, "AcquireNotify") == 0 && count == 2) {
        // AcquireNotify carries the image number and a status. Only status 2, which undoes the
        // count, and status 3, which is printed as a failure, act beyond the counting.
        const int number = args[0].value.i4;
        const int status = args[1].value.i2;
        ++run.reported;
        if (status == 2) {
            // Cancelled in the library: no image.
            --run.reported;
        } else if (status == 3) {
            ++run.failed;
            printFailed(run, number, errorCodeOf(control));
        }
    } else if (std::strcmp(name, "FileSaveNotify") == 0 && count == 3) {
        // FileSaveNotify carries the image number, the saved path and whether saving succeeded.
        const int number = args[0].value.i4;
        if (args[2].value.b != 0) {
            ++run.saved;
            printSaved(run, number, args[1].value.text);
        } else {
            ++run.failed;
            printFailed(run, number, errorCodeOf(control));
        }
    }
}

// The single group 4 strip of a TIFF file (its first directory), and
// whether 1 bits are black; false for anything else.  Every offset is
// checked against the file's size.
bool faxStrip(const std::vector<uint8_t> &tiff, std::vector<uint8_t> &strip, int32_t &width, int32_t &height,
              bool &blackIs1) {
    // A TIFF header is 8 bytes: the byte-order mark, then the first directory's offset at offset
    // 4.
    if (tiff.size() < 8) return false;
    // "II" means little-endian and "MM" big-endian. u16 and u32 read in whichever order the file
    // declares.
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return false;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    const uint32_t ifd = u32(4);
    // Leaves room for the directory's 2-byte entry count. The size is at least 8 here, so the
    // subtraction cannot wrap.
    if (ifd > tiff.size() - 2) return false;
    const uint32_t entries = u16(ifd);
    // Computed in 64 bits so that a huge entry count cannot wrap past the check. Every 12-byte
    // entry must lie inside the file.
    if (uint64_t{ifd} + 2 + uint64_t{entries} * 12 > tiff.size()) return false;
    uint32_t compression = 0, photometric = 0, offset = 0, bytes = 0, strips = 0;
    width = height = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        // An entry holds a tag, a type, a count and a 4-byte value field. A SHORT value (type 3)
        // sits in the field's first two bytes.
        const uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
        const uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        switch (tag) {
        case 256: width = static_cast<int32_t>(value); break;
        case 257: height = static_cast<int32_t>(value); break;
        case 259: compression = value; break;
        case 262: photometric = value; break;
        // StripOffsets: with a single strip the value field holds the offset itself, which is why
        // strips must be 1 below.
        case 273: offset = value; strips = n; break;
        case 279: bytes = value; break;
        default: break;
        }
    }
    // Compression 4 is CCITT group 4. Only the first directory is read, and the strip must lie
    // wholly inside the file.
    if (compression != 4 || strips != 1 || width <= 0 || height <= 0 || offset > tiff.size() ||
        bytes > tiff.size() - offset)
        return false;
    strip.assign(tiff.begin() + offset, tiff.begin() + offset + bytes);
    // blackIs1 follows the PhotometricInterpretation tag and is set only when that tag is 1.
    blackIs1 = photometric == 1;
    return true;
}

// The components and size of a JPEG file from its start of frame.
bool jpegFrame(const std::vector<uint8_t> &jpeg, int &components, int32_t &width, int32_t &height) {
    // Starts after the 2-byte start-of-image marker and steps segment by segment. Each length
    // counts its own two bytes, so the next marker is at at + 2 + length. Example: FF D8, then FF
    // E0 00 10 at offset 2, puts the next marker at 20.
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return false;
        const uint8_t marker = jpeg[at + 1];
        const size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
        // C0 to CF are start-of-frame markers, except C4, C8 and CC, which are other segments.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (at + 10 > jpeg.size()) return false;
            // After the marker and length come the precision byte at at + 4, then height, width
            // and the component count, in that order.
            height = (jpeg[at + 5] << 8) | jpeg[at + 6];
            width = (jpeg[at + 7] << 8) | jpeg[at + 8];
            components = jpeg[at + 9];
            return true;
        }
        at += 2 + length;
    }
    return false;
}

// The PDF is all or nothing: any page that cannot be read or parsed ends it with a message before
// anything is written.
bool writePdfOfPages(const Run &run, int resolution) {
    std::vector<platform::pdf::PageImage> images;
    // PDF points are 1/72 inch, so at 300 dpi a pixel is 0.24 points and a 2480-pixel page is
    // 595.2 points wide. Without --resolution, 150 dpi is assumed.
    const double pointsPerPixel = 72.0 / (resolution > 0 ? resolution : 150);
    for (const std::string &file : run.pdfPages) {
        std::vector<uint8_t> bytes;
        if (!readWholeFile(file, bytes)) {
            reportError(file, "cannot read the saved page back for the PDF file");
            return false;
        }
        platform::pdf::PageImage &image = images.emplace_back();
        // Only JPEG, or TIFF with mmr, reaches this point, because runAcquire refuses --pdf for
        // any other format.
        if (run.mediaFormat == 103) {
            if (!jpegFrame(bytes, image.components, image.width, image.height) ||
                (image.components != 1 && image.components != 3)) {
                reportError(file, "not a grey or RGB JPEG picture");
                return false;
            }
            // The JPEG file goes into the PDF byte for byte, as saved.
            image.data = std::move(bytes);
        } else {
            // Only the strip's coded data is taken, not the TIFF structure around it.
            image.coding = platform::pdf::PageImage::Coding::faxGroup4;
            if (!faxStrip(bytes, image.data, image.width, image.height, image.blackIs1)) {
                reportError(file, "no group 4 strip to store");
                return false;
            }
        }
        image.widthPoints = image.width * pointsPerPixel;
        image.heightPoints = image.height * pointsPerPixel;
    }
    std::vector<uint8_t> file;
    std::string why;
    if (!platform::pdf::writePdf(images, file, why)) {
        reportError(run.pdf, why);
        return false;
    }
    // The PDF is built whole in memory and then written out by writeOutput.
    const std::string error = writeOutput(run.pdf, {std::span<const uint8_t>(file)});
    if (!error.empty()) {
        reportError(run.pdf, error);
        return false;
    }
    return true;
}

// The whole text must be a decimal between low and high. "12x", "" and values out of range return
// false and leave value untouched.
bool parseInt(const char *text, long low, long high, int32_t &value) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool isFolder(const std::string &path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

// Sets a property; false (with a message) when the control refuses it.
bool put(orvoctl_control control, const char *name, orvoctl_variant value) {
    orvoctl_exception e{};
    if (orvoctl_put(control, name, &value, &e) == ORVOCTL_OK) return true;
    reportError("batch", std::string("the control refused ") + name + ": " + e.description);
    return false;
}
orvoctl_variant intValue(int32_t v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_I4;
    out.value.i4 = v;
    return out;
}
orvoctl_variant boolValue(bool v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_BOOL;
    out.value.b = v ? 1 : 0;
    return out;
}
// The variant points into v's characters, so v must outlive any call given the variant. Each put
// here uses it within the same expression.
orvoctl_variant textValue(const std::string &v) {
    orvoctl_variant out{};
    out.type = ORVOCTL_VT_BSTR;
    out.value.text = v.c_str();
    return out;
}

}  // namespace

// Parses the options and checks that they fit together. Then it sets them as the control's
// properties and runs AcquireImages while onEvent prints each image. Finally it writes the PDF and
// picks the exit status.
int runAcquire(int argc, char **argv) {
    enum : int {
        // Long-only options start at 256, beyond every character a short option can use, so the
        // codes cannot clash.
        kDevice = 256, kFeeder, kRoot, kStart, kName, kSize, kKeepAspect, kFill, kRotate, kInitial, kPdf,
        kBlankThreshold, kSkipBlank, kJson,
    };
    static const option kOptions[] = {
        {"source", required_argument, nullptr, 's'},       {"device", required_argument, nullptr, kDevice},
        {"feeder", no_argument, nullptr, kFeeder},         {"resolution", required_argument, nullptr, 'r'},
        {"root", required_argument, nullptr, kRoot},       {"start", required_argument, nullptr, kStart},
        {"count", required_argument, nullptr, 'n'},        {"dir", required_argument, nullptr, 'd'},
        {"name", required_argument, nullptr, kName},       {"format", required_argument, nullptr, 'f'},
        {"compression", required_argument, nullptr, 'c'},  {"color-mode", required_argument, nullptr, 'm'},
        {"colour-mode", required_argument, nullptr, 'm'},  {"size", required_argument, nullptr, kSize},
        {"keep-aspect", no_argument, nullptr, kKeepAspect}, {"fill", required_argument, nullptr, kFill},
        {"rotate", required_argument, nullptr, kRotate},   {"initial-number", required_argument, nullptr, kInitial},
        {"pdf", required_argument, nullptr, kPdf},         {"blank-threshold", required_argument, nullptr, kBlankThreshold},
        {"skip-blank", required_argument, nullptr, kSkipBlank}, {"json", no_argument, nullptr, kJson},
        {"help", no_argument, nullptr, 'h'},               {nullptr, 0, nullptr, 0},
    };
    std::string source, device, root, dir, name;
    bool feeder = false, keepAspect = false, fillGiven = false, sizeGiven = false;
    int32_t resolution = 0, start = 0, count = 0, mediaFormat = 101, compression = 1, colourMode = 0;
    int32_t width = 0, height = 0, rotate = 0, initial = 1;
    uint32_t fill = 0xFFFFFF;
    Run run;
    // Resetting optind makes getopt_long parse from the first argument on each call. Setting
    // opterr to 0 stops getopt's own messages.
    optind = 1;
    opterr = 0;
    int option;
    // The leading ':' makes a missing argument come back as ':' rather than '?'; both reach
    // refusedOption.
    while ((option = getopt_long(argc, argv, ":s:r:n:d:f:c:m:h", kOptions, nullptr)) != -1) {
        switch (option) {
        case 's':
            source = optarg;
            if (source != "twain" && source != "pcd")
                return usageError("batch", "--source '" + source + "' is neither twain nor pcd");
            break;
        case kDevice: device = optarg; break;
        case kFeeder: feeder = true; break;
        case 'r':
            if (!parseInt(optarg, 1, 32767, resolution))
                return usageError("batch", std::string("resolution '") + optarg + "' is not a number of dots per inch");
            break;
        case kRoot: root = optarg; break;
        case kStart:
            if (!parseInt(optarg, 1, INT32_MAX, start))
                return usageError("batch", std::string("--start '") + optarg + "' is not an image number from 1");
            break;
        case 'n':
            if (!parseInt(optarg, 1, INT32_MAX, count))
                return usageError("batch", std::string("--count '") + optarg + "' is not a number from 1");
            break;
        case 'd': dir = optarg; break;
        case kName: name = optarg; break;
        case 'f':
            if (!lookup(kFormats, optarg, mediaFormat))
                return usageError("batch", std::string("format '") + optarg + "': use bmp, tiff, jpeg, pcx or png");
            break;
        case 'c':
            if (!lookup(kCompressions, optarg, compression))
                return usageError("batch", std::string("compression '") + optarg +
                                               "': use none, rle, packbits, huffman, mh, mr or mmr");
            break;
        case 'm':
            if (!lookup(kColourModes, optarg, colourMode))
                return usageError("batch", std::string("colour mode '") + optarg +
                                               "': use default, bitmap, 16, 256, gray or rgb");
            break;
        case kSize: {
            const std::string text = optarg;
            // Either 'x' or 'X' separates the sides, as in 800x600, and 0 is allowed for a side.
            const size_t x = text.find_first_of("xX");
            if (x == std::string::npos || !parseInt(text.substr(0, x).c_str(), 0, INT32_MAX, width) ||
                !parseInt(text.substr(x + 1).c_str(), 0, INT32_MAX, height))
                return usageError("batch", "--size '" + text + "' is not WIDTHxHEIGHT");
            sizeGiven = true;
            break;
        }
        case kKeepAspect: keepAspect = true; break;
        case kFill: {
            // A leading '#' is allowed; the rest must be exactly six hex digits.
            const std::string text = optarg[0] == '#' ? optarg + 1 : optarg;
            char *end = nullptr;
            const unsigned long rgb = std::strtoul(text.c_str(), &end, 16);
            if (text.size() != 6 || *end != '\0')
                return usageError("batch", std::string("--fill '") + optarg + "' is not a colour RRGGBB");
            // The control's colours are 0x00BBGGRR.
            fill = static_cast<uint32_t>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
            fillGiven = true;
            break;
        }
        case kRotate:
            if (!parseInt(optarg, 0, 3, rotate))
                return usageError("batch", std::string("--rotate '") + optarg + "' is not 0, 1, 2 or 3");
            break;
        case kInitial:
            if (!parseInt(optarg, 0, INT32_MAX, initial))
                return usageError("batch", std::string("--initial-number '") + optarg + "' is not a number from 0");
            break;
        case kPdf: run.pdf = optarg; break;
        case kBlankThreshold: {
            char *end = nullptr;
            // The whole text must be a finite number from 0 to 100.
            run.blankThreshold = std::strtod(optarg, &end);
            if (end == optarg || *end != '\0' || !std::isfinite(run.blankThreshold) || run.blankThreshold < 0 ||
                run.blankThreshold > 100)
                return usageError("batch", std::string("blank threshold '") + optarg + "' is not a percentage");
            run.blankGiven = true;
            break;
        }
        case kSkipBlank: run.blankFolder = optarg; break;
        case kJson: run.json = true; break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("batch", argv, option);
        }
    }
    // Any leftover argument that is not an option is refused.
    if (optind < argc) return usageError("batch", std::string("unexpected argument '") + argv[optind] + "'");
    if (source.empty()) return usageError("batch", "--source twain or --source pcd is needed");
    if (dir.empty()) return usageError("batch", "--dir OUTDIR is needed");
    if (source == "pcd" && root.empty()) return usageError("batch", "--source pcd needs --root DIR");
    // The sources' options exclude each other: pcd takes --root and --start, and twain takes
    // --device, --feeder and --resolution.
    if (source == "pcd" && (!device.empty() || feeder || resolution != 0))
        return usageError("batch", "--device, --feeder and --resolution are for --source twain");
    if (source == "twain" && (!root.empty() || start != 0))
        return usageError("batch", "--root and --start are for --source pcd");
    if ((keepAspect || fillGiven) && !sizeGiven) return usageError("batch", "--keep-aspect and --fill need --size");
    if (fillGiven && !keepAspect) return usageError("batch", "--fill needs --keep-aspect");
    if (!run.blankFolder.empty()) {
        // --skip-blank alone turns blank detection on with the default threshold.
        run.blankGiven = true;
        if (!isFolder(run.blankFolder))
            return usageError("batch", "--skip-blank '" + run.blankFolder + "' is not a folder");
    }
    if (!run.pdf.empty()) {
        // The PDF takes the pages as saved, so only JPEG (103), or TIFF (102) with mmr (206),
        // passes. writePdfOfPages relies on this check.
        if (mediaFormat != 103 && !(mediaFormat == 102 && compression == 206))
            return usageError("batch", "--pdf takes the saved pages as they are: use --format jpeg, or tiff with "
                                       "--compression mmr");
        if (!platform::pdf::available())
            return usageError("batch", "this build writes no PDF files (built without qpdf)");
    }
    // Pages are decoded back only when JSON facts or blank detection need them.
    run.score = run.json || run.blankGiven;
    run.mediaFormat = mediaFormat;

    if (orvoctl_init(ORVOCTL_VERSION, 0) != ORVOCTL_OK) {
        reportError("batch", "the controls' host library does not start");
        return kFailure;
    }
    orvoctl_host host = 0;
    orvoctl_control control = 0;
    // On either failure the host library is shut down before returning.
    if (orvoctl_host_create(64, 64, "orvo batch", 0, &host) != ORVOCTL_OK ||
        orvoctl_control_create(host, "ORVOBATCH.ImgAcqCtrl.1", 0, 0, 32, 32, 0, &control) != ORVOCTL_OK) {
        reportError("batch", "the auto acquire control is not available");
        orvoctl_shutdown();
        return kFailure;
    }
    run.control = control;
    // Set before AcquireImages is called so that the run's events reach onEvent with this Run.
    orvoctl_set_event_callback(control, onEvent, &run);
    // InputSource is 3 for Photo CD and 2 for the scanner. && stops at the first property the
    // control refuses, whose message put has already printed. The remaining properties are then
    // not set, and AcquireImages is not called.
    bool set = put(control, "InputSource", intValue(source == "pcd" ? 3 : 2)) &&
               put(control, "SaveDataPath", textValue(dir)) && put(control, "FileNameFormat", textValue(name)) &&
               put(control, "MediaFormat", intValue(mediaFormat)) &&
               put(control, "Compression", intValue(compression)) &&
               put(control, "ColorDepth", intValue(colourMode)) && put(control, "ImageWidth", intValue(width)) &&
               put(control, "ImageHeight", intValue(height)) && put(control, "AspectRatio", boolValue(keepAspect)) &&
               put(control, "FillingColor", intValue(static_cast<int32_t>(fill))) &&
               put(control, "Rotation", intValue(rotate)) && put(control, "InitialNumber", intValue(initial)) &&
               put(control, "AcquireCount", intValue(count));
    if (source == "pcd") {
        set = set && put(control, "PcdPath", textValue(root)) && put(control, "AcquireStartNo", intValue(start));
    } else {
        set = set && put(control, "TwainSourceName", textValue(device)) &&
              put(control, "TwainAutoFeeder", boolValue(feeder)) &&
              put(control, "TwainResolution", intValue(resolution));
    }
    int exit = kFailure;
    if (set) {
        orvoctl_variant result{};
        orvoctl_exception e{};
        const int called = orvoctl_call(control, "AcquireImages", nullptr, 0, &result, &e);
        // Success needs the call to go through and to return a true boolean.
        const bool acquired = called == ORVOCTL_OK && result.type == ORVOCTL_VT_BOOL && result.value.b != 0;
        // Read whether or not the call succeeded; the code is used only for the run-level message.
        const int code = errorCodeOf(control);
        if (!acquired && run.failed == 0) {
            // A failure of the run itself (folder, options, device), not of an image.
            reportError(source == "pcd" ? root : (device.empty() ? std::string("scanner") : device),
                        errorText(code) + " (" + std::to_string(code) + ")");
        }
        bool pdfWritten = true;
        // The PDF is written from whatever pages were saved, even when the run failed partway.
        if (!run.pdf.empty() && !run.pdfPages.empty()) pdfWritten = writePdfOfPages(run, resolution);
        // The summary goes to standard error so that it does not mix with the per-page lines.
        if (!run.json && !run.blankFolder.empty() && run.blank > 0)
            std::fprintf(stderr, "orvo batch: %d image%s saved, %d blank set aside\n", run.saved,
                         run.saved == 1 ? "" : "s", run.blank);
        // Success needs all of these: AcquireImages returned true, no image failed, at least one
        // was saved, the PDF (if asked for) was written and every blank page was moved.
        exit = acquired && run.failed == 0 && run.saved > 0 && pdfWritten && !run.outputFailed ? kSuccess : kFailure;
        // A run the control accepted but that saved nothing is still reported.
        if (acquired && run.saved == 0) reportError("batch", "no image was acquired");
    }
    // Reached whether or not the properties were set, so every path past control creation shuts
    // the library down.
    orvoctl_shutdown();
    return exit;
}

}  // namespace orvo::cli
