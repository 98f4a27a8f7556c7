// `orvo pcd`: Photo CD discs through ORVODISC, and disc fixtures.
//
//   orvo pcd ROOT --list                     one line per image
//   orvo pcd ROOT [options] -o OUT           converts images ("%d" in OUT
//                                            numbers them)
//   orvo pcd --make ROOT PICTURE...          writes a disc folder
//
// Listing and conversion go through CZPLIPcdCtrl and so through the access
// library module, as the controls do.  --output-depth 16 is the exception:
// the module's DIBs are 8-bit, so those images are decoded by the reader
// itself (pcd_deep.h), keeping the highlights above reference white, and
// written as 16-bit PNG or TIFF (deep_picture.h).  --make writes, under ROOT,
// PHOTO_CD/IMAGES/imgNNNN.pcd for each picture (every level up to 16Base;
// a portrait picture is stored turned a quarter clockwise, orientation 1),
// PHOTO_CD/OVERVIEW.PCD with their thumbnails and PHOTO_CD/INFO.PCD.
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "controls/common/error_codes.h"
#include "deep_picture.h"
#include "imagefile.h"
#include "libs/disc/disc_roots.h"
#include "libs/disc/pcd_ctrl.h"
#include "libs/disc/pcd_library.h"
#include "options.h"
#include "picture.h"
#include "platform/pcd/pcd_deep.h"
#include "platform/pcd/pcd_format.h"
#include "platform/pcd/pcd_writer.h"

