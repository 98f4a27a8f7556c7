// Optical disc roots from the settings or the mount table (see
// disc_roots.h).  Mount table fields are separated by blanks, with blanks
// and backslashes inside a field written as three-digit octal escapes.
#include "libs/disc/disc_roots.h"

#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace orvo::disc {
namespace {

std::string unescapeMountField(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

std::vector<std::string> opticalDiscRoots() {
    const platform::Settings settings = platform::settings();
    if (!settings.opticalDiscRoots.empty()) return settings.opticalDiscRoots;
    std::vector<std::string> roots;
    std::ifstream table(settings.mountTable);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        if (!(fields >> device >> mountPoint >> type)) continue;
        if (type == "iso9660" || type == "udf") roots.push_back(unescapeMountField(mountPoint));
    }
    return roots;
}

}  // namespace orvo::disc
