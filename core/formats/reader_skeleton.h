// The frame every format reader runs in.
//
// A reader is handed a file object (its bytes in a file, caller memory or
// work space) and a destination.  Before it reads, the same checks hold
// for every format: both objects alive, the format one the reader handles,
// the mode 0 (header and samples), 172 (header only) or 171 (samples only)
// and the destination of a class the reader fills.  The file's bytes are
// then open for reading while the reader's body runs; afterwards they are
// closed and the file object is marked as holding valid bytes, whatever the
// body's outcome.  What the body does with the destination (its header
// attributes, its samples, its inited flag) is the format's own.
#pragma once

#include <cstdint>

#include "core/data/access.h"
#include "core/data/codes.h"
#include "core/data/object.h"

namespace orvo {

// The destinations a reader fills before it has read a byte: any class (a
// reader whose classes depend on the header checks them itself), or the
// generic and monochrome images of the one-band formats.
enum class ReaderDestination { AnyClass, GenericOrMonochrome };

// Whether a read in `mode` describes the destination, and fills its samples.
constexpr bool wantsHeader(int32_t mode) { return mode != code::kParseSamplesOnly; }
constexpr bool wantsSamples(int32_t mode) { return mode != code::kParseHeaderOnly; }

// The checks before a read: 9 for an object that is not alive, 18 when the
// format is not the reader's (`accepted` false) or the mode is none of the
// three, 15 for a destination class the reader does not fill.  Recorded.
int checkReaderCall(Environment *env, DataObject *file, DataObject *destination, int32_t mode, bool accepted,
                    ReaderDestination takes = ReaderDestination::AnyClass);

// Closes the file's read access and marks the file object inited; returns
// `code`, or the close's code when `code` is 0.
int finishRead(Environment *env, DataObject *file, DataAccess *in, int code);

// Runs `body(in)`, which returns a code, with the file's bytes open for
// reading at `in`, between the checks and the closing above.
template <class Body>
int runReader(Environment *env, DataObject *file, DataObject *destination, int32_t mode, bool accepted,
              ReaderDestination takes, Body &&body) {
    if (int code = checkReaderCall(env, file, destination, mode, accepted, takes)) return code;
    DataAccess *in;
    if (int code = openAccess(env, file, AccessMode::Read, 0, {}, &in)) return code;
    return finishRead(env, file, in, body(in));
}

}  // namespace orvo
