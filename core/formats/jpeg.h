// JPEG interchange files with a JFIF header (ITU-T T.81 Annex B, JFIF 1.02):
// baseline sequential DCT, 8-bit samples, one or three components in one
// interleaved scan.  The reader delivers the scan's entropy-coded bytes
// undecoded (compression 114) with the tables as JPEG attributes; the writer
// frames the bytes the JPEG codec produced with the marker segments.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data/object.h"

namespace orvo {

// Reads the markers of `file` into `destination`'s attributes; with mode 0
// (or 171) also copies the scan data (from the byte after the SOS segment to
// the end of the file) into its repository.  22 for anything but a baseline
// frame this system decodes (progressive, arithmetic, 12-bit and
// multi-scan files included), 11 when the class does not fit the
// component count.
int readJpeg(Environment *env, DataObject *file, DataObject *destination, int32_t mode, int32_t format);

// Writes SOI, APP0 (JFIF 1.01), DQT, DHT, DRI, SOF0, SOS, the coded bytes of
// `source` (compression 114) and EOI into `target`.
int writeJpeg(Environment *env, DataObject *source, DataObject *target, int32_t format);

// The marker segments writeJpeg puts before the coded bytes of `source`
// (SOI to SOS) into *header; 0, or the code set in env.
int jpegHeaderBytes(Environment *env, DataObject *source, std::vector<uint8_t> *header);

}  // namespace orvo
