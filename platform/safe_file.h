// The one way the system creates files.
//
// Every file the library, the tools and the components write is made here,
// so that no other process can steer a write through a guessable name and
// no half-written or orphaned file is ever left behind:
//
// - Work files have no name at all (O_TMPFILE), or a random one that is
//   unlinked the moment it is opened; they vanish with the process however
//   it ends.  While open, a work file is reached by the path of its
//   descriptor ("/proc/self/fd/N"), so code that opens files by name works
//   on it unchanged.
// - An output is written into a nameless file beside its target and given
//   the target's name only once complete (linkat, then rename), keeping the
//   mode of the file it replaces.  A symbolic link is followed and its
//   target replaced; a character device, FIFO or socket is written through
//   in place; a folder is refused.
// - Files that must carry a name of their own (download caches, copies the
//   components name by prefix) are created exclusively and never through a
//   symbolic link; a taken name moves on to the next, never opened.
// - Named files that exist only for an instant of a replacement, and named
//   files the components create, are listed so that a SIGINT, SIGTERM or
//   SIGHUP removes them (installCleanupOnSignals).
//
// Every call reports failure by its return value with errno set to the
// system's cause, and records it for lastFailure().
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"

namespace orvo::platform {

// A file without a name, deleted by the system when it is closed.
class WorkFile {
public:
    WorkFile() = default;
    ~WorkFile() { close(); }
    WorkFile(WorkFile &&other) noexcept;
    WorkFile &operator=(WorkFile &&other) noexcept;
    WorkFile(const WorkFile &) = delete;
    WorkFile &operator=(const WorkFile &) = delete;

    // Makes the file in `folder` (null: the temporary folder).
    bool create(const char *folder = nullptr);
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // A path that opens this same file for as long as it is open.
    const char *path() const { return path_; }
    void close();

private:
    friend class ReplacingFile;
    void adopt(int fd);

    int fd_ = -1;
    char path_[32] = {};
};

// Writes `target` as a whole: begin, write the content into path() (or
// through descriptor()), commit.  Destroying it without a commit leaves
// `target` as it was and nothing behind.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // Looks at what `target` is and prepares the file to write.  Fails with
    // EISDIR for a folder, ENOTSUP for a block device, and the cause of any
    // failure to reach the target's folder or make the file there.
    bool begin(const char *target);
    // Where the content goes; open it by name as often as needed.
    const char *path() const;
    int descriptor() const;
    // Gives the finished content to the target.  On failure the target is
    // unchanged (a device or FIFO may hold part of the content).
    bool commit();
    // Drops the content; the target is unchanged.
    void abandon();

private:
    enum class Kind { None, InPlace, Replace, Stream };
    Kind kind_ = Kind::None;
    std::string target_;   // the name to give (Replace) or write through (Stream)
    WorkFile work_;        // the content (Replace, Stream)
    std::string fallbackName_;  // a named temporary, where the folder cannot make nameless files
    int streamDescriptor_ = -1;  // the descriptor a "/dev/fd/N"-like target names
    bool keepMode_ = false;
    uint32_t mode_ = 0, owner_ = 0, group_ = 0;
};

// Writes the pieces as the whole content of `path` through a ReplacingFile.
bool replaceWholeFile(const char *path, std::initializer_list<std::span<const uint8_t>> pieces);

// Creates the file `path` exclusively: fails with EEXIST when anything has
// that name, a symbolic link included.  The new file is listed for removal
// on a signal until forgetOnSignal(path) or removeNamedFile(path).
bool createExclusive(const char *path, File &file);

// Creates a file named "<folder>/<prefix><four hex digits>.tmp" exclusively,
// starting from an unpredictable number and moving on past taken names;
// stores its name in `path`.  Listed for removal on a signal as above.
bool createUniqueFile(const char *folder, const char *prefix, std::string &path, File &file);

// Removes a file made by createExclusive or createUniqueFile and drops it
// from the signal list.
bool removeNamedFile(const char *path);
// Keeps a named file past a signal.
void forgetOnSignal(const char *path);

// Writes all `count` bytes to `fd`, waiting where it would block.
bool writeAll(int fd, const uint8_t *data, size_t count);
// Copies the whole regular file open at `from` to `to`, from its start.
bool copyAll(int from, int to);

// Opens a file to append to, made if missing (an error log).
bool openForAppend(const char *path, File &file);

// What an input path is, without hanging on it: opened with O_NONBLOCK and
// examined with fstat.
// "-" is standard input, a stream.  Unreadable sets errno.
enum class InputKind { Regular, Stream, Folder, Other, Unreadable };
InputKind inputKind(const char *path);

// Reads the whole of an open stream (a pipe, FIFO or socket) into `out`,
// appending.  A FIFO that no writer opens within `writerWaitMs` reads as
// empty; a writer that has opened is waited for until it closes.
bool readStream(int fd, std::vector<uint8_t> &out, int writerWaitMs = 1000);

// Copies the input at `path` (a FIFO, pipe, socket or "-" for standard
// input) into `work`, so that it can be opened by name as often as needed.
bool streamIntoWorkFile(const char *path, WorkFile &work);

// The system's cause of the last failure reported by a file call of this
// thread (0 when none since clearFailure).
int lastFailure();
void clearFailure();
void noteFailure(int error);

// Removes the listed named files when SIGINT, SIGTERM or SIGHUP arrives,
// then dies of the signal as it would have.  For programs; idempotent.
void installCleanupOnSignals();

}  // namespace orvo::platform
