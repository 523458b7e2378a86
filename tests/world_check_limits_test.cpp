// The check at the edges of what the game allows: a count of exactly 32000
// and a gang in the last city are sound, one past either is a fault. A
// check off by one there would stop or mend sound worlds, or pass damaged
// ones.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/world_check.h"
#include "support/rig.h"
#include "support/small_world.h"

namespace gravlok {
namespace {

using testing::Opened;
using testing::SmallWorld;
using testing::TempDir;

std::vector<Finding> CheckOf(const SmallWorld& world) {
  TempDir dir;
  world.WriteTo(dir);
  Opened o(dir);
  return CheckWorld(o.Files());
}

std::string Lines(const std::vector<Finding>& findings) {
  std::string s;
  for (const Finding& f : findings) s += FindingLine(f) + "\n";
  return s;
}

// Bob (player 1) carries the most of everything, Ann (0) defends city 5
// with the most of everything, the Rangers stand in city 1600.
SmallWorld AtTheLimits() {
  SmallWorld w;
  PlayerRecord& bob = w.players[1];
  bob.Henchmen = bob.Motorcycles = bob.Cars = bob.EighteenWheelers = bob.TurnsLeft = 32000;
  PlayerRecord& ann = w.players[0];
  ann.DeployedHenchmen = ann.DeployedMotorcycles = ann.DeployedCars = 32000;
  w.City(5).DefenseHenchmen = w.City(5).DefenseMotorcycles = w.City(5).DefenseCars = 32000;
  w.gangs[0].City = 1600;
  return w;
}

TEST(WorldCheckLimits, TheMostOfEverythingIsSound) {
  EXPECT_EQ(Lines(CheckOf(AtTheLimits())), "");
  SmallWorld first = AtTheLimits();
  first.gangs[0].City = 1;
  EXPECT_EQ(Lines(CheckOf(first)), "");
}

TEST(WorldCheckLimits, OnePastIsAFault) {
  struct Case {
    const char* what;
    std::function<void(SmallWorld&)> past;
    WorldRule rule;
    std::string file;
    int32_t record;
  } cases[] = {
      {"Henchmen", [](SmallWorld& w) { w.players[1].Henchmen = 32001; }, WorldRule::kCountRange, "player.dat", 1},
      {"Motorcycles", [](SmallWorld& w) { w.players[1].Motorcycles = 32001; }, WorldRule::kCountRange, "player.dat", 1},
      {"Cars", [](SmallWorld& w) { w.players[1].Cars = 32001; }, WorldRule::kCountRange, "player.dat", 1},
      {"EighteenWheelers", [](SmallWorld& w) { w.players[1].EighteenWheelers = 32001; }, WorldRule::kCountRange,
       "player.dat", 1},
      {"TurnsLeft", [](SmallWorld& w) { w.players[1].TurnsLeft = 32001; }, WorldRule::kCountRange, "player.dat", 1},
      {"a defence force",
       [](SmallWorld& w) {
         w.City(5).DefenseCars = 32001;
         w.players[0].DeployedCars = 32001;
       },
       WorldRule::kCountRange, "map.dat", 4},
      {"a gang past the last city", [](SmallWorld& w) { w.gangs[0].City = 1601; }, WorldRule::kGangCity, "npc.dat", 0},
      {"a gang before the first", [](SmallWorld& w) { w.gangs[0].City = 0; }, WorldRule::kGangCity, "npc.dat", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallWorld w = AtTheLimits();
    c.past(w);
    std::vector<Finding> found = CheckOf(w);
    ASSERT_FALSE(found.empty());
    bool named = false;
    for (const Finding& f : found) {
      EXPECT_EQ(f.kind, FindingKind::kFault) << Lines(found);
      named = named || (f.rule == c.rule && f.file == c.file && f.record == c.record);
    }
    EXPECT_TRUE(named) << Lines(found);
  }
}

}  // namespace
}  // namespace gravlok
