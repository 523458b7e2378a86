// Fleet counts are capped at 32000; buying and leaving forces both add
// through this one rule.
#pragma once

#include <cstdint>

namespace gravlok {

constexpr int16_t kFleetLimit = 32000;

// Adds amount to count when it fits below the limit and returns 0;
// otherwise fills count up to the limit and returns what did not fit.
int AddCapped(int16_t& count, int amount);

}  // namespace gravlok
