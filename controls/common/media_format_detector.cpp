// Content-based detection of the media formats the controls use.
//
// The tests form one table run in order; each is a function over the bounded
// reader `Input` and returns a verdict.  `Input` owns no memory: it reads
// into the detector's buffer, whose first 512 bytes keep the first 512 bytes
// of the input and whose rest is a window that is moved to wherever a read
// falls outside both.  The first read takes 1024 bytes (head and a 512-byte
// window); a field read outside moves the window with a read of 512 bytes;
// only the sequential marker scan fills it whole (32 KiB).  Its rules:
//   - a read of n bytes at p with p < 0 or p + n > length is a read past the
//     input: it sets error 2001, which stays for the rest of the detection,
//     and reads as 0; a later match could not undo it, so no further test
//     runs;
//   - each field a test names is one read of its width (1, 2 or 4 bytes),
//     and a test stops at its first field that does not match, so it reads
//     further only into inputs whose leading bytes agreed with it.
// Structure walks are bounded: the TIFF directory walk by the input length
// and by a loop check, the JPEG marker scan by moving forward at every step.
// Reads never move the source's position; DetectStream still puts the
// position back as it found it.
#include "controls/common/media_format_detector.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "controls/common/error_codes.h"

namespace orvo::controls {

namespace {

constexpr int64_t kHeadSize = 512;    // the first bytes, kept for the whole detection
constexpr int64_t kWindowSize = 512;  // the moving window behind them, as fields move it
// The marker scan reads on sequentially, often through megabytes: it fills
// the window this far, one read per 32 KiB instead of one per 512 bytes.
constexpr int64_t kScanWindowSize = 32 * 1024;
constexpr int64_t kFirstReadSize = kHeadSize + kWindowSize;
constexpr size_t kBufferSize = static_cast<size_t>(kHeadSize + kScanWindowSize);

enum class ByteOrder { Little, Big };

class Input {
public:
    Input(ByteSource &source, uint8_t *buffer) : source_(source), buffer_(buffer) {}

    // Reads the first (up to) 1024 bytes: the head and the window behind it.
    // False when nothing could be read.  An input that ends before its
    // stated length is taken to end where the read ended.
    bool start() {
        length_ = source_.length();
        if (length_ < 0) length_ = 0;
        const int64_t wanted = length_ < kFirstReadSize ? length_ : kFirstReadSize;
        int64_t got = wanted > 0 ? source_.readAt(0, buffer_, static_cast<size_t>(wanted)) : 0;
        if (got <= 0) return false;
        if (got > wanted) got = wanted;  // a source that claims more than asked for
        if (got < wanted) length_ = got;
        windowPosition_ = kHeadSize;
        windowFill_ = got > kHeadSize ? got - kHeadSize : 0;
        return true;
    }

    int64_t length() const { return length_; }
    // 2001 once a read went past the input (or failed), else 0.
    int32_t error() const { return error_; }

    // The `count` bytes at `offset`, or null after a read past the input.
    const uint8_t *bytes(int64_t offset, int64_t count) {
        if (offset < 0 || offset > length_ - count) return pastTheInput();
        if (offset + count <= kHeadSize) return buffer_ + offset;
        if (offset < windowPosition_ || offset + count > windowPosition_ + windowFill_) {
            moveWindow(offset, kWindowSize);
            if (windowFill_ < count) return pastTheInput();
        }
        return window() + (offset - windowPosition_);
    }

    // Whether the bytes at `offset` are `text` (one read of 1, 2 or 4 bytes).
    template <size_t N>
    bool matches(int64_t offset, const char (&text)[N]) {
        static_assert(N - 1 == 1 || N - 1 == 2 || N - 1 == 4, "a field is 1, 2 or 4 bytes");
        const uint8_t *at = bytes(offset, N - 1);
        return at != nullptr && std::memcmp(at, text, N - 1) == 0;
    }

