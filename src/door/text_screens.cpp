#include "door/text_screens.h"

#include "door/door.h"
#include "door/terminal.h"

namespace gravlok {

bool FileExists(Door& d, const std::string& name) { return d.Sys.files.Exists(name); }

void ShowTextFile(Door& d, const std::string& name) {
  if (!FileExists(d, name)) return;
  std::optional<std::string> text = d.Sys.files.TryReadAll(name);
  if (!text) return;
  d.RemoteOnly = true;
  const std::string& t = *text;
  size_t end = t.find('\x1a');
  if (end == std::string::npos) end = t.size();
  for (size_t i = 0; i < end; ++i) {
    if (t[i] == '\r') {
      if (i + 1 < end && t[i + 1] == '\n') ++i;
      NewLine(d);
    } else {
      WriteText(d, std::string_view(&t[i], 1));
    }
  }
  d.RemoteOnly = false;
}

}  // namespace gravlok
