// The two-dimensional run code of KOL1 bilevel files (compression 217).
//
// Each row is coded against the previous one with pass, vertical and
// horizontal modes in the manner of ITU-T T.4 two-dimensional coding, but
// with code words of its own and run lengths in a universal code; rows are
// framed by HDLC-style flag bytes with zero-bit stuffing, and a row that
// would not get shorter is stored raw.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data/object.h"

namespace orvo {

// (environment, source, destination) -> status, as the compression stage
// calls them.  Both sides must be boolean (else 10); 22 for coded data that
// is malformed or ends before the image is complete.
int encodeKolRuns(Environment *env, DataObject *source, DataObject *destination);
int decodeKolRuns(Environment *env, DataObject *source, DataObject *destination);

// The run code R(v) of a value 0 <= v <= 131067: k one bits, a zero, and
// v - (2^(k+2) - 4) in k + 2 bits, with k the smallest for which
// v <= 2^(k+3) - 5.  Returns the code in the low `*length` bits.
uint32_t kolRunCode(uint32_t value, int *length);

}  // namespace orvo
