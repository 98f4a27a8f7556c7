// Pictures copied a band of rows at a time (orvorows.h), for the copies
// that change nothing but the file: a BMP, binary netpbm or baseline JPEG
// input (at 1/1 or reduced) written as a netpbm file, or a netpbm input
// written as a BMP or JPEG file (with the JPEG coding's options).  The bytes are
// those of reading the picture whole and writing it; nothing the size of
// the picture is held.
#pragma once

#include <string>

#include "options.h"
#include "picture.h"

namespace orvo::cli {

// Copies `source` (its first image, reduced to 1 / `scale`) to the file
// `output` in `format` (the command's code) by bands when both allow it:
// true with `exitCode` set, or false, with nothing done or reported, for
// the whole-picture path to take over (standard output, other formats and
// forms, options other than the JPEG coding's, any failure to open).
bool copyByRows(Source &source, const std::string &output, int32_t format, int &exitCode, int32_t scale = 1,
                const OptionList &options = OptionList());

}  // namespace orvo::cli
