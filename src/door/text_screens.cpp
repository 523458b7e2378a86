#include "door/text_screens.h"

#include <string_view>

#include "door/door.h"
#include "door/terminal.h"

namespace gravlok {

bool FileExists(Door& d, const std::string& name) { return d.Sys.files.Exists(name); }

void ShowTextFile(Door& d, const std::string& name) {
  if (!FileExists(d, name)) return;
  std::unique_ptr<FileBytes> text = d.Sys.files.TryMapAll(name);
  if (!text) return;
  d.RemoteOnly = true;
  std::string_view t = text->Text();
  t = t.substr(0, t.find('\x1a'));
  // Each CR (or CR LF) ends a line, which reaches the caller with a CR LF.
  // A run of lines that end in CR LF already goes out as it is, in as
  // large blocks as the line takes; the carrier is tested before each
  // block (and before each character on a line that takes no blocks), so a
  // caller gone in the middle of a screen is sent nothing more of it. A
  // line ended by a bare CR goes alone with its CR LF.
  while (!t.empty()) {
    size_t run = 0;
    size_t lines = 0;
    for (size_t cr = t.find('\r'); cr != std::string_view::npos && cr + 1 < t.size() && t[cr + 1] == '\n';
         cr = t.find('\r', run)) {
      run = cr + 2;
      ++lines;
    }
    if (run > 0) {
      for (size_t i = 0; i < lines; ++i) d.Sys.console.LineEnd();
      WriteText(d, t.substr(0, run));
      t.remove_prefix(run);
      continue;
    }
    size_t cr = t.find('\r');
    if (cr == std::string_view::npos) {
      WriteText(d, t);
      break;
    }
    WriteLine(d, t.substr(0, cr));
    t.remove_prefix(cr + 1);
  }
  d.RemoteOnly = false;
  // The screen's end reaches the caller now, not after the work that
  // follows it.
  PushHeldOutput(d);
}

}  // namespace gravlok
