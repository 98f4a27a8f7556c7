// The AVI header reader (see avifile.h).  Only the first 1 MiB of a file is
// read: the header list comes first in every AVI file.
#include "platform/mci/avifile.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"

namespace orvo::mci {

// The object behind PAVIFILE: the streams read at open time. PAVISTREAM values point into this
// vector, so they stay valid until AVIFileRelease deletes it.
struct AviFile {
    std::vector<AviStream> streams;
};

namespace {

// This many bytes are read from the start of the file. A shorter file gives fewer bytes, and a
// header list reaching past them fails the bounds checks.
constexpr size_t kHeaderWindow = 1 << 20;
// strl lists past this count are skipped, not rejected.
constexpr size_t kMostStreams = 64;

uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
bool is(const uint8_t *p, const char *tag) { return std::memcmp(p, tag, 4) == 0; }

// The chunks of [data, data + size): id and body, bodies padded to even.
template <typename Visit>
bool forChunks(const uint8_t *data, size_t size, Visit visit) {
    size_t at = 0;
    // Each step needs an 8-byte id and length, and a body longer than what is left ends the walk
    // with false. The pad byte of an odd body can put `at` one past size, hence the break, because
    // size - at would wrap.
    while (size - at >= 8) {
        uint32_t length = le32(data + at + 4);
        if (length > size - at - 8) return false;
        if (!visit(data + at, data + at + 8, static_cast<size_t>(length))) return false;
        at += 8 + static_cast<size_t>(length) + (length & 1);
        if (at > size) break;
    }
    return true;
}

}  // namespace

bool readAviStreams(const uint8_t *data, size_t size, std::vector<AviStream> &streams) {
    streams.clear();
    if (!data || size < 12 || !is(data, "RIFF") || !is(data + 8, "AVI ")) return false;
    // The RIFF length counts from the form type on, so it is capped at the bytes present after the
    // 8-byte RIFF header. The 4 bytes of "AVI " are then taken off before walking.
    size_t riffLength = std::min<size_t>(le32(data + 4), size - 8);
    if (riffLength < 4) return false;
    bool foundHeader = false;
    forChunks(data + 12, riffLength - 4, [&](const uint8_t *id, const uint8_t *body, size_t length) {
        if (!is(id, "LIST") || length < 4 || !is(body, "hdrl")) return true;
        foundHeader = true;
        forChunks(body + 4, length - 4, [&](const uint8_t *id2, const uint8_t *body2, size_t length2) {
            if (!is(id2, "LIST") || length2 < 4 || !is(body2, "strl") || streams.size() >= kMostStreams) return true;
            AviStream stream;
            bool haveHeader = false;
            forChunks(body2 + 4, length2 - 4, [&](const uint8_t *id3, const uint8_t *body3, size_t length3) {
                // Only the four type bytes are copied, so type[4] stays zero and type reads as a
                // string.
                if (is(id3, "strh") && length3 >= 4) {
                    std::memcpy(stream.type, body3, 4);
                    haveHeader = true;
                } else if (is(id3, "strf")) {
                    stream.format.assign(body3, body3 + length3);
                }
                return true;
            });
            if (haveHeader) streams.push_back(std::move(stream));
            return true;
        });
        // Returning false stops the top-level walk after the first hdrl list, so later lists are
        // never visited.
        return false;  // one header list
    });
    return foundHeader;
}

void AVIFileInit() {}
void AVIFileExit() {}

long AVIFileOpen(PAVIFILE *file, const char *path, unsigned, void *) {
    if (!file) return AVIERR_FILEOPEN;
    *file = nullptr;
    platform::File input;
    if (!path || !input.open(path, platform::FileMode::Read)) return AVIERR_FILEOPEN;
    std::vector<uint8_t> bytes(kHeaderWindow);
    int64_t got = input.readAt(0, bytes.data(), bytes.size());
    if (got < 0) return AVIERR_FILEOPEN;
    auto opened = std::make_unique<AviFile>();
    // On failure `opened` is destroyed here, and *file stays null.
    if (!readAviStreams(bytes.data(), static_cast<size_t>(got), opened->streams)) return AVIERR_BADFORMAT;
    *file = opened.release();
    return AVIERR_OK;
}

long AVIFileGetStream(PAVIFILE file, PAVISTREAM *stream, uint32_t type, long index) {
    if (!file || !stream) return AVIERR_NODATA;
    *stream = nullptr;
    long seen = 0;
    for (const AviStream &candidate : file->streams) {
        // The type is compared as a little-endian word of its four bytes, as streamtypeAUDIO is.
        // `index` counts only streams that match.
        if (type != 0 && le32(reinterpret_cast<const uint8_t *>(candidate.type)) != type) continue;
        if (seen++ == index) {
            *stream = &candidate;
            return AVIERR_OK;
        }
    }
    return AVIERR_NODATA;
}

long AVIStreamReadFormat(PAVISTREAM stream, long, void *format, long *size) {
    if (!stream || !size) return AVIERR_NODATA;
    long length = static_cast<long>(stream->format.size());
    // A null format only asks for the length. For example, an 18-byte format with *size 16 copies
    // 16 bytes, sets *size to 18 and gives AVIERR_BUFFERTOOSMALL.
    if (format) std::memcpy(format, stream->format.data(), static_cast<size_t>(std::min(*size, length)));
    bool fits = !format || *size >= length;
    *size = length;
    return fits ? AVIERR_OK : AVIERR_BUFFERTOOSMALL;
}

// Streams belong to their file, so there is nothing to free.
long AVIStreamRelease(PAVISTREAM) { return 0; }

long AVIFileRelease(PAVIFILE file) {
    delete file;
    return 0;
}

}  // namespace orvo::mci
