#include "platform/random.h"

namespace gravlok {

void FixedRandom::Seed(uint32_t seed) {
  uint64_t z = seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  state_ = z ^ (z >> 31);
  if (state_ == 0) state_ = 0x2545F4914F6CDD1Dull;
}

int FixedRandom::Draw(int n) {
  if (n <= 1) return 0;
  // xorshift64*
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  uint64_t r = state_ * 0x2545F4914F6CDD1Dull;
  // Multiply-shift keeps the result uniform enough for n far below 2^32.
  return static_cast<int>(((r >> 32) * static_cast<uint64_t>(n)) >> 32);
}

}  // namespace gravlok
