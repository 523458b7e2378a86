// A piece of outside text (a drop file line, a command-line argument) put in
// quotes for a one-line message: control and 8-bit bytes show as '?', so a
// broken file cannot garble the log or the terminal, and a long one is cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gravlok {

inline std::string Quoted(std::string_view s, size_t max = 40) {
  std::string out = "'";
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out += c >= 32 && c < 127 ? s[i] : '?';
  }
  if (s.size() > max) out += "...";
  out += "'";
  return out;
}

}  // namespace gravlok
