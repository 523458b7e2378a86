// Welcome screens: text files sent to the caller unchanged, the local
// screen getting only their line ends.
#pragma once

#include <string>

namespace gravlok {

struct Door;

bool FileExists(Door& d, const std::string& name);
// A missing file shows nothing.
void ShowTextFile(Door& d, const std::string& name);

}  // namespace gravlok
