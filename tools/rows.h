// Pictures copied a band of rows at a time (orvorows.h), for the copies
// that change nothing but the file: a BMP or binary netpbm input written as
// a netpbm file, or a netpbm input written as a BMP file.  The bytes are
// those of reading the picture whole and writing it; nothing the size of
// the picture is held.
#pragma once

#include <string>

#include "picture.h"

namespace orvo::cli {

// Copies `source` (its first image) to the file `output` in `format` (the
// command's code) by bands when both allow it: true with `exitCode` set, or
// false, with nothing done or reported, for the whole-picture path to take
// over (standard output, other formats and forms, any failure to open).
bool copyByRows(Source &source, const std::string &output, int32_t format, int &exitCode);

}  // namespace orvo::cli