    uint8_t u8(int64_t offset) {
        const uint8_t *at = bytes(offset, 1);
        return at ? at[0] : 0;
    }
    uint16_t u16(int64_t offset, ByteOrder order) {
        const uint8_t *at = bytes(offset, 2);
        if (!at) return 0;
        return order == ByteOrder::Little ? static_cast<uint16_t>(at[0] | at[1] << 8)
                                          : static_cast<uint16_t>(at[0] << 8 | at[1]);
    }
    uint32_t u32(int64_t offset, ByteOrder order) {
        const uint8_t *at = bytes(offset, 4);
        if (!at) return 0;
        const uint32_t b0 = at[0], b1 = at[1], b2 = at[2], b3 = at[3];
        return order == ByteOrder::Little ? b0 | b1 << 8 | b2 << 16 | b3 << 24
                                          : b0 << 24 | b1 << 16 | b2 << 8 | b3;
    }

    // For sequential scans: the bytes from `offset` (below the length) to
    // the end of the head or window holding it, moving the window there
    // when neither does.  Sets `*run`; returns the count, 0 after a failed
    // read.
    int64_t run(int64_t offset, const uint8_t **run) {
        if (offset < kHeadSize) {
            *run = buffer_ + offset;
            return (length_ < kHeadSize ? length_ : kHeadSize) - offset;
        }
        if (offset < windowPosition_ || offset >= windowPosition_ + windowFill_) {
            moveWindow(offset, kScanWindowSize);
            if (windowFill_ == 0) {
                pastTheInput();
                return 0;
            }
        }
        const int64_t end = windowPosition_ + windowFill_;
        *run = window() + (offset - windowPosition_);
        return (end < length_ ? end : length_) - offset;
    }

private:
    uint8_t *window() { return buffer_ + kHeadSize; }

    void moveWindow(int64_t offset, int64_t size) {
        const int64_t got = source_.readAt(offset, window(), static_cast<size_t>(size));
        windowPosition_ = offset;
        windowFill_ = got <= 0 ? 0 : got < size ? got : size;
    }

    const uint8_t *pastTheInput() {
        error_ = zplErrInvalidFileFormat;
        return nullptr;
    }

