// Stream information of AVI files, in the shape of the AVIFile calls the
// player's audio queries use: open a file, take its streams one by one,
// read a stream's format.  Our own reader of the RIFF AVI layout
// (Microsoft's AVI RIFF form: "RIFF" "AVI ", a "LIST" "hdrl" holding one
// "LIST" "strl" per stream, each with a "strh" stream header whose first
// four bytes are the stream type and a "strf" format chunk); nothing
// outside the header list is read.  Every chunk is checked against the
// bytes of its parent before it is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvo::mci {

// WAVEFORMATEX, as an audio stream's format chunk starts.
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

struct AviStream {
    char type[5] = {};  // "vids", "auds", ...
    std::vector<uint8_t> format;
};

using PAVIFILE = struct AviFile *;
using PAVISTREAM = const AviStream *;

enum : long { AVIERR_OK = 0, AVIERR_FILEOPEN = -2147205009, AVIERR_BADFORMAT = -2147205005,
              AVIERR_NODATA = -2147204991, AVIERR_BUFFERTOOSMALL = -2147204988 };
enum : unsigned { OF_READ = 0x0, OF_SHARE_DENY_WRITE = 0x20 };
inline constexpr uint32_t streamtypeAUDIO = 0x73647561;  // "auds" as a little-endian word

void AVIFileInit();
void AVIFileExit();
long AVIFileOpen(PAVIFILE *file, const char *path, unsigned mode, void *handler);
// The `index`-th stream of type `type` (0: any type); AVIERR_NODATA past
// the last.
long AVIFileGetStream(PAVIFILE file, PAVISTREAM *stream, uint32_t type, long index);
// Copies up to *size bytes of the stream's format; *size becomes the
// format's length.
long AVIStreamReadFormat(PAVISTREAM stream, long position, void *format, long *size);
long AVIStreamRelease(PAVISTREAM stream);
long AVIFileRelease(PAVIFILE file);

// The reading proper, over bytes in memory (the fuzz target's entry).
bool readAviStreams(const uint8_t *data, size_t size, std::vector<AviStream> &streams);

}  // namespace orvo::mci
