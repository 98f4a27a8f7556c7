// Where the optical discs are: the roots the settings list, or else the
// mount points of the iso9660 and udf file systems in the mount table.
#pragma once

#include <string>
#include <vector>

namespace orvo::disc {

// In order; empty when no disc is mounted.
std::vector<std::string> opticalDiscRoots();

}  // namespace orvo::disc
