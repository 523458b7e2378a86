// Puts descriptors in the place of standard input and output while a
// door's stdio line uses them; nothing is printed meanwhile.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace gravlok::testing {

class StdioSwap {
 public:
  StdioSwap(int in, int out) {
    std::fflush(stdout);
    saved_[0] = ::dup(0);
    saved_[1] = ::dup(1);
    ::dup2(in, 0);
    ::dup2(out, 1);
  }
  ~StdioSwap() { Restore(); }
  StdioSwap(const StdioSwap&) = delete;
  StdioSwap& operator=(const StdioSwap&) = delete;

  // Standard input and output as they were; the swapped ones go.
  void Restore() {
    if (done_) return;
    done_ = true;
    for (int i = 0; i < 2; ++i) {
      if (saved_[i] >= 0) {
        ::dup2(saved_[i], i);
        ::close(saved_[i]);
      } else {
        ::close(i);
      }
    }
  }

 private:
  int saved_[2] = {-1, -1};
  bool done_ = false;
};

}  // namespace gravlok::testing