    ByteSource &source_;
    uint8_t *buffer_;
    int64_t length_ = 0;
    int64_t windowPosition_ = kHeadSize;
    int64_t windowFill_ = 0;
    int32_t error_ = 0;
};

// What a test concluded.  A match either names a format or, for inputs the
// controls refuse (GIF, LZW TIFF, a looping TIFF chain), carries an error.
struct Verdict {
    bool matched;
    int32_t format;
    int32_t kind;
    int32_t error;
};

constexpr Verdict kNoMatch{false, -1, -1, 0};
constexpr Verdict found(int32_t format, int32_t kind) { return {true, format, kind, 0}; }
constexpr Verdict refused(int32_t error) { return {true, -1, -1, error}; }

// RIFF containers by form type (bytes 8-11); another form is no match.
struct RiffForm {
    char type[5];
    int32_t format;
    int32_t kind;
};
constexpr RiffForm kRiffForms[] = {
    {"WAVE", zplFileWAVE, zplMediaSound},
    {"RMID", zplFileMIDI, zplMediaSound},
    {"AVI ", zplFileAVI, zplMediaMovie},
};

Verdict testRiff(Input &in) {
    if (!in.matches(0, "RIFF")) return kNoMatch;
    const uint8_t *form = in.bytes(8, 4);
    if (!form) return kNoMatch;
    for (const RiffForm &riff : kRiffForms)
        if (std::memcmp(form, riff.type, 4) == 0) return found(riff.format, riff.kind);
    return kNoMatch;
}

// Standard MIDI file: the header chunk "MThd", whose length's high byte is 0.
Verdict testMidi(Input &in) {
    if (in.matches(0, "MThd") && in.u8(4) == 0) return found(zplFileMIDI, zplMediaSound);
    return kNoMatch;
}

// MPEG: a sequence header (0xB3) or a pack header (0xBA) start code.
Verdict testMpeg(Input &in) {
    if (in.matches(0, "\x00\x00\x01\xB3") || in.matches(0, "\x00\x00\x01\xBA"))
        return found(zplFileMPEG, zplMediaMovie);
    return kNoMatch;
}

// BMP: "BM" and a file size (BITMAPFILEHEADER bfSize) the input can hold.
Verdict testBmp(Input &in) {
    if (!in.matches(0, "BM")) return kNoMatch;
    if (in.u32(2, ByteOrder::Little) > static_cast<uint64_t>(in.length())) return kNoMatch;
    return found(zplFileBMP, zplMediaImage);
}

// TIFF (TIFF 6.0 section 2): walks the chain of image file directories and
// checks the field type of every entry; types 1..12 for little-endian files
// but only the TIFF 5 types 1..5 for big-endian ones.  LZW compression
// (tag 259, value 5) in any directory refuses the file as unsupported.
//
// The walk is bounded twice.  A chain that comes back to an offset already
// walked would go round for ever: such a chain ends the walk and the file
// is refused as invalid (2001); the check is Brent's, which needs no memory
// and notices the loop within two rounds of it.  And since directories of a
// sound file never share bytes, the directories walked may not add up to
// more bytes than the input holds: a chain of overlapping directories is
// refused as invalid too, which keeps the walk linear in the input length.
Verdict testTiff(Input &in) {
    const uint8_t *mark = in.bytes(0, 2);
    if (!mark) return kNoMatch;
    ByteOrder order;
    if (std::memcmp(mark, "II", 2) == 0)
        order = ByteOrder::Little;
    else if (std::memcmp(mark, "MM", 2) == 0)
        order = ByteOrder::Big;
    else
        return kNoMatch;
    const uint16_t lastType = order == ByteOrder::Little ? 12 : 5;

    const uint32_t first = in.u32(4, order);
    if (static_cast<int64_t>(first) >= in.length() - 2) return kNoMatch;

    int64_t walkedBytes = 0;
    uint32_t offset = first;
    uint32_t loopMark = first;  // Brent: a walked offset the chain must not reach again
    uint64_t lapLength = 1, lapSteps = 0;
    // Offsets are signed 32-bit values; zero or negative ends the chain.
    while (static_cast<int32_t>(offset) > 0) {
        const uint16_t count = in.u16(offset, order);
        const int64_t entries = static_cast<int64_t>(offset) + 2;
        // A read past the input gives type 0 and so ends the walk: at most
        // the entries the input really holds are examined.
        for (int64_t entry = entries; entry < entries + 12 * int64_t{count}; entry += 12) {
            const uint16_t type = in.u16(entry + 2, order);
            if (type < 1 || type > lastType) return kNoMatch;
            if (in.u16(entry, order) == 259 && in.u16(entry + 8, order) == 5)
                return refused(zplErrNotSupportFileFormat);
        }
        walkedBytes += 2 + 12 * int64_t{count} + 4;
        if (walkedBytes > in.length()) return refused(zplErrInvalidFileFormat);
        const uint32_t next = in.u32(entries + 12 * int64_t{count}, order);
        if (next == loopMark) return refused(zplErrInvalidFileFormat);
        if (++lapSteps == lapLength) {
            loopMark = next;
            lapLength *= 2;
            lapSteps = 0;
        }
        offset = next;
    }
    return found(zplFileTIFF, zplMediaImage);
}

// GIF87a and GIF89a: recognised so as to be refused.
Verdict testGif(Input &in) {
    if (in.matches(0, "GIF8") && (in.matches(4, "7a") || in.matches(4, "9a")))
        return refused(zplErrNotSupportFileFormat);
    return kNoMatch;
}

// PNG: the eight-byte signature (PNG specification section 5.2).
Verdict testPng(Input &in) {
    if (in.matches(0, "\x89PNG") && in.matches(4, "\r\n\x1A\n")) return found(zplFilePNG, zplMediaImage);
    return kNoMatch;
}

// JFIF: start of image, then an APP0 segment of length 16 named "JFIF".
Verdict testJfif(Input &in) {
    if (in.matches(0, "\xFF\xD8\xFF\xE0") && in.matches(4, "\x00\x10") && in.matches(6, "JFIF"))
        return found(zplFileJPEG, zplMediaImage);
    return kNoMatch;
}

// SIA: the 0xF0 header byte, a variant byte (0xF3 or 0xF4) and "#", and two
// fixed command words (big-endian) at the variant's offsets.
Verdict testSia(Input &in) {
    if (in.u8(0) != 0xF0) return kNoMatch;
    const uint8_t variant = in.u8(1);
    if (variant != 0xF3 && variant != 0xF4) return kNoMatch;
    if (in.u8(2) != '#') return kNoMatch;
    const int64_t words = variant == 0xF3 ? 804 : 1060;
    if (in.u32(words, ByteOrder::Big) != 0xF5000024 || in.u32(words + 4, ByteOrder::Big) != 0xF4000020)
        return kNoMatch;
    return found(zplFileSIA, zplMediaImage);
}

// A JPEG stream that starts at the first byte, JFIF or not.
Verdict testJpegStart(Input &in) {
    if (in.matches(0, "\xFF\xD8") && in.u8(2) == 0xFF) return found(zplFileJPEG, zplMediaImage);
    return kNoMatch;
}

// PCX (ZSoft header): manufacturer 10, a known version, run-length
// encoding, a bit depth of 1, 2, 4 or 8 and a palette type of 1 or 2.
Verdict testPcx(Input &in) {
    if (in.u8(0) != 0x0A) return kNoMatch;
    const uint8_t version = in.u8(1);
    if (version != 0 && version != 2 && version != 3 && version != 5) return kNoMatch;
    if (in.u8(2) != 1) return kNoMatch;
    const uint8_t bits = in.u8(3);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return kNoMatch;
    const uint8_t palette = in.u8(68);
    if (palette != 1 && palette != 2) return kNoMatch;
    return found(zplFilePCX, zplMediaImage);
}

// The last resort: a JPEG stream anywhere in the input, found as a start of
// image (0xFF 0xD8) followed by a frame or table marker 0xC0..0xCF (ITU-T
// T.81 table B.1).  A marker pair is read as a whole: 0xFF 0x00 (a stuffed
// byte) and 0xFF 0xFF are passed over like any other marker, and segment
// lengths are not followed.  A second start of image, an end of image, or a
// 0xC0..0xCF marker before any start of image ends the scan.  Every step
// moves forward, so the scan reads each byte at most once; runs without
// 0xFF are skipped with memchr.
Verdict scanJpegMarkers(Input &in) {
    const int64_t length = in.length();
    bool startOfImage = false;
    int64_t offset = 0;
    while (offset < length) {
        const uint8_t *run = nullptr;
        const int64_t count = in.run(offset, &run);
        if (count <= 0) return kNoMatch;
        const void *ff = std::memchr(run, 0xFF, static_cast<size_t>(count));
        if (ff == nullptr) {
            offset += count;
            continue;
        }
        offset += static_cast<const uint8_t *>(ff) - run;
        if (offset + 1 >= length) break;  // the input ends after the 0xFF
        const uint8_t marker = in.u8(offset + 1);
        offset += 2;
        if (marker == 0xD8) {
            if (startOfImage) break;
            startOfImage = true;
        } else if (marker >= 0xC0 && marker <= 0xCF) {
            if (startOfImage) return found(zplFileJPEG, zplMediaImage);
            break;
        } else if (marker == 0xD9) {
            break;
        }
    }
    return kNoMatch;
}

// The tests in the order they run; the first match decides.
constexpr Verdict (*kTests[])(Input &) = {
    testRiff, testMidi, testMpeg, testBmp, testTiff, testGif,
    testPng, testJfif, testSia, testJpegStart, testPcx, scanJpegMarkers,
};

// Whether the folder that would hold `path` exists.  Paths the system
// accepts are shorter than PATH_MAX, and so is their folder.
bool folderExists(const char *path) {
    size_t end = std::strlen(path);
    while (end > 1 && path[end - 1] == '/') --end;  // "dir/name/" names "dir/name"
    while (end > 0 && path[end - 1] != '/') --end;  // drop the last component
    while (end > 1 && path[end - 1] == '/') --end;  // "dir//name" is in "dir"
    char folder[PATH_MAX];
    if (end == 0) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        if (end >= sizeof folder) return false;
        std::memcpy(folder, path, end);
        folder[end] = '\0';
    }
    struct stat status;
    return stat(folder, &status) == 0 && S_ISDIR(status.st_mode);
}

// The code of a failed open of `path` for reading, by its errno.  Linux
// reports a missing file and a missing folder on the way alike (ENOENT);
// the folder that should hold the file tells them apart.  A folder given as
// the file (EISDIR) is an I/O error, as on systems where opening a folder as
// a file is refused for access; so are devices (ENOTSUP) and every other
// cause.
int32_t openFailureCode(const char *path, int cause) {
    switch (cause) {
    case ENOENT: return folderExists(path) ? zplErrFileNotFound : zplErrPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return zplErrPathNotFound;
    default: return zplErrFileIOError;
    }
}

}  // namespace

