// Inputs and outputs of the command's pictures (see picture.h).
#include "picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bmpfile.h"
#include "cli.h"
#include "output.h"
#include "platform/file.h"

namespace orvo::cli {

namespace {

// The library status that reportReadFailure treats as a refusal worth explaining. Only this status
// makes it look for a GIF or LZW reason before falling back to the plain status report.
constexpr int32_t kStatusNonPermissible = 12;

// Owns one POSIX descriptor and closes it when it goes out of scope, unless it is negative. It
// cannot be copied, so the descriptor is closed once, and every early return in Source::open
// releases it.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

// Only the four netpbm codes of the command have a kind: kFormatPnm gives Any, and any other code
// gives None.
PnmKind pnmKindOfFormat(int32_t format) {
    switch (format) {
    case kFormatPbm: return PnmKind::Bitmap;
    case kFormatPgm: return PnmKind::Grey;
    case kFormatPpm: return PnmKind::Colour;
    case kFormatPnm: return PnmKind::Any;
    default: return PnmKind::None;
    }
}

// The three specific netpbm codes are translated; kFormatPnm and every library code pass through
// unchanged.
int32_t libraryFormatOf(int32_t format) {
    switch (format) {
    case kFormatPbm: return CMI_FORMAT_PBM;
    case kFormatPgm: return CMI_FORMAT_PGM;
    case kFormatPpm: return CMI_FORMAT_PPM;
    default: return format;
    }
}

// The netpbm codes are named here. Every other code is asked of formatName, and a null answer
// becomes "unknown".
const char *formatLabel(int32_t format) {
    switch (format) {
    case kFormatPbm: return "PBM";
    case kFormatPgm: return "PGM";
    case kFormatPpm: return "PPM";
    case kFormatPnm: return "PNM";
    default: {
        const char *name = formatName(format);
        return name != nullptr ? name : "unknown";
    }
    }
}

const char *gifRefusal() {
    return "GIF files cannot be written: this system has no LZW coder (GIF files, and TIFF pages compressed "
           "with LZW, can be inquired with 'orvo info' but not decoded or written)";
}

// GIF is refused whatever `compression` holds; LZW is refused for any other format. The empty
// result tells reportReadFailure to fall back to the library's status.
std::string undecodableReason(int32_t format, int32_t compression) {
    if (format == CMI_FORMAT_GIF)
        return "GIF images cannot be decoded: this system has no LZW decoder (their size and colours can be "
               "inquired with 'orvo info')";
    if (compression == CMI_COMPRESSION_LZW)
        return "LZW-compressed TIFF pages cannot be decoded: this system has no LZW decoder (their size and "
               "colours can be inquired with 'orvo info')";
    return "";
}

// Only a value whose first character is a digit counts, so an unset variable, a leading space or a
// sign gives 0. strtoull stops at the first non-digit, so "500x" gives 500.
uint64_t pixelLimit() {
    const char *text = std::getenv("ORVO_MAX_PIXELS");
    if (text == nullptr || *text < '0' || *text > '9') return 0;
    return std::strtoull(text, nullptr, 10);
}

// The whole file is mapped, and `format` is cleared first so that a file of another kind returns
// true with `format` 0 and `packed` untouched.
bool readNetpbmFile(const char *path, int32_t &format, std::vector<uint8_t> &packed, std::string &why) {
    format = 0;
    platform::MappedFile file;
    if (!file.open(path)) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    const std::span<const uint8_t> bytes(file.data(), file.size());
    const PnmKind kind = pnmKindOf(bytes);
    if (kind == PnmKind::None) return true;
    format = kind == PnmKind::Bitmap ? kFormatPbm : kind == PnmKind::Grey ? kFormatPgm : kFormatPpm;
    // readPnm decodes the picture into `packed` under the pixel limit. Its reason is prefixed with
    // the label, e.g. "PGM file: " followed by readPnm's words.
    if (readPnm(bytes, pixelLimit(), packed, why)) return true;
    why = std::string(formatLabel(format)) + " file: " + why;
    return false;
}

// Works in two stages. A cheap pass over at most the first 64 KiB accepts binary rasters of whole
// bytes. Anything else goes to a full mapped pass that checks the header again and decodes plain
// or scaled samples. Either pass sets fileFormat_, and the first may set tooLarge_.
bool Source::checkNetpbm(std::string &why) {
    // The header from the file's first bytes, the raster measured against
    // its size: a binary raster of whole bytes cannot be wrong once the
    // header has been accepted, and is not read here.
    {
        platform::File start;
        // A file that cannot be opened gives -1. That makes an empty window, skips the quick pass,
        // and leaves the mapped open below to report errno.
        const int64_t size = start.open(input_.path(), platform::FileMode::Read) ? start.size() : -1;
        // The window holds min(size, 65536) bytes. A 10,000-byte file is read whole; a 1 MiB file
        // gives its first 65,536 bytes.
        std::vector<uint8_t> window(static_cast<size_t>(std::clamp<int64_t>(size, 0, 64 * 1024)));
        if (size >= 0 && start.readAt(0, window.data(), window.size()) == static_cast<int64_t>(window.size())) {
            const PnmKind kind = pnmKindOf(window);
            fileFormat_ = kind == PnmKind::Bitmap ? kFormatPbm : kind == PnmKind::Grey ? kFormatPgm : kFormatPpm;
            PnmHeader header;
            // The file size lets the header check measure the raster without reading it. Only
            // binary bitmaps, or binary samples with maxval 255, are accepted without decoding.
            if (readPnmHeader(window, pixelLimit(), header, why, static_cast<uint64_t>(size)) && !header.plain &&
                (kind == PnmKind::Bitmap || header.maxval == 255)) {
                return true;
            }
            // A binary picture too large for a packed bitmap goes a band of
            // rows at a time, or is refused in words when it is read whole.
            std::string large = why;
            // The first call's reason is kept in `large` because this call, with its extra false
            // argument, reuses `why`. When it accepts the header, open succeeds, and read() later
            // reports tooLarge_ instead of decoding.
            if (readPnmHeader(window, pixelLimit(), header, why, static_cast<uint64_t>(size), false) &&
                !header.plain && (kind == PnmKind::Bitmap || header.maxval == 255)) {
                tooLarge_ = std::string(formatLabel(fileFormat_)) + " file: " + large;
                return true;
            }
        }
        // Any reason left by the quick pass is dropped so that the mapped pass below gives its
        // own.
        why.clear();
    }
    platform::MappedFile file;
    if (!file.open(input_.path())) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    const std::span<const uint8_t> bytes(file.data(), file.size());
    const PnmKind kind = pnmKindOf(bytes);
    // A kind other than Bitmap or Grey, None included, sets kFormatPpm here. The label is added
    // only when the bytes were netpbm at all.
    fileFormat_ = kind == PnmKind::Bitmap ? kFormatPbm : kind == PnmKind::Grey ? kFormatPgm : kFormatPpm;
    PnmHeader header;
    if (!readPnmHeader(bytes, pixelLimit(), header, why)) {
        if (kind != PnmKind::None) why = std::string(formatLabel(fileFormat_)) + " file: " + why;
        return false;
    }
    // The others are read through once, so that a bad sample is told in
    // words before the library reads the file.
    if (!header.plain && (kind == PnmKind::Bitmap || header.maxval == 255)) return true;
    std::vector<uint8_t> packed;
    try {
        // packedSize comes from the file's header and can be very large; a failed allocation is
        // reported as ENOMEM instead of escaping.
        packed.resize(static_cast<size_t>(header.packedSize));
    } catch (const std::bad_alloc &) {
        why = std::string("no memory for the picture: ") + std::strerror(ENOMEM);
        return false;
    }
    // The decoded samples are only checked and then discarded; the library reads the file again
    // later.
    if (!readPnmRaster(bytes, header, packed, why)) {
        why = std::string(formatLabel(fileFormat_)) + " file: " + why;
        return false;
    }
    return true;
}

// Steps in order: input_.open prepares the path, then a POSIX open and fstat give the system's
// reasons, then a directory is refused. Then three bytes are sniffed, and netpbm files are checked
// by the command while other files are asked of the library. name_ and count_ are reset first, so
// a failed open leaves no stale count.
bool Source::open(const char *name) {
    name_ = name;
    count_ = 0;
    if (std::string why = input_.open(name); !why.empty()) {
        reportError(name, why);
        return false;
    }
    // Opened here first, so that a missing file, a folder or a file that
    // cannot be read is named with the system's reason.
    Descriptor file(::open(input_.path(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat facts {};
    if (file.get() < 0 || fstat(file.get(), &facts) != 0) {
        reportError(name, std::string("cannot open: ") + std::strerror(errno));
        return false;
    }
    // Opening a folder read-only can succeed, so fstat's mode is what catches it, reported with
    // EISDIR's text.
    if (S_ISDIR(facts.st_mode)) {
        reportError(name, std::string("cannot open: ") + std::strerror(EISDIR));
        return false;
    }
    uint8_t magic[3] = {};
    // Fewer than three bytes may come back from a short file; an empty file gives an empty span to
    // pnmKindOf.
    const ssize_t got = ::pread(file.get(), magic, sizeof magic, 0);
    if (got < 0) {
        reportError(name, std::string("cannot read: ") + std::strerror(errno));
        return false;
    }
    if (pnmKindOf({magic, static_cast<size_t>(got)}) != PnmKind::None) {
        std::string why;
        if (!checkNetpbm(why)) {
            reportError(name, why);
            return false;
        }
        format_ = libraryFormatOf(fileFormat_);
        // A netpbm input is counted as one image without asking the library.
        count_ = 1;
        return true;
    }
    const Inquiry format = inquireFormat(input_.path());
    // Value 0 means the library did not recognise the file. A nonzero cause means a system
    // failure, reported with the status; otherwise the file is named unsupported.
    if (format.value == 0 || !format.ok()) {
        if (format.cause != 0) {
            reportStatus(name, "cannot open", format.status, format.cause);
        } else {
            reportError(name, "not a supported format (BMP, TIFF, JPEG, PNG, GIF, PCX, SIA, PBM, PGM or PPM "
                              "are read)");
        }
        return false;
    }
    format_ = fileFormat_ = format.value;
    return true;
}

bool Source::needFile() { return true; }  // every input the library reads is a file

// count_ 0 means "not yet asked". A count below 1 is reported and not stored, so a later call asks
// the library again.
bool Source::imageCount(int32_t &count) {
    if (count_ == 0) {
        const Inquiry images = inquireImageCount(path(), format_);
        if (!images.ok() || images.value < 1) {
            reportStatus(name_, "image count inquiry failed", images.status, images.cause);
            return false;
        }
        count_ = images.value;
    }
    count = count_;
    return true;
}

void Source::reportReadFailure(int32_t page, const std::string &what, int32_t status, int cause) {
    if (status == kStatusNonPermissible) {
        int32_t compression = 0;
        // Only a TIFF page is looked up for its compression; `page` is from 1 and indexes
        // images[page - 1]. The size check keeps a short inquiry result from being indexed.
        if (format_ == CMI_FORMAT_TIFF) {
            int32_t count = 0;
            std::vector<ImageValues> images;
            if (imageCount(count) && page >= 1 && page <= count) {
                inquireValues(path(), format_, count, images);
                if (static_cast<size_t>(page) <= images.size() && images[page - 1].compression)
                    compression = *images[page - 1].compression;
            }
        }
        if (std::string reason = undecodableReason(format_, compression); !reason.empty()) {
            reportError(name_, reason);
            return;
        }
    }
    reportStatus(name_, what, status, cause);
}

// GIF is refused before any inquiry. Then the page is checked against the count, e.g. page 3 of a
// one-image file gives "no page 3: the file holds 1 image". tooLarge_ comes after, so a missing
// page is told first. readImage takes the page from 0.
bool Source::read(int32_t page, BitmapHandle &bitmap, int32_t scaleDenominator) {
    if (format_ == CMI_FORMAT_GIF) {
        reportError(name_, undecodableReason(format_, 0));
        return false;
    }
    int32_t count = 0;
    if (!imageCount(count)) return false;
    if (page > count) {
        reportError(name_, "no page " + std::to_string(page) + ": the file holds " + std::to_string(count) +
                               " image" + (count == 1 ? "" : "s"));
        return false;
    }
    if (!tooLarge_.empty()) {
        reportError(name_, tooLarge_);
        return false;
    }
    const Inquiry read = readImage(path(), format_, page - 1, bitmap, scaleDenominator);
    // Success needs exactly one image read, an ok status and a non-empty bitmap; anything else
    // goes through reportReadFailure's GIF/LZW explanation.
    if (read.value != 1 || !read.ok() || !bitmap) {
        reportReadFailure(page, "decoding failed", read.status, read.cause);
        return false;
    }
    return true;
}

// A specific netpbm code is used as given. Otherwise the choice comes from the bitmap's palette,
// which starts right after its header, with (pixelOffset - headerSize) / 4 entries: e.g. 40 and
// 1064 give 256. A bitmap that fails the check becomes PPM.
int32_t netpbmFormatFor(std::span<const uint8_t> packed, int32_t format) {
    switch (format) {
    case kFormatPbm: return CMI_FORMAT_PBM;
    case kFormatPgm: return CMI_FORMAT_PGM;
    case kFormatPpm: return CMI_FORMAT_PPM;
    default: break;
    }
    PackedBitmap layout;
    std::string why;
    if (!checkPackedBitmap(packed, layout, why)) return CMI_FORMAT_PPM;
    return netpbmFormatFor(layout.bitCount, packed.data() + layout.headerSize,
                           (layout.pixelOffset - layout.headerSize) / 4);
}

// Entries are BMP quads in blue, green, red order. An entry is grey when its three bytes are
// equal. Black and white needs 1 bit a pixel and the first two entries at luma 0 or 255. Black
// (0,0,0) gives 128 >> 8 = 0; white gives (256 * 255 + 128) >> 8 = 255; pure red gives 77, so PPM.
// With no entries, a 1-bit bitmap gives PBM and an 8-bit one PGM.
int32_t netpbmFormatFor(unsigned bitCount, const uint8_t *palette, size_t entries) {
    // PBM for a black-and-white bitmap, PGM for grey levels, PPM otherwise.
    if (bitCount > 8) return CMI_FORMAT_PPM;
    bool allGrey = true, blackAndWhite = bitCount == 1;
    for (size_t i = 0; i < entries && i < 256; ++i) {
        const uint8_t *q = palette + 4 * i;
        if (q[0] != q[1] || q[1] != q[2]) allGrey = false;
        const unsigned grey = (77u * q[2] + 150u * q[1] + 29u * q[0] + 128) >> 8;
        if (i < 2 && grey != 0 && grey != 255) blackAndWhite = false;
    }
    return blackAndWhite ? CMI_FORMAT_PBM : allGrey ? CMI_FORMAT_PGM : CMI_FORMAT_PPM;
}

bool writePicture(HGLOBAL bitmap, const std::string &output, int32_t format, const OptionList &list) {
    // A netpbm target is narrowed to PBM, PGM or PPM from the picture itself before anything is
    // written.
    if (isPnmFormat(format)) {
        BitmapHandle::Lock lock(bitmap);
        format = netpbmFormatFor(lock.bytes(), format);
    }
    // A BMP without options is written by the command itself: a file header built from the layout
    // and byte size, followed by the packed bytes unchanged. writeOutput takes "-" as well.
    if (format == CMI_FORMAT_BMP && list.count() == 0) {
        BitmapHandle::Lock lock(bitmap);
        PackedBitmap layout;
        std::string why;
        if (lock.bytes().empty() || !checkPackedBitmap(lock.bytes(), layout, why)) {
            // When the check leaves no reason, as for an empty lock, the message reads "picture
            // cannot be locked".
            reportError(output, "picture " + (why.empty() ? std::string("cannot be locked") : why));
            return false;
        }
        const auto header = bmpFileHeader(layout, static_cast<uint32_t>(lock.bytes().size()));
        const std::string error = writeOutput(output, {header, lock.bytes()});
        if (!error.empty()) {
            reportError(output == "-" ? "standard output" : output, error);
            return false;
        }
        return true;
    }
    // The library writes files by name: standard output gets a nameless
    // work file, copied there when complete.
    const bool toStandardOutput = output == "-";
    platform::WorkFile piped;
    if (toStandardOutput && !piped.create()) {
        reportError(output, std::string("cannot make a work file: ") + std::strerror(errno));
        return false;
    }
    int32_t status = 0;
    HGLOBAL handles[] = {bitmap};
    CmiGenerateAndWrite(handles, 1, toStandardOutput ? piped.path() : output.c_str(), format, list.data(),
                        list.count(), &status);
    if (status != 0) {
        // errno is taken at once, before any later call can change it.
        const int cause = errno;
        reportStatus(toStandardOutput ? "standard output" : output, "cannot write", status, cause);
        return false;
    }
    // Standard output gets the work file only after the library has finished it, so a failed write
    // sends nothing there.
    if (toStandardOutput) {
        if (std::string error = copyToOutput(piped.descriptor()); !error.empty()) {
            reportError("standard output", error);
            return false;
        }
    }
    return true;
}

}  // namespace orvo::cli
