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

constexpr int32_t kStatusNonPermissible = 12;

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

// Writes all of `data` at `place` in the file open at `fd`.
bool writeAt(int fd, const uint8_t *data, size_t size, uint64_t place) {
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, data, size, static_cast<off_t>(place));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
        place += static_cast<uint64_t>(done);
    }
    return true;
}

}  // namespace

PnmKind pnmKindOfFormat(int32_t format) {
    switch (format) {
    case kFormatPbm: return PnmKind::Bitmap;
    case kFormatPgm: return PnmKind::Grey;
    case kFormatPpm: return PnmKind::Colour;
    case kFormatPnm: return PnmKind::Any;
    default: return PnmKind::None;
    }
}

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

std::string undecodableReason(int32_t format, int32_t compression) {
    if (format == CMI_FORMAT_GIF)
        return "GIF images cannot be decoded: this system has no LZW decoder (their size and colours can be "
               "inquired with 'orvo info')";
    if (compression == CMI_COMPRESSION_LZW)
        return "LZW-compressed TIFF pages cannot be decoded: this system has no LZW decoder (their size and "
               "colours can be inquired with 'orvo info')";
    return "";
}

uint64_t pixelLimit() {
    const char *text = std::getenv("ORVO_MAX_PIXELS");
    if (text == nullptr || *text < '0' || *text > '9') return 0;
    return std::strtoull(text, nullptr, 10);
}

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
    if (readPnm(bytes, pixelLimit(), packed, why)) return true;
    why = std::string(formatLabel(format)) + " file: " + why;
    return false;
}

bool Source::loadNetpbm(std::string &why, bool mayWait) {
    platform::MappedFile file;
    if (!file.open(input_.path())) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    const std::span<const uint8_t> bytes(file.data(), file.size());
    const PnmKind kind = pnmKindOf(bytes);
    fileFormat_ = kind == PnmKind::Bitmap ? kFormatPbm : kind == PnmKind::Grey ? kFormatPgm : kFormatPpm;
    PnmHeader header;
    if (!readPnmHeader(bytes, pixelLimit(), header, why)) {
        if (kind != PnmKind::None) why = std::string(formatLabel(fileFormat_)) + " file: " + why;
        return false;
    }
    // A binary raster of whole bytes cannot be wrong once the header has
    // been accepted: it is read when it is known where it goes.
    if (mayWait && !header.plain && (kind == PnmKind::Bitmap || header.maxval == 255)) return true;
    // The picture is read straight into the block the library is given.
    BitmapHandle picture;
    *picture.slot() = GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(header.packedSize));
    void *block = picture ? GlobalLock(*picture.slot()) : nullptr;
    if (block == nullptr) {
        why = std::string("no memory for the picture: ") + std::strerror(ENOMEM);
        return false;
    }
    const std::span<uint8_t> packed(static_cast<uint8_t *>(block), static_cast<size_t>(header.packedSize));
    bool ok = readPnmRaster(bytes, header, packed, why);
    if (!ok) {
        why = std::string(formatLabel(fileFormat_)) + " file: " + why;
    } else {
        PackedBitmap layout;
        ok = checkPackedBitmap(packed, layout, why);
    }
    GlobalUnlock(*picture.slot());
    if (!ok) return false;
    std::swap(*picture.slot(), *picture_.slot());
    return true;
}

