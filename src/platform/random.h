// draw(n): a uniform integer from 0 to n - 1. Our own small generator, so a
// seed replays the same game with every standard library.
#pragma once

#include <cstdint>

namespace gravlok {

class Random {
 public:
  virtual ~Random() = default;
  virtual void Seed(uint32_t seed) = 0;
  // 0 to n - 1; 0 when n is 1 or less.
  virtual int Draw(int n) = 0;
};

// xorshift-style generator with a splitmix seed scrambler.
class FixedRandom : public Random {
 public:
  explicit FixedRandom(uint32_t seed = 1) { Seed(seed); }
  void Seed(uint32_t seed) override;
  int Draw(int n) override;

 private:
  uint64_t state_ = 0;
};

}  // namespace gravlok