namespace orvo::cli {

namespace {

// The help text; its resolution table matches the sizes listDisc computes from the resolution
// codes.
constexpr const char *kHelp =
    "Usage: orvo pcd ROOT --list\n"
    "       orvo pcd ROOT [--image N[-M]] [--resolution R] [--format F]\n"
    "                [--area L,T,R,B] [--output-depth 8|16] -o OUT\n"
    "       orvo pcd --make ROOT PICTURE...\n"
    "List or convert the images of a Photo CD whose root folder is ROOT (an\n"
    "empty ROOT, '', is the first mounted CD or DVD), or write a Photo CD folder\n"
    "tree from pictures.\n"
    "\n"
    "  --list            one line per image: its pack's file name, its size at\n"
    "                    the largest resolution, the resolution and format codes\n"
    "                    it offers\n"
    "  -o, --output OUT  where to write each image, in the format of OUT's\n"
    "                    extension (.bmp .tif .jpg .pcx .png .pgm .ppm ...); a\n"
    "                    '%d' in OUT is replaced by the image number, and is\n"
    "                    needed when more than one image is converted\n"
    "  --image N[-M]     the image, or images N to M, from 1 (default: all)\n"
    "  --resolution R    1 96x64, 2 192x128, 3 384x256, 4 768x512 (default),\n"
    "                    5 1536x1024, 6 3072x2048, 7 6144x4096\n"
    "  --format F        grey, rgb (default), 16 or 256 colours\n"
    "  --area L,T,R,B    only this rectangle, in pixels of the resolution\n"
    "  --output-depth D  8 (default) or 16 bits per sample; 16 writes PNG or\n"
    "                    TIFF only, grey or rgb, and keeps the highlights\n"
    "                    above reference white: white is 48244, the\n"
    "                    brightest luma 65535\n"
    "  --make            write ROOT/PHOTO_CD with one image pack per PICTURE\n"
    "                    (every level up to 16Base), the overview and the\n"
    "                    information file\n"
    "  -h, --help        show this help and exit\n"
    "\n"
    "Exit status: 0 when every image asked for was listed, written or made, 1\n"
    "otherwise, 2 for a wrong command line.\n";

// The long-only option codes start at 256, above any character, so they cannot clash with 'o' or
// 'h'.
enum Option : int { kList = 256, kImage, kResolution, kFormat, kArea, kMake, kDepth };

// The RGB rows (top-down, 3 bytes a pixel) of a packed DIB of 1, 4, 8 or
// 24 bits; false for anything else.
bool dibToRgb(std::span<const uint8_t> dib, int &width, int &height, std::vector<uint8_t> &rgb) {
    // 40 bytes is the smallest header the BMP info header format allows, and the fields read below
    // all lie within it.
    if (dib.size() < 40) return false;
    const auto le32 = [&](size_t at) {
        return static_cast<int32_t>(dib[at] | (dib[at + 1] << 8) | (dib[at + 2] << 16) | (uint32_t{dib[at + 3]} << 24));
    };
    const int32_t headerSize = le32(0);
    width = le32(4);
    const int32_t signedHeight = le32(8);
    // The bits-per-pixel field is 16 bits long, at offset 14 of the header.
    const int bits = dib[14] | (dib[15] << 8);
    // The field at offset 16 is the compression; only uncompressed DIBs are read.
    if (headerSize < 40 || width <= 0 || signedHeight == 0 || le32(16) != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
    // A negative height marks rows stored top-down; the magnitude is the picture's height either
    // way.
    height = signedHeight < 0 ? -signedHeight : signedHeight;
    // At most 2^28 pixels, so width*height*3 and the row offsets below stay well within size_t.
    if (static_cast<uint64_t>(width) * height > (uint64_t{1} << 28)) return false;
    // Offset 32 holds the number of colours used; 24-bit pictures have no table here.
    size_t colours = bits == 24 ? 0 : static_cast<size_t>(le32(32));
    // A count of 0 or more than the depth can index means a full table, e.g. 16 entries at 4 bits.
    if (bits != 24 && (colours == 0 || colours > (size_t{1} << bits))) colours = size_t{1} << bits;
    const size_t table = static_cast<size_t>(headerSize);
    // Rows are padded to 4 bytes: a 5-pixel row at 4 bits takes (20+31)/32*4 = 4 bytes, at 24 bits
    // (120+31)/32*4 = 16.
    const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    // The colour table follows the header at headerSize, 4 bytes an entry, and the pixel rows
    // follow the table.
    const size_t rows = table + colours * 4;
    // The second test subtracts instead of adding, so a large stride*height cannot wrap around
    // past the buffer size.
    if (rows > dib.size() || stride * height > dib.size() - rows) return false;
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // Bottom-up storage is the default, so output row 0 reads the last stored row unless the
        // height was negative.
        const size_t stored = signedHeight < 0 ? static_cast<size_t>(y) : static_cast<size_t>(height - 1 - y);
        const uint8_t *row = dib.data() + rows + stored * stride;
        uint8_t *out = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, out += 3) {
            if (bits == 24) {
                // Stored pixels are blue, green, red; they are swapped into RGB order.
                out[0] = row[3 * x + 2];
                out[1] = row[3 * x + 1];
                out[2] = row[3 * x];
                continue;
            }
            size_t index = 0;
            if (bits == 8) index = row[x];
            else if (bits == 4) index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
            else index = (row[x / 8] >> (7 - (x & 7))) & 1;
            // An index past the table is read as entry 0, so no read goes beyond the table.
            if (index >= colours) index = 0;
            const uint8_t *entry = dib.data() + table + index * 4;
            out[0] = entry[2];
            out[1] = entry[1];
            out[2] = entry[0];
        }
    }
    return true;
}

// Turns RGB rows a quarter clockwise.
std::vector<uint8_t> turnClockwise(const std::vector<uint8_t> &rgb, int width, int height) {
    std::vector<uint8_t> out(rgb.size());
    // Pixel (x, y) moves to row x, column height-1-y of a picture height wide: in a 2x3 picture
    // the top-left pixel becomes the top-right one.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&out[(static_cast<size_t>(x) * height + (height - 1 - y)) * 3],
                        &rgb[(static_cast<size_t>(y) * width + x) * 3], 3);
    return out;
}

bool writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    // The whole file is written or left untouched by replaceWholeFile; only errno's text is kept
    // for the message.
    const std::string error = platform::replaceWholeFile(path.c_str(), {std::span<const uint8_t>(bytes)})
                                  ? std::string()
                                  : std::string(std::strerror(errno));
    if (error.empty()) return true;
    reportError(path, "cannot be written: " + error);
    return false;
}