bool Source::open(const char *name) {
    name_ = name;
    count_ = 0;
    netpbm_ = false;
    if (picture_) {
        GlobalFree(*picture_.slot());
        *picture_.slot() = nullptr;
    }
    bmp_.close();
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
    if (S_ISDIR(facts.st_mode)) {
        reportError(name, std::string("cannot open: ") + std::strerror(EISDIR));
        return false;
    }
    uint8_t magic[3] = {};
    const ssize_t got = ::pread(file.get(), magic, sizeof magic, 0);
    if (got < 0) {
        reportError(name, std::string("cannot read: ") + std::strerror(errno));
        return false;
    }
    if (pnmKindOf({magic, static_cast<size_t>(got)}) != PnmKind::None) {
        std::string why;
        if (!loadNetpbm(why, true)) {
            reportError(name, why);
            return false;
        }
        netpbm_ = true;
        format_ = CMI_FORMAT_BMP;
        count_ = 1;
        return true;
    }
    const Inquiry format = inquireFormat(input_.path());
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

bool Source::writeNetpbmFile(std::string &why) {
    platform::MappedFile file;
    if (!file.open(input_.path())) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    const std::span<const uint8_t> bytes(file.data(), file.size());
    PnmHeader header;
    if (!readPnmHeader(bytes, pixelLimit(), header, why)) {
        why = std::string(formatLabel(fileFormat_)) + " file: " + why;
        return false;
    }
    // The file header, information header and palette, then the rows a
    // chunk at a time, each chunk where its rows go in the bottom-up file.
    const size_t offset = pnmPixelOffset(header);
    const uint64_t stride = pnmStride(header);
    PackedBitmap layout;
    layout.pixelOffset = static_cast<uint32_t>(offset);
    const auto fileHeader = bmpFileHeader(layout, static_cast<uint32_t>(header.packedSize));
    std::vector<uint8_t> prelude(fileHeader.size() + offset);
    std::memcpy(prelude.data(), fileHeader.data(), fileHeader.size());
    startPnmBitmap(header, prelude.data() + fileHeader.size());
    const uint64_t chunkRows = std::max<uint64_t>(1, (uint64_t{1} << 18) / stride);
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(chunkRows, header.height) * stride));
    if (!bmp_.create() || !platform::writeAll(bmp_.descriptor(), prelude.data(), prelude.size())) {
        why = std::string("cannot make a work file: ") + std::strerror(errno);
        return false;
    }
    size_t at = header.rasterAt;
    for (uint64_t first = 0; first < header.height; first += chunkRows) {
        const uint64_t count = std::min(chunkRows, header.height - first);
        if (!readPnmRows(bytes, header, at, first, count, chunk.data(), why)) {
            why = std::string(formatLabel(fileFormat_)) + " file: " + why;
            return false;
        }
        const uint64_t place = prelude.size() + (header.height - first - count) * stride;
        if (!writeAt(bmp_.descriptor(), chunk.data(), static_cast<size_t>(count * stride), place)) {
            why = std::string("cannot make a work file: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool Source::needFile() {
    if (!netpbm_ || bmp_.isOpen()) return true;
    std::string why;
    if (!picture_) {  // straight from the netpbm file into the work file
        if (!writeNetpbmFile(why)) {
            reportError(name_, why);
            bmp_.close();
            return false;
        }
        return true;
    }
    const BitmapHandle::Lock lock = picture_.lock();
    const std::span<const uint8_t> packed = lock.bytes();
    PackedBitmap layout;
    if (!checkPackedBitmap(packed, layout, why)) {
        reportError(name_, why);
        return false;
    }
    const auto header = bmpFileHeader(layout, static_cast<uint32_t>(packed.size()));
    if (!bmp_.create() || !platform::writeAll(bmp_.descriptor(), header.data(), header.size()) ||
        !platform::writeAll(bmp_.descriptor(), packed.data(), packed.size())) {
        reportError(name_, std::string("cannot make a work file: ") + std::strerror(errno));
        bmp_.close();
        return false;
    }
    return true;
}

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
    if (netpbm_) {  // the netpbm picture as it was read, handed over
        std::string why;
        if (!picture_ && !loadNetpbm(why, false)) {
            reportError(name_, why);
            return false;
        }
        std::swap(*bitmap.slot(), *picture_.slot());
        if (picture_) {
            GlobalFree(*picture_.slot());
            *picture_.slot() = nullptr;
        }
        return true;
    }
    const Inquiry read = readImage(path(), format_, page - 1, bitmap, scaleDenominator);
    if (read.value != 1 || !read.ok() || !bitmap) {
        reportReadFailure(page, "decoding failed", read.status, read.cause);
        return false;
    }
    return true;
}

bool writePicture(HGLOBAL bitmap, const std::string &output, int32_t format, const OptionList &list) {
    if (isPnmFormat(format) || (format == CMI_FORMAT_BMP && list.count() == 0)) {
        BitmapHandle::Lock lock(bitmap);
        PackedBitmap layout;
        std::string why;
        if (lock.bytes().empty() || !checkPackedBitmap(lock.bytes(), layout, why)) {
            reportError(output, "picture " + (why.empty() ? std::string("cannot be locked") : why));
            return false;
        }
        std::string error;
        if (isPnmFormat(format)) {
            class Writer final : public PnmSink {
              public:
                explicit Writer(OutputWriter &to) : to_(to) {}
                bool put(std::span<const uint8_t> bytes) override { return to_.write(bytes); }

              private:
                OutputWriter &to_;
            };
            OutputWriter file(output);
            Writer writer(file);
            if (!writePnm(lock.bytes(), pnmKindOfFormat(format), writer, why)) {
                if (file.error().empty()) {
                    reportError(output, why);
                    return false;
                }
            }
            error = file.finish();
        } else {
            const auto header = bmpFileHeader(layout, static_cast<uint32_t>(lock.bytes().size()));
            error = writeOutput(output, {header, lock.bytes()});
        }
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
        const int cause = errno;
        reportStatus(toStandardOutput ? "standard output" : output, "cannot write", status, cause);
        return false;
    }
    if (toStandardOutput) {
        if (std::string error = copyToOutput(piped.descriptor()); !error.empty()) {
            reportError("standard output", error);
            return false;
        }
    }
    return true;
}

}  // namespace orvo::cli
