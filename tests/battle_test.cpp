#include <gtest/gtest.h>

#include <array>
#include <string>

#include "game/battle.h"
#include "support/fakes.h"

namespace gravlok {
namespace {

using testing::ScriptedRandom;

// The draws of one exchange whose defending type comes from a single draw(4).
void Exchange(ScriptedRandom& random, int type, int roll) {
  random.Expect(17, 1);
  random.Expect(4, type);
  random.Expect(100, roll);
}
// The draws of one exchange that keeps the previous exchange's type.
void Repeat(ScriptedRandom& random, int roll) {
  random.Expect(17, 0);
  random.Expect(100, roll);
}

struct Side {
  int16_t h = 0, m = 0, c = 0, w = 0;
  bool operator==(const Side&) const = default;
};

void PrintTo(const Side& s, std::ostream* os) { *os << s.h << "/" << s.m << "/" << s.c << "/" << s.w; }

// Runs a battle and returns the defending side; attackers updated in place.
Side Battle(ScriptedRandom& random, Side d, int16_t& attackers, int16_t type, char mode) {
  ResolveBattle(random, d.h, d.m, d.c, d.w, attackers, type, mode);
  return d;
}

TEST(ResolveExchange, BandEdgesOfAllTwelveRows) {
  // Attacker band and defender band of each pairing; every other roll
  // (always 0 to 9) changes nothing.
  struct Row {
    int16_t attackType;
    int defendingType;
    int attackerLow, attackerHigh, defenderLow, defenderHigh;
  };
  const Row rows[] = {
      {1, kHenchmenType, 10, 54, 55, 99},         {1, kMotorcyclesType, 10, 79, 80, 99},
      {1, kCarsType, 10, 90, 91, 99},             {1, kEighteenWheelersType, 85, 98, 99, 99},
      {2, kHenchmenType, 80, 99, 10, 79},         {2, kMotorcyclesType, 55, 99, 10, 54},
      {2, kCarsType, 10, 72, 73, 99},             {2, kEighteenWheelersType, 86, 96, 97, 99},
      {3, kHenchmenType, 91, 99, 10, 90},         {3, kMotorcyclesType, 73, 99, 10, 72},
      {3, kCarsType, 10, 54, 55, 99},             {3, kEighteenWheelersType, 86, 94, 95, 99},
  };
  for (const Row& row : rows) {
    const int edges[] = {0,
                         9,
                         10,
                         row.attackerLow - 1,
                         row.attackerLow,
                         row.attackerHigh,
                         row.attackerHigh + 1,
                         row.defenderLow - 1,
                         row.defenderLow,
                         row.defenderHigh,
                         row.defenderHigh + 1,
                         99};
    for (int roll : edges) {
      if (roll < 0 || roll > 99) continue;
      ScriptedRandom random;
      Exchange(random, row.defendingType, roll);
      int16_t defending[kDefendingTypes] = {5, 5, 5, 5};
      int16_t attackers = 5;
      int previous = kNoPreviousType;
      int size = ResolveExchange(random, defending, attackers, row.attackType, previous);
      bool attackerLoses = roll >= row.attackerLow && roll <= row.attackerHigh;
      bool defenderLoses = roll >= row.defenderLow && roll <= row.defenderHigh;
      std::string where = "attack type " + std::to_string(row.attackType) + " against type " +
                          std::to_string(row.defendingType) + ", roll " + std::to_string(roll);
      EXPECT_EQ(size, 1) << where;
      EXPECT_EQ(previous, row.defendingType) << where;
      EXPECT_EQ(attackers, attackerLoses ? 4 : 5) << where;
      for (int t = 0; t < kDefendingTypes; ++t)
        EXPECT_EQ(defending[t], (t == row.defendingType && defenderLoses) ? 4 : 5) << where << ", count " << t;
      EXPECT_TRUE(random.Done()) << where;
    }
  }
}

TEST(ResolveExchange, SizeIsTwentyFiveOnlyWhenBothCountsAreAbove600) {
  struct Case {
    int16_t attackers, defenders;
    int roll;  // cars against cars: 10-54 the attackers lose, 55-99 the defenders
    int size;
    int16_t attackersAfter, defendersAfter;
  };
  const Case cases[] = {
      {601, 601, 60, 25, 601, 576}, {601, 601, 10, 25, 576, 601}, {601, 601, 5, 25, 601, 601},
      {600, 700, 10, 1, 599, 700},  {700, 600, 60, 1, 700, 599},  {601, 600, 60, 1, 601, 599},
      {32000, 32000, 60, 25, 32000, 31975},
  };
  for (const Case& c : cases) {
    ScriptedRandom random;
    Exchange(random, kCarsType, c.roll);
    int16_t defending[kDefendingTypes] = {0, 0, c.defenders, 0};
    int16_t attackers = c.attackers;
    int previous = kNoPreviousType;
    std::string where = std::to_string(c.attackers) + " against " + std::to_string(c.defenders) + ", roll " +
                        std::to_string(c.roll);
    EXPECT_EQ(ResolveExchange(random, defending, attackers, 3, previous), c.size) << where;
    EXPECT_EQ(attackers, c.attackersAfter) << where;
    EXPECT_EQ(defending[kCarsType], c.defendersAfter) << where;
  }
}

TEST(ResolveExchange, ChoiceOfTheDefendingType) {
  {
    // The last of k draws counts; an empty type makes the whole choice again;
    // k = 0 with no exchange before it also chooses again.
    ScriptedRandom random;
    random.Expect(17, 0);
    random.Expect(17, 3);
    random.Expect(4, 1);
    random.Expect(4, 2);
    random.Expect(4, 0);  // henchmen: none left
    random.Expect(17, 2);
    random.Expect(4, 0);
    random.Expect(4, 3);
    random.Expect(100, 99);
    int16_t defending[kDefendingTypes] = {0, 5, 5, 5};
    int16_t attackers = 5;
    int previous = kNoPreviousType;
    ResolveExchange(random, defending, attackers, 1, previous);
    EXPECT_EQ(previous, kEighteenWheelersType);
    EXPECT_EQ(defending[kEighteenWheelersType], 4);
    EXPECT_TRUE(random.Done());
  }
  {
    // k = 0 keeps the previous exchange's type without a draw(4) ...
    ScriptedRandom random;
    Repeat(random, 60);
    int16_t defending[kDefendingTypes] = {5, 5, 5, 5};
    int16_t attackers = 5;
    int previous = kCarsType;
    ResolveExchange(random, defending, attackers, 3, previous);
    EXPECT_EQ(defending[kCarsType], 4);
    EXPECT_TRUE(random.Done());
  }
  {
    // ... unless that type has nothing left, when the choice is made again.
    ScriptedRandom random;
    random.Expect(17, 0);
    Exchange(random, kMotorcyclesType, 85);
    int16_t defending[kDefendingTypes] = {0, 5, 0, 0};
    int16_t attackers = 5;
    int previous = kCarsType;
    ResolveExchange(random, defending, attackers, 1, previous);
    EXPECT_EQ(previous, kMotorcyclesType);
    EXPECT_EQ(defending[kMotorcyclesType], 4);
    EXPECT_TRUE(random.Done());
  }
}

TEST(ResolveBattle, NothingHappensWithoutAttackersOrDefenders) {
  for (char mode : {'C', 'K'}) {
    ScriptedRandom random;  // any draw would throw
    int16_t attackers = 10;
    EXPECT_EQ(Battle(random, Side{}, attackers, 1, mode), Side{});
    EXPECT_EQ(attackers, 10);
    attackers = 0;
    EXPECT_EQ(Battle(random, Side{3, 4, 5, 6}, attackers, 2, mode), (Side{3, 4, 5, 6}));
    EXPECT_EQ(attackers, 0);
  }
}

TEST(ResolveBattle, ConservativeFightsOneBoutOfAsManyExchangesAsAttackers) {
  {
    ScriptedRandom random;
    Exchange(random, kHenchmenType, 0);
    for (int i = 1; i < 20; ++i) Repeat(random, 9);
    int16_t attackers = 20;
    EXPECT_EQ(Battle(random, Side{50}, attackers, 1, 'C'), Side{50});
    EXPECT_EQ(attackers, 20);
    EXPECT_TRUE(random.Done()) << random.Left() << " draws left";
  }
  {
    // The quota stays what it was at the start of the bout while attackers fall.
    ScriptedRandom random;
    Exchange(random, kHenchmenType, 10);
    Repeat(random, 54);
    Repeat(random, 55);
    int16_t attackers = 3;
    EXPECT_EQ(Battle(random, Side{50}, attackers, 1, 'C'), Side{49});
    EXPECT_EQ(attackers, 1);
    EXPECT_TRUE(random.Done());
  }
  {
    // The bout ends early once every attacker has fallen.
    ScriptedRandom random;
    Exchange(random, kHenchmenType, 10);
    Repeat(random, 10);
    int16_t attackers = 2;
    EXPECT_EQ(Battle(random, Side{50}, attackers, 1, 'C'), Side{50});
    EXPECT_EQ(attackers, 0);
    EXPECT_TRUE(random.Done());
  }
}

TEST(ResolveBattle, KamikazeFightsBoutsUntilOneSideIsExhausted) {
  {
    ScriptedRandom random;
    Exchange(random, kHenchmenType, 5);
    Repeat(random, 5);  // first bout: quota 2 spent, nobody hurt
    Repeat(random, 99);
    int16_t attackers = 2;
    EXPECT_EQ(Battle(random, Side{1}, attackers, 1, 'K'), Side{});
    EXPECT_EQ(attackers, 2);
    EXPECT_TRUE(random.Done());
  }
  {
    ScriptedRandom random;
    Exchange(random, kHenchmenType, 10);
    Repeat(random, 5);  // first bout ends with one attacker left
    Repeat(random, 10);
    int16_t attackers = 2;
    EXPECT_EQ(Battle(random, Side{5}, attackers, 1, 'x'), Side{5}) << "any letter but C fights on";
    EXPECT_EQ(attackers, 0);
    EXPECT_TRUE(random.Done());
  }
}

TEST(ResolveBattle, ExchangesOf25PassTheQuotaAndEndTheBout) {
  // Quota 610: 24 exchanges of 25 reach 600, the 25th goes to 625 and ends it.
  ScriptedRandom random;
  Exchange(random, kHenchmenType, 5);
  for (int i = 1; i < 25; ++i) Repeat(random, 5);
  int16_t attackers = 610;
  EXPECT_EQ(Battle(random, Side{5000}, attackers, 1, 'C'), Side{5000});
  EXPECT_TRUE(random.Done()) << random.Left() << " draws left";
}

TEST(ResolveBattle, SwitchesFromExchangesOf25ToExchangesOf1) {
  // 601 cars against 601 cars: the first exchange takes 25 defenders; from
  // then on the defenders stand at 600 or below and every exchange is of 1,
  // so the quota of 601 takes 1 + 576 more exchanges.
  ScriptedRandom random;
  Exchange(random, kCarsType, 60);
  Repeat(random, 10);
  for (int i = 0; i < 575; ++i) Repeat(random, 5);
  int16_t attackers = 601;
  EXPECT_EQ(Battle(random, Side{0, 0, 601, 0}, attackers, 3, 'C'), (Side{0, 0, 576, 0}));
  EXPECT_EQ(attackers, 600);
  EXPECT_TRUE(random.Done()) << random.Left() << " draws left";
}

TEST(ResolveBattle, RepeatsThePreviousDefendingType) {
  ScriptedRandom random;
  random.Expect(17, 2);
  random.Expect(4, 3);
  random.Expect(4, 1);  // motorcycles, the last of two draws
  random.Expect(100, 5);
  Repeat(random, 80);  // motorcycles again, without a draw(4)
  int16_t attackers = 2;
  EXPECT_EQ(Battle(random, Side{5, 5, 5, 0}, attackers, 1, 'C'), (Side{5, 4, 5, 0}));
  EXPECT_TRUE(random.Done());
}

TEST(ResolveBattle, OnlyEighteenWheelersDefending) {
  // Every exchange is against the wheelers, whatever the draws say first;
  // 85 of 100 rolls of henchmen against them change nothing.
  ScriptedRandom random;
  random.Expect(17, 2);
  random.Expect(4, 0);
  random.Expect(4, 3);
  random.Expect(100, 84);
  random.Expect(17, 1);
  random.Expect(4, 2);  // cars: none, so the choice is made again
  random.Expect(17, 1);
  random.Expect(4, 3);
  random.Expect(100, 85);
  Repeat(random, 99);
  int16_t attackers = 3;
  EXPECT_EQ(Battle(random, Side{0, 0, 0, 3}, attackers, 1, 'C'), (Side{0, 0, 0, 2}));
  EXPECT_EQ(attackers, 2);
  EXPECT_TRUE(random.Done());
}

}  // namespace
}  // namespace gravlok