void FileByteSource::setPosition(int64_t position) {
    if (position >= 0) file_.seek(static_cast<uint64_t>(position));
}

int64_t FileByteSource::readAt(int64_t offset, uint8_t *buffer, size_t count) {
    if (offset < 0) return -1;
    return file_.readAt(static_cast<uint64_t>(offset), buffer, count);
}

int64_t MemoryByteSource::readAt(int64_t offset, uint8_t *buffer, size_t count) {
    if (offset < 0) return -1;
    if (static_cast<uint64_t>(offset) >= size_) return 0;
    const size_t available = size_ - static_cast<size_t>(offset);
    const size_t copied = count < available ? count : available;
    std::memcpy(buffer, data_ + offset, copied);
    return static_cast<int64_t>(copied);
}

MediaFormatDetector::MediaFormatDetector() : buffer_(new (std::nothrow) uint8_t[kBufferSize]) {}

MediaFormatDetector::~MediaFormatDetector() = default;

void MediaFormatDetector::reset() {
    format_ = -1;
    kind_ = -1;
    error_ = 0;
    length_ = 0;
}

bool MediaFormatDetector::fail(int32_t error) {
    format_ = -1;
    kind_ = -1;
    error_ = error;
    return false;
}

bool MediaFormatDetector::DetectFile(const char *path) {
    reset();
    // No path is a missing input, reported as every 1001 here is (9900);
    // an empty one names no file (2112).
    if (path == nullptr) return fail(zplErrSystemError);
    if (*path == '\0') return fail(zplErrPathNotFound);
    // A plain read-only open: nothing here locks other readers or writers
    // out, and bytes are read as they are.
    platform::File file;
    if (!file.open(path, platform::FileMode::Read)) return fail(openFailureCode(path, errno));
    FileByteSource source(file);
    if (!DetectStream(&source) && error_ == zplErrInvalidParam) return fail(zplErrSystemError);
    return error_ == 0;
}