bool makeFolder(const std::string &path) {
    // An already existing folder is accepted, so --make can write into a tree that exists already.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    reportError(path, std::string("cannot be made: ") + std::strerror(errno));
    return false;
}

int makeDisc(const std::string &root, const std::vector<const char *> &pictures) {
    // Pack names carry four digits, img0001 to img9999, which caps the number of pictures.
    if (pictures.size() > 9999) return usageError("pcd", "a disc holds at most 9999 images");
    const std::string folder = root + "/PHOTO_CD";
    // Parent folders are made before children; a failure stops before any picture is read.
    if (!makeFolder(root) || !makeFolder(folder) || !makeFolder(folder + "/IMAGES")) return kFailure;
    std::vector<pcd::YccPlanes> thumbnails;
    for (size_t i = 0; i < pictures.size(); ++i) {
        Source source;
        BitmapHandle bitmap;
        if (!source.open(pictures[i]) || !source.read(1, bitmap)) return kFailure;
        int width = 0, height = 0;
        std::vector<uint8_t> rgb;
        {
            const auto lock = bitmap.lock();
            if (!dibToRgb(lock.bytes(), width, height, rgb)) {
                reportError(pictures[i], "is not a picture of 1, 4, 8 or 24 bits");
                return kFailure;
            }
        }
        // 0 leaves the picture as given; a portrait one is stored landscape and marked with
        // orientation 1.
        int orientation = 0;
        if (height > width) {
            rgb = turnClockwise(rgb, width, height);
            std::swap(width, height);
            orientation = 1;
        }
        // The pack is made from planes at the largest level, k16Base.
        const pcd::YccPlanes top = pcd::planesFromRgb(rgb.data(), width, height, pcd::k16Base);
        char name[40];  // room for any size_t
        // Packs are numbered from 1 in command-line order: the first PICTURE becomes img0001.pcd.
        std::snprintf(name, sizeof name, "/IMAGES/img%04zu.pcd", i + 1);
        if (!writeBytes(folder + name, pcd::writeImagePack(top, pcd::k16Base, orientation))) return kFailure;
        // The overview holds the pack's own Base/16.
        pcd::YccPlanes thumbnail = top;
        // Each step reduces one level, from k16Base down to kBase16, the size the overview holds.
        for (int level = pcd::k16Base; level > pcd::kBase16; --level) thumbnail = pcd::reduceLevel(thumbnail);
        thumbnails.push_back(std::move(thumbnail));
    }
    if (!writeBytes(folder + "/OVERVIEW.PCD", pcd::writeOverview(thumbnails))) return kFailure;
    // The identifier is ORVO and the count in eight digits: for 3 pictures, 100000003 loses its
    // leading 1 to give ORVO00000003.
    if (!writeBytes(folder + "/INFO.PCD",
                    pcd::writeInformation("ORVO" + std::to_string(100000000 + pictures.size()).substr(1),
                                          static_cast<uint32_t>(pictures.size()))))
        return kFailure;
    return kSuccess;
}

std::string describeError(int code) {
    const controls::ErrorEntry *entry = controls::findError(code);
    // Codes with an entry in the error table also show its help string; others show only the
    // number.
    return "error " + std::to_string(code) + (entry != nullptr ? std::string(" (") + entry->helpString + ")" : "");
}

int listDisc(disc::CZPLIPcdCtrl &ctrl, const std::string &root, int first, int last) {
    for (int n = first; n <= last; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "img%04d.pcd", n);
        // Zero resolutions means the pack could not be read; the listing stops at the first such
        // image.
        const int resolutions = ctrl.GetResolutionNum(root, n);
        if (resolutions == 0) {
            reportError(name, "cannot be read: " + describeError(ctrl.GetLastErr()));
            return kFailure;
        }
        // The last resolution is the largest; code R gives 96<<(R-1) by 64<<(R-1), so code 4
        // prints 768x512.
        const int top = ctrl.GetResolution(root, n, static_cast<int16_t>(resolutions - 1));
        std::string line = std::string(name) + " " + std::to_string(96 << (top - 1)) + "x" +
                           std::to_string(64 << (top - 1)) + " resolutions";
        for (int16_t i = 0; i < resolutions; ++i) {
            line += ' ';
            line += std::to_string(ctrl.GetResolution(root, n, i));
        }
        line += " formats";
        const int formats = ctrl.GetFormatNum(root, n);
        for (int16_t i = 0; i < formats; ++i) {
            line += ' ';
            line += std::to_string(ctrl.GetFormat(root, n, i));
        }
        std::printf("%s\n", line.c_str());
    }
    // The exit status also reflects whether the printed lines reached standard output.
    return finishOutput() ? kSuccess : kFailure;
}

