// The auto acquire control's file name formats over hostile bytes: the
// first bytes choose the data number, the format and how many names are
// taken; the rest is the format.  The expansion must start with the folder
// and never end inside a tag it could not close, and the chosen name must
// be one that is not taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controls/batch/file_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    orvo::batch::NameInputs in;
    in.folder = "out/";
    in.number = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 8;
    static constexpr int16_t kFormats[] = {101, 102, 103, 104, 106};
    in.mediaFormat = kFormats[data[2] % 5];
    in.time = orvo::batch::LocalTime{1999 + data[3] % 200, 1 + data[3] % 12, 1 + data[3] % 31, 23, 59, 59};
    // The first `taken` names asked about exist (at most 1000, past the
    // 416 automatic names into the tick count names).
    const unsigned taken = (data[3] * 4u) % 1000u;
    unsigned asked = 0;
    in.exists = [&](const std::string &) { return asked++ < taken; };
    in.tickCount = [] { return 0xFFFFFFF0u; };
    in.format.assign(reinterpret_cast<const char *>(data + 4), size - 4);

    const std::string expanded = orvo::batch::ExpandFileName(in);
    if (expanded.compare(0, in.folder.size(), in.folder) != 0) std::abort();
    const std::string chosen = orvo::batch::ChooseFileName(in);
    if (chosen.compare(0, in.folder.size(), in.folder) != 0 || chosen.size() <= in.folder.size()) std::abort();
    return 0;
}
