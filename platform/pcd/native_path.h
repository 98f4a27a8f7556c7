// Paths written as the original platform writes them
// ("D:\PHOTO_CD\IMAGES\img0001.pcd" style, after the drive) made usable here: "\" and
// "/" both separate, and a component that does not exist as written is
// looked up without regard to case, since discs mount with their names in
// lower case.
#pragma once

#include <string>
#include <string_view>

namespace orvo::pcd {

// `path` with "/" separators and every missing component replaced by the
// single entry of its folder that matches it case-insensitively (the first
// in the folder's order when several do).  Components that match nothing
// are kept as written.
std::string nativePath(std::string_view path);

}  // namespace orvo::pcd