bool MediaFormatDetector::DetectMemoryHandle(HGLOBAL handle) {
    reset();
    if (handle == nullptr) return fail(zplErrInvalidParam);
    void *data = GlobalLock(handle);
    // A zero-byte block or an invalid handle locks to null and is left
    // with its lock count untouched; only a real lock is undone.
    if (!DetectMemory(data, data ? GlobalSize(handle) : 0) && error_ == zplErrInvalidParam)
        fail(zplErrSystemError);
    if (data != nullptr) GlobalUnlock(handle);
    return error_ == 0;
}

bool MediaFormatDetector::DetectMemory(const void *data, size_t size) {
    reset();
    if (data == nullptr) return fail(zplErrInvalidParam);
    MemoryByteSource source(static_cast<const uint8_t *>(data), size);
    if (!DetectStream(&source) && error_ == zplErrInvalidParam) return fail(zplErrSystemError);
    return error_ == 0;
}

bool MediaFormatDetector::DetectStream(ByteSource *source) {
    reset();
    if (source == nullptr) return fail(zplErrInvalidParam);
    if (!buffer_) return fail(zplErrOutofMemory);

    const int64_t position = source->position();
    Input in(*source, buffer_.get());
    const bool started = in.start();
    length_ = in.length();
    Verdict verdict = kNoMatch;
    if (started) {
        for (Verdict (*test)(Input &) : kTests) {
            verdict = test(in);
            // After a read past the input nothing can succeed any more.
            if (verdict.matched || in.error() != 0) break;
        }
    }
    source->setPosition(position);

    // A read past the input outweighs any later match; no match is 2001.
    if (!started || in.error() != 0) return fail(zplErrInvalidFileFormat);
    if (!verdict.matched) return fail(zplErrInvalidFileFormat);
    if (verdict.error != 0) return fail(verdict.error);
    format_ = verdict.format;
    kind_ = verdict.kind;
    return true;
}

}  // namespace orvo::controls
