// Drives TIFF to TIFF conversion with arbitrary bytes as the source file:
// the copy of stored rows and, where it declines, decoding and coding again.
// The input is the source file itself, so seeds are plain files; the parity
// of its length chooses uncompressed or PackBits output.  Source and target
// live in a scratch folder of the process, removed at exit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvo/orvocore.h"

namespace {

// The scratch folder, made on first use and removed with everything in it
// when the process ends.
struct Scratch {
    std::string path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-convert-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string &scratch() {
    static const Scratch folder;
    return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (4u << 20)) return 0;
    const std::string source = scratch() + "/in.tif", target = scratch() + "/out.tif";
    FILE *file = std::fopen(source.c_str(), "wb");
    if (file == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;

    const CmiAttribute options[] = {
        {"compression", (size & 1) != 0 ? CMI_COMPRESSION_PACKBITS : CMI_COMPRESSION_NONE},
        {"entries", 4},
    };
    int32_t status = 0;
    CmiFileFormatConvert(source.c_str(), target.c_str(), CMI_FORMAT_TIFF, CMI_FORMAT_TIFF, options, 2, &status);
    std::remove(target.c_str());
    return 0;
}
