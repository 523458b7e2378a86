// Numbers in the columns of the game's screens and of the text files it
// writes for the board.
#pragma once

#include <string>

namespace gravlok {

// n right-aligned in width characters; written whole when wider.
std::string RightAligned(long long n, int width);

}  // namespace gravlok
