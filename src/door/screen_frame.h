// The local screen's frame around the game window: the status line at the
// top, the caller's name on the bottom line, and the window between them.
#pragma once

#include <string_view>

namespace gravlok {

struct Door;

// The status line, the bottom line with the caller's name and the game window.
void DrawScreenFrame(Door& d, std::string_view callerName);

}  // namespace gravlok
