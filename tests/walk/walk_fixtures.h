// Helpers of the walk and prefetch tests: a scratch folder and small
// pictures written as netpbm bytes.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvo::cli::test {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-walk-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // A `width` x `height` colour PPM whose every byte is `shade`.
    void picture(const std::string &name, int32_t width = 2, int32_t height = 2, uint8_t shade = 0x80) const {
        std::ofstream out(file(name), std::ios::binary);
        out << "P6\n" << width << ' ' << height << "\n255\n";
        const std::string pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, static_cast<char>(shade));
        out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    }

private:
    std::string path_;
};

}  // namespace orvo::cli::test
