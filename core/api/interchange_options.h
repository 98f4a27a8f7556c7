// The options of the interchange calls, read from the caller's attribute
// list into the pipelines' settings and checked.
#pragma once

#include <cstdint>

#include "core/data/object.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/write_pages.h"

namespace orvo {

// Working images live in temporary files when the caller asks for any
// repository but 33, else in global memory.
int32_t workingRepository(const CmiAttribute *attrs, int32_t count);

// "progressive" and "interlacePass" for PNG reads; false when the pass is
// outside 1..7.
bool applyPngOptions(Environment *env, const CmiAttribute *attrs, int32_t count);

// "scaleDenominator" of reads: 1 when absent; false when it is not 1, 2, 4
// or 8.
bool readScaleDenominator(const CmiAttribute *attrs, int32_t count, int32_t *scale);

// The write options of internal `format`; false when one is refused.
bool readWriteOptions(int32_t format, const CmiAttribute *attrs, int32_t count, WriteOptions *o);

// The options of a conversion from internal `source` to `target` beyond
// those of writing; false when one is refused.
bool readConvertOptions(int32_t source, int32_t target, const CmiAttribute *attrs, int32_t count, ConvertOptions *c);

}  // namespace orvo
