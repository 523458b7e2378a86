// Welcome screens: text files sent to the caller unchanged, the local
// screen getting only their line ends.
#pragma once

#include <string>

namespace gravlok {

struct Game;

bool FileExists(Game& g, const std::string& name);
// A missing file shows nothing.
void ShowTextFile(Game& g, const std::string& name);

}  // namespace gravlok
