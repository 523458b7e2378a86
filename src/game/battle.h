// The one battle rule of the game: one attacking count of a single unit
// type against up to four defending counts. Counts and draws only; callers
// keep the counts from before and report and book the differences.
#pragma once

#include <cstdint>

#include "platform/random.h"

namespace gravlok {

// Defending types, in battle order.
enum BattleType : int { kHenchmenType = 0, kMotorcyclesType = 1, kCarsType = 2, kEighteenWheelersType = 3 };
constexpr int kDefendingTypes = 4;
// No defending type chosen yet in this battle.
constexpr int kNoPreviousType = -1;

// Attack types: 1 henchmen, 2 motorcycles, 3 cars. Mode 'C' fights one bout;
// any other letter fights bout after bout until one side is exhausted.
void ResolveBattle(Random& random, int16_t& henchmen, int16_t& motorcycles, int16_t& cars,
                   int16_t& eighteenWheelers, int16_t& attackers, int16_t attackType, char mode);

// One exchange: chooses the defending type (previousType is the one chosen
// at the exchange before, updated here), rolls, and takes one exchange size
// off the loser. Returns the exchange size. At least one defending count
// must be above 0.
int ResolveExchange(Random& random, int16_t (&defending)[kDefendingTypes], int16_t& attackers, int16_t attackType,
                    int& previousType);

}  // namespace gravlok
