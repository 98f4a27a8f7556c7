// Many files through one command: `orvo convert IN... -d DIR` and `orvo
// process OP IN... -d DIR`.  Each input gives one output in DIR, named after
// the input with the new format's extension; the files are independent, so
// --jobs N runs N of them at once on threads of their own (every Cmi call
// may run on several threads at once).  A failure is reported with its file
// and the others are still done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvo::cli {

struct Batch {
    std::vector<const char *> inputs;
    std::string directory;
    int32_t format = 0;  // of every output
    int jobs = 1;
    bool progress = false;  // a progress line from the start, not only after a second
};

// The usual extension of output files of `format` ("tif", "ppm"), without
// the dot.
const char *extensionOf(int32_t format);

// DIR/NAME.EXT for `input` (its last component without its extension).
std::string outputNameIn(const std::string &directory, const char *input, int32_t format);

// Checks a batch before any work: DIR is a folder, no input is standard
// input, no two inputs give the same output.  Empty when it can run, else
// the usage error's message.
std::string checkBatch(const Batch &batch);

// Runs `one(input, output)` for every input, `batch.jobs` at a time, with a
// progress line on stderr (rewritten in place on a terminal, plain lines
// otherwise) when asked or once the batch has run for a second.  `one`
// returns an exit code and reports its own failures; it must be safe on
// several threads at once.  Returns 0 when every file succeeded, else 1.
int runBatch(const Batch &batch, const std::function<int(const char *, const std::string &)> &one);

}  // namespace orvo::cli
