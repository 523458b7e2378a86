#include "door/text_screens.h"

#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "door/door.h"
#include "door/terminal.h"

namespace gravlok {

bool FileExists(Door& d, const std::string& name) { return d.Sys.files.Exists(name); }

namespace {

// The leading run of t made of lines that end in CR LF: its length, up to
// and with the last CR LF before the first CR that has no LF after it (or
// the end of t), and in *lines how many line ends it holds. One pass over
// the text, sixteen bytes at a time where the machine can, instead of a
// search for each line's CR.
// The bits set in a piece's mask, with no call (the build assumes no
// population-count instruction).
inline size_t BitsOf(unsigned m) {
  m = m - ((m >> 1) & 0x5555u);
  m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
  m = (m + (m >> 4)) & 0x0f0fu;
  return (m + (m >> 8)) & 0x1fu;
}

size_t CrLfRun(std::string_view t, size_t* lines) {
  const char* p = t.data();
  const size_t n = t.size();
  size_t count = 0;
  size_t run = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  // Each piece's bytes and the bytes one after them, so a CR's LF is found
  // in the same piece.
  for (; i + 17 <= n; i += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, cr)));
    if (crs == 0) continue;
    unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, lf)));
    unsigned bare = crs & ~lfs;
    if (bare != 0) {
      // Only the line ends before the bare CR belong to the run.
      crs &= (1u << __builtin_ctz(bare)) - 1;
      if (crs != 0) {
        count += BitsOf(crs);
        run = i + static_cast<size_t>(31 - __builtin_clz(crs)) + 2;
      }
      *lines = count;
      return run;
    }
    count += BitsOf(crs);
    run = i + static_cast<size_t>(31 - __builtin_clz(crs)) + 2;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] != '\r') continue;
    if (i + 1 >= n || p[i + 1] != '\n') break;
    ++count;
    run = i + 2;
    ++i;
  }
  *lines = count;
  return run;
}

}  // namespace

void ShowTextFile(Door& d, const std::string& name) {
  if (!FileExists(d, name)) return;
  std::optional<std::string> text = d.Sys.files.TryReadAll(name);
  if (!text) return;
  d.RemoteOnly = true;
  std::string_view t(*text);
  t = t.substr(0, t.find('\x1a'));
  // Each CR (or CR LF) ends a line, which reaches the caller with a CR LF.
  // A run of lines that end in CR LF already goes out as it is, in as
  // large blocks as the line takes; the carrier is tested before each
  // block (and before each character on a line that takes no blocks), so a
  // caller gone in the middle of a screen is sent nothing more of it. A
  // line ended by a bare CR goes alone with its CR LF.
  while (!t.empty()) {
    size_t lines = 0;
    const size_t run = CrLfRun(t, &lines);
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
