// Photo CD fixtures made in code: pictures with detail in every plane,
// packs written by the Photo CD writer, and disc folders in a per-test
// temporary folder (removed with it).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pcd/pcd_format.h"
#include "platform/pcd/pcd_writer.h"
#include "platform/safe_file.h"

namespace orvo::disc::test {

// RGB rows of a picture: colour ramps with a ripple, different per seed.
inline std::vector<uint8_t> makePicture(int width, int height, int seed) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            pixel[0] = static_cast<uint8_t>((x * 255 / width + seed * 40) & 0xFF);
            pixel[1] = static_cast<uint8_t>(y * 255 / height);
            pixel[2] = static_cast<uint8_t>(128 + ((x / 3 + y / 5 + seed) % 7) * 12);
        }
    return rgb;
}

inline pcd::YccPlanes makePlanes(int level, int seed) {
    const std::vector<uint8_t> rgb = makePicture(400, 260, seed);
    return pcd::planesFromRgb(rgb.data(), 400, 260, level);
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    ASSERT_TRUE(platform::replaceWholeFile(path.c_str(), {std::span<const uint8_t>(bytes)})) << path;
}

// A temporary folder for one test.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-disc-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

struct DiscNames {
    const char *folder = "PHOTO_CD";
    const char *images = "IMAGES";
    const char *info = "INFO.PCD";
    const char *overview = "OVERVIEW.PCD";
};

// A disc under `root` with one pack per entry of `packs`, an overview of
// their thumbnails and an information file claiming `count` images
// (-1: as many as there are packs).
inline void writeDisc(const std::string &root, const std::vector<std::vector<uint8_t>> &packs,
                      const std::vector<pcd::YccPlanes> &thumbnails, int count = -1,
                      const DiscNames &names = {}) {
    const std::string folder = root + "/" + names.folder;
    const std::string images = folder + "/" + names.images;
    mkdir(folder.c_str(), 0755);
    mkdir(images.c_str(), 0755);
    for (size_t i = 0; i < packs.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/img%04zu.pcd", i + 1);
        writeFile(images + name, packs[i]);
    }
    writeFile(folder + "/" + names.overview, pcd::writeOverview(thumbnails));
    writeFile(folder + "/" + names.info,
              pcd::writeInformation("ORVO00000042", count < 0 ? static_cast<uint32_t>(packs.size()) : count));
}

}  // namespace orvo::disc::test
