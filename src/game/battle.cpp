#include "game/battle.h"

namespace gravlok {

namespace {

// Exchanges are fought 25 at a time while both counts are above this.
constexpr int16_t kMassThreshold = 600;
constexpr int16_t kMassExchange = 25;

// A pair of inclusive bands over the roll: the first participant loses on
// the first band, the second participant on the second band.
struct ExchangeRule {
  int firstLow, firstHigh, secondLow, secondHigh;
};

constexpr ExchangeRule kEven{10, 54, 55, 99};
constexpr ExchangeRule kHenchmenMotorcycles{10, 79, 80, 99};
constexpr ExchangeRule kHenchmenCars{10, 90, 91, 99};
constexpr ExchangeRule kMotorcyclesCars{73, 99, 10, 72};
constexpr ExchangeRule kHenchmenEighteenWheelers{85, 98, 99, 99};
constexpr ExchangeRule kMotorcyclesEighteenWheelers{86, 96, 97, 99};
constexpr ExchangeRule kCarsEighteenWheelers{86, 94, 95, 99};

struct TableRow {
  const ExchangeRule* rule;
  bool attackerFirst;  // else the defender is the rule's first participant
};

// Indexed by attack type - 1, then defending type.
constexpr TableRow kExchangeTable[3][kDefendingTypes] = {
    {{&kEven, true}, {&kHenchmenMotorcycles, true}, {&kHenchmenCars, true}, {&kHenchmenEighteenWheelers, true}},
    {{&kHenchmenMotorcycles, false}, {&kEven, false}, {&kMotorcyclesCars, false},
     {&kMotorcyclesEighteenWheelers, true}},
    {{&kHenchmenCars, false}, {&kMotorcyclesCars, true}, {&kEven, true}, {&kCarsEighteenWheelers, true}},
};

bool AnyLeft(const int16_t (&defending)[kDefendingTypes]) {
  for (int16_t count : defending)
    if (count > 0) return true;
  return false;
}

int ChooseDefendingType(Random& random, const int16_t (&defending)[kDefendingTypes], int previousType) {
  for (;;) {
    int type = previousType;
    int k = random.Draw(17);
    for (int i = 0; i < k; ++i) type = random.Draw(kDefendingTypes);
    if (type != kNoPreviousType && defending[type] > 0) return type;
  }
}

void Bout(Random& random, int16_t (&defending)[kDefendingTypes], int16_t& attackers, int16_t attackType,
          int& previousType) {
  // The quota is the attacking count at the start; it does not shrink as
  // attackers fall.
  int quota = attackers;
  int tally = 0;
  while (AnyLeft(defending) && attackers > 0) {
    tally += ResolveExchange(random, defending, attackers, attackType, previousType);
    if (tally >= quota) return;
  }
}

}  // namespace

int ResolveExchange(Random& random, int16_t (&defending)[kDefendingTypes], int16_t& attackers, int16_t attackType,
                    int& previousType) {
  int type = ChooseDefendingType(random, defending, previousType);
  previousType = type;
  int16_t& defender = defending[type];
  int16_t size = (attackers > kMassThreshold && defender > kMassThreshold) ? kMassExchange : 1;
  int r = random.Draw(100);
  const TableRow& row = kExchangeTable[attackType - 1][type];
  int16_t& first = row.attackerFirst ? attackers : defender;
  int16_t& second = row.attackerFirst ? defender : attackers;
  const ExchangeRule& rule = *row.rule;
  if (r >= rule.firstLow && r <= rule.firstHigh) {
    first = static_cast<int16_t>(first - size);
  } else if (r >= rule.secondLow && r <= rule.secondHigh) {
    second = static_cast<int16_t>(second - size);
  }
  return size;
}

void ResolveBattle(Random& random, int16_t& henchmen, int16_t& motorcycles, int16_t& cars,
                   int16_t& eighteenWheelers, int16_t& attackers, int16_t attackType, char mode) {
  if (attackType < 1 || attackType > 3) return;
  int16_t defending[kDefendingTypes] = {henchmen, motorcycles, cars, eighteenWheelers};
  int previousType = kNoPreviousType;
  do {
    Bout(random, defending, attackers, attackType, previousType);
  } while (AnyLeft(defending) && attackers > 0 && mode != 'C');
  henchmen = defending[kHenchmenType];
  motorcycles = defending[kMotorcyclesType];
  cars = defending[kCarsType];
  eighteenWheelers = defending[kEighteenWheelersType];
}

}  // namespace gravlok
