// options.dat: one 6-byte record of three 16-bit words; the third is
// TurnsPerDay, the first two are not read by the game.
#pragma once

#include <cstdint>
#include <vector>

namespace gravlok {

constexpr int kOptionsRecordSize = 6;

struct GameOptions {
  int16_t Word0 = 0;
  int16_t Word1 = 0;
  int16_t TurnsPerDay = 0;
  bool operator==(const GameOptions&) const = default;
};

std::vector<uint8_t> EncodeOptions(const GameOptions& o);
GameOptions DecodeOptions(const std::vector<uint8_t>& bytes);

}  // namespace gravlok
