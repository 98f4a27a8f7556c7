// Pictures in and out of the command, one way for every subcommand: inputs
// are opened (standard input and pipes included), recognised and explained
// when they cannot be read; outputs are written in the format of their
// extension or --to, "-" being standard output.  Netpbm files are read and
// written by the library like the other formats; the command checks their
// headers first (pnm.h) to tell what is wrong with a broken one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imagefile.h"
#include "input.h"
#include "options.h"
#include "platform/safe_file.h"
#include "pnm.h"

namespace orvo::cli {

PnmKind pnmKindOfFormat(int32_t format);

// A short name of any format code the command knows ("BMP", "PPM").
const char *formatLabel(int32_t format);

// One input picture file.
class Source {
  public:
    // Opens `name` ("-": standard input) and recognises its format; false
    // after reporting on stderr, naming the file, why it cannot be used (the
    // system's reason for an open failure, "not a supported format" for
    // anything unrecognised).
    bool open(const char *name);

    const std::string &name() const { return name_; }
    // Whether path() can be given to the library's calls that take files
    // (false after reporting); every input can, netpbm files included.
    bool needFile();
    // What to give the library, and the library's format of it.
    const char *path() const { return input_.path(); }
    int32_t format() const { return format_; }
    // The format of the file itself: kFormatPbm/Pgm/Ppm for netpbm files.
    int32_t fileFormat() const { return fileFormat_; }
    // The number of images, asked once; false after reporting.
    bool imageCount(int32_t &count);
    // Reads image `page` (from 1) into `bitmap`; false after reporting why
    // (a missing page, and GIF or LZW images, which this system can inquire
    // but not decode, in words).  A JPEG is read at 1 / `scaleDenominator`
    // of its size (1, 2, 4 or 8).
    bool read(int32_t page, BitmapHandle &bitmap, int32_t scaleDenominator = 1);
    // For a failed read or conversion with `status`: reports it, explaining
    // GIF and LZW pages, with `what` as the failed step.
    void reportReadFailure(int32_t page, const std::string &what, int32_t status, int cause);

  private:
    std::string name_;
    InputFile input_;
    // Checks the netpbm file's header, and the samples of a plain or
    // scaled raster, so that what is wrong is told in words; false with
    // `why`.
    bool checkNetpbm(std::string &why);
    // Why a netpbm picture too large for a packed bitmap cannot be read
    // whole (it can only go by rows); empty for the others.
    std::string tooLarge_;
    int32_t format_ = 0, fileFormat_ = 0, count_ = 0;
};

// Reads the file at `path` when it is a PBM, PGM or PPM file: `format`
// becomes kFormatPbm, kFormatPgm or kFormatPpm and `packed` its picture
// (within the pixel limit).  A file of another kind leaves `format` 0 and
// returns true.  False with `why` when the file cannot be read or is a
// broken netpbm file.
bool readNetpbmFile(const char *path, int32_t &format, std::vector<uint8_t> &packed, std::string &why);

// The netpbm format (CMI_FORMAT_PBM, PGM or PPM) that fits a picture of
// `bitCount` bits a pixel under `entries` colours of `palette` (4 bytes
// each): PBM for black and white, PGM for grey levels, PPM otherwise.
int32_t netpbmFormatFor(unsigned bitCount, const uint8_t *palette, size_t entries);

// The library's format code of the command's netpbm code `format`
// (kFormatPbm, kFormatPgm, kFormatPpm); other codes as they are.
int32_t libraryFormatOf(int32_t format);

// Why a picture of `format` cannot be read for its pixels, or empty.
std::string undecodableReason(int32_t format, int32_t compression);

// The words saying that GIF files cannot be written.
const char *gifRefusal();

// Writes the packed bitmap `bitmap` to `output` ("-": standard output) in
// `format` with the write options `list`; false after reporting.
bool writePicture(HGLOBAL bitmap, const std::string &output, int32_t format, const OptionList &list);

// The pixel limit of ORVO_MAX_PIXELS, or 0 for none.
uint64_t pixelLimit();

}  // namespace orvo::cli
