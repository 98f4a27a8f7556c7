// Recognises a file or a memory block as one of the media formats the
// controls play or show, from its content alone (never from its name).
//
// Twelve tests run in a fixed order over the first bytes; the first that
// matches decides.  Two of them walk structure: the TIFF test follows the
// chain of image file directories, and the last resort scans the whole input
// for a JPEG start of image followed by a frame marker.  The input is read
// through one bounded reader: a buffer that holds the first 512 bytes and
// behind them a window moved on demand (512 bytes at a time, 32 KiB at a
// time for the sequential scan).
// Every read is checked against the input length, the directory walk is
// bounded by the length and ends on a loop, and the marker scan is linear,
// so hostile bytes can neither hang the detector nor make it read outside
// the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "orvo/globalmem.h"
#include "platform/file.h"

namespace orvo::controls {

// MediaFormatConstants.  The detector never yields zplFileGIF (a GIF file is
// error 2000) nor zplFileQTMov (the movie control recognises QuickTime files
// itself).
enum MediaFormatConstants : int32_t {
    zplFileBMP = 101,
    zplFileTIFF = 102,
    zplFileJPEG = 103,
    zplFilePCX = 104,
    zplFileGIF = 105,
    zplFilePNG = 106,
    zplFileSIA = 107,
    zplFileWAVE = 201,
    zplFileMIDI = 202,
    zplFileAVI = 301,
    zplFileMPEG = 302,
    zplFileQTMov = 303,
};

// MediaTypeConstants: the kind of medium a format carries.
enum MediaTypeConstants : int32_t {
    zplMediaImage = 1,
    zplMediaSound = 2,
    zplMediaMovie = 3,
};

// What a detection reads from: a length, a position and positioned reads.
// Reads never move the position; the detector remembers the position before
// a detection and sets it back afterwards all the same, so that a caller's
// own reader over the same object finds it where it left it.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes in the input, or -1 when that cannot be learnt.
    virtual int64_t length() const = 0;
    virtual int64_t position() const = 0;
    virtual void setPosition(int64_t position) = 0;
    // Copies up to `count` bytes from `offset` into `buffer`; the number
    // copied (fewer only at the end of the input) or -1 on failure.
    virtual int64_t readAt(int64_t offset, uint8_t *buffer, size_t count) = 0;
};

// An open file as a byte source; the file stays the caller's.
class FileByteSource final : public ByteSource {
public:
    explicit FileByteSource(platform::File &file) : file_(file) {}
    int64_t length() const override { return file_.size(); }
    int64_t position() const override { return file_.position(); }
    void setPosition(int64_t position) override;
    int64_t readAt(int64_t offset, uint8_t *buffer, size_t count) override;

private:
    platform::File &file_;
};

// Bytes in memory as a byte source; they stay the caller's and must outlive
// the source.
class MemoryByteSource final : public ByteSource {
public:
    MemoryByteSource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    int64_t length() const override { return static_cast<int64_t>(size_); }
    int64_t position() const override { return position_; }
    void setPosition(int64_t position) override { position_ = position; }
    int64_t readAt(int64_t offset, uint8_t *buffer, size_t count) override;

private:
    const uint8_t *data_;
    size_t size_;
    int64_t position_ = 0;
};

// One detector serves one thread at a time; separate detectors share
// nothing.  Every Detect call starts afresh, returns true exactly when
// error() is 0 afterwards, and never throws.  After a failed detection
// format() and kind() are -1; after a successful one they name the format
// (101-107, 201, 202, 301, 302) and its kind.
//
// Errors: 1001 a missing input (null source, pointer or handle), 2000 a GIF
// file or a TIFF file with LZW-compressed images, 2001 an empty input, no
// recognised format, a read past the input or a TIFF directory chain that
// loops, 9000 no memory for the buffer, 9900 a system fault, and for
// DetectFile the open failures 2110, 2112 and 2120.
class MediaFormatDetector {
public:
    // Allocates the buffer (33 KiB); when that fails every detection
    // reports 9000.
    MediaFormatDetector();
    ~MediaFormatDetector();
    MediaFormatDetector(const MediaFormatDetector &) = delete;
    MediaFormatDetector &operator=(const MediaFormatDetector &) = delete;

    // Opens `path` for reading and detects its content.  Open failures: a
    // missing file in an existing folder 2110; a missing folder on the way,
    // a component that is not a folder or an empty path 2112; anything
    // else, a folder given as the file and an unreadable file included,
    // 2120.  A null path is a missing input: 9900 (see below).
    bool DetectFile(const char *path);

    // Locks the global block and detects its content up to the block's
    // allocated size (GlobalSize), which may exceed the data a writer put
    // in it.  A null handle is 1001; a handle that locks to no address (a
    // freed, foreign or zero-byte block) is 9900.  The block is unlocked
    // again; its lock count is unchanged.
    bool DetectMemoryHandle(HGLOBAL handle);

    // Detects the content of `size` bytes at `data`.  A null pointer is
    // 1001 (whatever the size); an empty block is 2001.
    bool DetectMemory(const void *data, size_t size);

    // The detection proper, over any byte source; null is 1001.  The
    // source's position is the same afterwards.
    //
    // DetectFile, DetectMemoryHandle and DetectMemory never pass on a 1001
    // from here: with the input already checked, a missing input at this
    // level is a fault of the system, 9900.
    bool DetectStream(ByteSource *source);

    // The detected format code, or -1.
    int32_t format() const { return format_; }
    // The kind of the detected format (MediaTypeConstants), or -1.
    int32_t kind() const { return kind_; }
    // The error code of the last detection (ErrorConstants), 0 on success.
    int32_t error() const { return error_; }
    // The length of the last input in bytes.
    int64_t length() const { return length_; }

private:
    void reset();
    bool fail(int32_t error);

    int32_t format_ = -1;
    int32_t kind_ = -1;
    int32_t error_ = 0;
    int64_t length_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace orvo::controls