// Where the notifications of a conversion go.
struct Conversion {
    // The OUT path, with "%d" replaced per image when present.
    std::string output;
    int32_t outputFormat = 0;
    int next = 0;  // the number of the image being delivered
    // Compared with the size of the image range at the end to decide success.
    int written = 0;
    // Set when writePicture fails; that failure is reported there, not again by runPcd.
    bool failed = false;
};
// The callback is registered as a plain function address with no context, so it finds its
// conversion here; runPcd sets it only around AcquireImage.
Conversion *gConversion = nullptr;

void writeDelivered(uint32_t, disc::AcquireNotifyRecord *record) {
    Conversion &c = *gConversion;
    // The number advances for every notification, including the ones of other kinds skipped below.
    const int n = c.next++;
    if (record->kind != 1) return;
    std::string path = c.output;
    // Only the first "%d" is replaced: OUT img%d.png and image 7 give img7.png.
    if (const size_t at = path.find("%d"); at != std::string::npos) path.replace(at, 2, std::to_string(n));
    if (writePicture(record->image, path, c.outputFormat, OptionList()))
        ++c.written;
    else
        c.failed = true;
}

// The path of image `n` on the disc at `root` (empty: the first optical
// disc), written as the access library takes paths.
std::string packPath(const std::string &root, int n) {
    // An empty root is taken as the first optical disc found; with none found it stays empty and
    // the path starts at the separator.
    std::string checked = root;
    if (checked.empty()) {
        const std::vector<std::string> roots = disc::opticalDiscRoots();
        if (!roots.empty()) checked = roots.front();
    }
    // A separator is added only when the root does not already end in one.
    if (checked.empty() || (checked.back() != '/' && checked.back() != '\\')) checked += '\\';
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.pcd", n);
    return checked + "PHOTO_CD\\IMAGES\\" + name;
}

// Images `first` to `last` of a disc of `count` images at 16 bits per
// sample; the same errors as the 8-bit batch (1003 for a first image past
// the end, 1111 once the end is passed).
int convertDeep(const std::string &root, uint32_t count, int first, int last, int resolution, int format,
                const win::RECT *area, const std::string &output, bool tiff) {
    // Reports the error code of image n in the same words as the 8-bit conversion and yields
    // kFailure.
    const auto fail = [&](int n, int32_t code) {
        reportError(root, "image " + std::to_string(n) + ": " + describeError(code));
        return kFailure;
    };
    // A first image beyond the disc is refused before anything is written.
    if (static_cast<uint32_t>(first) > count) return fail(first, controls::zplErrInvalidIndex);
    for (int n = first; n <= last; ++n) {
        // Images already written stay written when the range runs past the disc.
        if (static_cast<uint32_t>(n) > count) return fail(n, controls::zplErrAcquireNotComplete);
        // Resolution codes start at 1, the decoder's levels at 0.
        const int level = resolution - 1;
        // The rectangle starts as the whole level.
        PCDrect rect{0, 0, pcd::levelHeight(level), pcd::levelWidth(level)};
        if (area != nullptr) {
            // The left and top edges are kept inside the level, and the right and bottom edges at
            // most at its edge.
            rect.left = std::min(area->left, rect.right - 1);
            rect.top = std::min(area->top, rect.bottom - 1);
            rect.right = std::min(area->right, rect.right);
            rect.bottom = std::min(area->bottom, rect.bottom);
        }
        pcd::DeepPicture picture;
        // A decoder status other than PCD_OK is turned into the access library's error codes, so
        // errors read the same as in the 8-bit batch.
        const int status = pcd::decodeDeep(packPath(root, n).c_str(), level, &rect, format, &picture);
        if (status != PCD_OK) return fail(n, disc::PcdLibrary::mapStatus(status));
        const DeepImage image{picture.width, picture.height, picture.channels, picture.samples.data()};
        std::string path = output;
        if (const size_t at = path.find("%d"); at != std::string::npos) path.replace(at, 2, std::to_string(n));
        // Each image is written whole before the next is decoded; a failed write stops the range.
        if (!writeBytes(path, tiff ? encodeDeepTiff(image) : encodeDeepPng(image))) return kFailure;
    }
    return kSuccess;
}

