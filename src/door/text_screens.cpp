#include "door/text_screens.h"

#include <string_view>

#include "door/door.h"
#include "door/terminal.h"

namespace gravlok {

bool FileExists(Door& d, const std::string& name) { return d.Sys.files.Exists(name); }

void ShowTextFile(Door& d, const std::string& name) {
  if (!FileExists(d, name)) return;
  std::optional<std::string> text = d.Sys.files.TryReadAll(name);
  if (!text) return;
  d.RemoteOnly = true;
  std::string_view t(*text);
  t = t.substr(0, t.find('\x1a'));
  // Line by line: each CR (or CR LF) ends a line, which goes to the line
  // with its CR LF in one call; the carrier is tested for every line, so a
  // caller gone in the middle of a screen is sent nothing more of it.
  while (!t.empty()) {
    size_t cr = t.find('\r');
    if (cr == std::string_view::npos) {
      WriteText(d, t);
      break;
    }
    WriteLine(d, t.substr(0, cr));
    size_t next = cr + 1;
    if (next < t.size() && t[next] == '\n') ++next;
    t.remove_prefix(next);
  }
  d.RemoteOnly = false;
}

}  // namespace gravlok
