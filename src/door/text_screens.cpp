#include "door/text_screens.h"

#include "door/terminal.h"
#include "visit/game.h"

namespace gravlok {

bool FileExists(Game& g, const std::string& name) { return g.sys.files.Exists(name); }

void ShowTextFile(Game& g, const std::string& name) {
  if (!FileExists(g, name)) return;
  std::optional<std::string> text = g.sys.files.TryReadAll(name);
  if (!text) return;
  g.RemoteOnly = true;
  const std::string& t = *text;
  size_t end = t.find('\x1a');
  if (end == std::string::npos) end = t.size();
  for (size_t i = 0; i < end; ++i) {
    if (t[i] == '\r') {
      if (i + 1 < end && t[i + 1] == '\n') ++i;
      NewLine(g);
    } else {
      WriteText(g, std::string_view(&t[i], 1));
    }
  }
  g.RemoteOnly = false;
}

}  // namespace gravlok