bool parseRange(const char *text, int &first, int &last) {
    char *end = nullptr;
    // strtol reports overflow only through errno, so it is cleared first.
    errno = 0;
    const long a = std::strtol(text, &end, 10);
    long b = a;
    if (*end == '-') {
        const char *second = end + 1;
        b = std::strtol(second, &end, 10);
        // A dash with no digits after it, as in "3-", is refused.
        if (end == second) return false;
    }
    // Accepts 1 <= N <= M <= 9999: "4" gives 4 to 4, "2-5" gives 2 to 5, "5-2" is refused.
    if (errno != 0 || end == text || *end != '\0' || a < 1 || b < a || b > 9999) return false;
    first = static_cast<int>(a);
    last = static_cast<int>(b);
    return true;
}

}  // namespace

int runPcd(int argc, char **argv) {
    static const option kOptions[] = {
        {"list", no_argument, nullptr, kList},
        {"output", required_argument, nullptr, 'o'},
        {"image", required_argument, nullptr, kImage},
        {"resolution", required_argument, nullptr, kResolution},
        {"format", required_argument, nullptr, kFormat},
        {"area", required_argument, nullptr, kArea},
        {"make", no_argument, nullptr, kMake},
        {"output-depth", required_argument, nullptr, kDepth},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool list = false, make = false, haveArea = false;
    std::string output;
    // first stays 0 when --image is not given; after the disc is opened that means every image.
    int first = 0, last = 0;
    // Defaults: resolution 4 and format 12, the help's 768x512 and rgb.
    int16_t resolution = 4, format = 12;
    int depth = 8;
    win::RECT area;
    optind = 0;
    // The leading ':' makes a missing option argument come back as ':' for refusedOption instead
    // of a getopt message.
    for (int c; (c = getopt_long(argc, argv, ":o:h", kOptions, nullptr)) != -1;) {
        switch (c) {
        case kList: list = true; break;
        case kMake: make = true; break;
        case 'o': output = optarg; break;
        case kImage:
            if (!parseRange(optarg, first, last)) return usageError("pcd", std::string("--image '") + optarg + "' is not N or N-M from 1");
            break;
        case kResolution:
            if (std::strlen(optarg) != 1 || optarg[0] < '1' || optarg[0] > '7')
                return usageError("pcd", std::string("--resolution '") + optarg + "' is not 1 to 7");
            resolution = static_cast<int16_t>(optarg[0] - '0');
            break;
        case kFormat: {
            const std::string name = optarg;
            // The format names map to the codes the control and the 16-bit checks test: grey 9,
            // rgb 12, 16 colours 4, 256 colours 8.
            if (name == "grey" || name == "gray") format = 9;
            else if (name == "rgb") format = 12;
            else if (name == "16") format = 4;
            else if (name == "256") format = 8;
            else return usageError("pcd", "--format '" + name + "' is not grey, rgb, 16 or 256");
            break;
        }
        case kArea: {
            std::vector<int32_t> numbers;
            if (!parseNumbers(optarg, ',', 4, numbers) || numbers[0] < 0 || numbers[1] < 0 || numbers[2] <= numbers[0] ||
                numbers[3] <= numbers[1])
                return usageError("pcd", std::string("--area '") + optarg + "' is not L,T,R,B with L < R and T < B");
            area = {numbers[0], numbers[1], numbers[2], numbers[3]};
            haveArea = true;
            break;
        }
        case kDepth:
            if (std::strcmp(optarg, "8") != 0 && std::strcmp(optarg, "16") != 0)
                return usageError("pcd", std::string("--output-depth '") + optarg + "' is not 8 or 16");
            // Only "8" and "16" got past the test above, so the first character tells them apart.
            depth = optarg[0] == '8' ? 8 : 16;
            break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("pcd", argv, c);
        }
    }
    if (optind >= argc) return usageError("pcd", "no ROOT given");
    // ROOT is consumed here, so what remains is only the pictures for --make.
    const std::string root = argv[optind++];
    if (make) {
        if (list || !output.empty()) return usageError("pcd", "--make takes only ROOT and pictures");
        if (optind >= argc) return usageError("pcd", "--make needs at least one PICTURE");
        return makeDisc(root, std::vector<const char *>(argv + optind, argv + argc));
    }
    if (optind < argc) return usageError("pcd", std::string("unexpected argument '") + argv[optind] + "'");
    // Exactly one of --list and -o must be given: both or neither is refused.
    if (list == !output.empty()) return usageError("pcd", "give either --list or -o OUT");
    const int32_t outputFormat = list ? 0 : formatOfExtension(output);
    if (depth == 16) {
        if (list) return usageError("pcd", "--output-depth is for conversion, not --list");
        // Only PNG and TIFF have 16-bit encoders.
        if (outputFormat != CMI_FORMAT_PNG && outputFormat != CMI_FORMAT_TIFF)
            return usageError("pcd", "--output-depth 16 writes .png or .tif files only");
        // Only the grey and rgb formats have a 16-bit decoding.
        if (format != 9 && format != 12) return usageError("pcd", "--output-depth 16 takes --format grey or rgb");
    }

    disc::InitOrvoDisc();
    disc::CZPLIPcdCtrl ctrl;
    // A count of 0 means the disc could not be read; the control's last error says why.
    const uint32_t count = ctrl.GetImageCount(root);
    if (count == 0) {
        reportError(root.empty() ? std::string("(first optical disc)") : root,
                    "is not a readable Photo CD: " + describeError(ctrl.GetLastErr()));
        return kFailure;
    }
    if (first == 0) {
        first = 1;
        last = static_cast<int>(count);
    }
    // The listing is clamped to the disc's images, so --image 1-20 on a 12-image disc lists 12.
    if (list) return listDisc(ctrl, root, first, std::min(last, static_cast<int>(count)));
    // One image needs no "%d", so --image 3 -o one.png is accepted.
    if (last > first && output.find("%d") == std::string::npos)
        return usageError("pcd", "OUT needs a '%d' to number several images");
    if (depth == 16)
        return convertDeep(root, count, first, last, resolution, format == 9 ? PCD_FORMAT_GREY : PCD_FORMAT_RGB,
                           haveArea ? &area : nullptr, output, outputFormat == CMI_FORMAT_TIFF);

    Conversion conversion;
    conversion.output = output;
    conversion.outputFormat = outputFormat;
    conversion.next = first;
    // Output with a format code of 0 is written as BMP.
    if (conversion.outputFormat == 0) conversion.outputFormat = CMI_FORMAT_BMP;
    gConversion = &conversion;
    // writeDelivered is called for each delivered image while AcquireImage runs and writes it to
    // OUT.
    ctrl.SetCallback(0, 2, reinterpret_cast<intptr_t>(&writeDelivered));
    const int done = ctrl.AcquireImage(first, last, root, resolution, format, haveArea ? &area : nullptr);
    // Cleared at once, so the global never points to the ended local conversion.
    gConversion = nullptr;
    // A failed write was reported by writePicture; otherwise the control's error is reported for
    // the image counter reached.
    if (!done && !conversion.failed)
        reportError(root, "image " + std::to_string(conversion.next) + ": " + describeError(ctrl.GetLastErr()));
    // Success needs every image of the range written: --image 2-4 must write 3.
    const bool complete = done && !conversion.failed && conversion.written == last - first + 1;
    return complete ? kSuccess : kFailure;
}

}  // namespace orvo::cli
