// The interface's format and compression codes (CMI_FORMAT_*,
// CMI_COMPRESSION_*) and the internal codes the pipelines use for them.
#pragma once

#include <cstdint>

namespace orvo {

// Internal format code of an interface format code; 0 when the interface
// has no such format.
int32_t toInternalFormat(int32_t external);

// Interface format code of an internal format code; 0 for formats the
// interface does not name (packed DIBs, DIB headers).
int32_t toExternalFormat(int32_t internal);

// Internal code of a format the interface writes (every format it names
// but SIA, as the format table marks them); 0 otherwise.
int32_t writableFormat(int32_t external);

// Internal code of a format the interface converts from (every format it
// names: the writable ones and SIA); 0 otherwise.
int32_t readableFormat(int32_t external);

// Interface compression code of a page of internal `format` stored with the
// internal `compression`, or -1 when the format does not answer it with this
// code.  `answered` is false for formats that leave the word untouched.
int32_t externalCompression(int32_t format, int32_t compression, bool *answered);

// Internal compression the writer of internal `format` uses for the
// interface's "compression" option `external`; false when the format refuses
// it.  Formats without that option accept any value and leave *internal as
// it is.
bool internalCompression(int32_t format, intptr_t external, int32_t *internal);

}  // namespace orvo
