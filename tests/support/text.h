// Small helpers for reading transcripts.
#pragma once

#include <cstddef>
#include <string>

namespace gravlok::testing {

// How often what stands in s, overlapping places included.
inline size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace gravlok::testing
