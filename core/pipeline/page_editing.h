// Page editing of a TIFF file: pages appended, inserted, deleted or
// replaced, the file written again beside itself and renamed over it only
// when complete.
#pragma once

#include <cstdint>

#include "core/data/object.h"
#include "core/pipeline/write_pages.h"
#include "orvo/globalmem.h"

namespace orvo {

// Page editing operations.
constexpr int32_t kAppend = 56;
constexpr int32_t kInsert = 85;
constexpr int32_t kDelete = 86;
constexpr int32_t kReplace = 87;

// Makes the edited file `fileName` of `pages` pages: `count` bitmaps
// inserted at page `index` (appended at `pages`), replacing `count` pages
// from `index` on, or `count` pages from `index` on deleted.  The existing
// pages are stored again as they are, recoded only when they lie in several
// strips.  The arguments are checked by the caller.
int editTiffPages(Environment *env, const HGLOBAL *handles, int32_t count, const char *fileName, int32_t operation,
                  int32_t index, int32_t pages, const WriteOptions &o);

}  // namespace orvo
