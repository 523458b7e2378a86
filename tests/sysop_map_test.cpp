#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sysop/map_maker.h"

namespace gravlok {
namespace {

// City n -> n + 1, the last back to 1: the smallest strongly connected map.
CityMap RingMap() {
  CityMap map(kCityCount);
  for (int i = 0; i < kCityCount; ++i) {
    map[i].CityNo = static_cast<int16_t>(i + 1);
    map[i].RoadA = static_cast<int16_t>(i + 1 == kCityCount ? 1 : i + 2);
  }
  return map;
}

// Cities 1..800 and 801..1600 each joined only among themselves.
CityMap TwoIslands(bool fullSlots) {
  CityMap map(kCityCount);
  const int half = kCityCount / 2;
  for (int i = 0; i < kCityCount; ++i) {
    int base = i < half ? 0 : half;
    int k = i - base;
    map[i].CityNo = static_cast<int16_t>(i + 1);
    int16_t* slots[4] = {&map[i].RoadA, &map[i].RoadB, &map[i].RoadC, &map[i].RoadD};
    for (int s = 0; s < (fullSlots ? 4 : 1); ++s) *slots[s] = static_cast<int16_t>(base + (k + s + 1) % half + 1);
  }
  return map;
}

TEST(SysopMap, MadeMapsArePlayableForEverySeed) {
  for (uint32_t seed : {0u, 1u, 2u, 12345u, 4294967295u}) {
    SCOPED_TRACE(seed);
    FixedRandom rng(seed);
    CityMap map = MakeMap(rng);
    EXPECT_EQ(CheckFreshMap(map), "");
    int counts[5] = {};
    int roads = 0, local = 0, longRoads = 0;
    for (const CityRecord& c : map) {
      EXPECT_EQ(c.Spare, 0);
      std::vector<int16_t> r = RoadsOf(c);
      ++counts[r.size()];
      for (int16_t to : r) {
        ++roads;
        int d = GridDistance(c.CityNo, to);
        if (d <= kLocalRoadDistance) ++local;
        if (d >= kLongRoadMinDistance) ++longRoads;
      }
    }
    // Some dead-end-like cities with one road, some crossroads with four.
    for (int n = 1; n <= 4; ++n) EXPECT_GT(counts[n], 0) << n << " roads";
    EXPECT_GE(local * 100, roads * 95) << "roads should mostly be short";
    EXPECT_GE(longRoads, kLongRoadCount / 2) << "a few highways";
    EXPECT_LE(longRoads, 2 * kLongRoadCount);
  }
}

TEST(SysopMap, SameSeedSameMapOtherSeedOtherMap) {
  FixedRandom a(99), b(99), c(100);
  CityMap ma = MakeMap(a);
  EXPECT_EQ(ma, MakeMap(b));
  EXPECT_NE(ma, MakeMap(c));
}

TEST(SysopMap, GridDistanceIsRowsPlusColumns) {
  EXPECT_EQ(GridDistance(1, 1), 0);
  EXPECT_EQ(GridDistance(1, 2), 1);
  EXPECT_EQ(GridDistance(1, 41), 1);
  EXPECT_EQ(GridDistance(40, 41), 40);  // end of row 0 to start of row 1
  EXPECT_EQ(GridDistance(1, 1600), 78);
  EXPECT_EQ(GridDistance(1600, 1), 78);
}

TEST(SysopMap, CheckRoadsFindsEachFault) {
  FixedRandom rng(5);
  const CityMap good = MakeMap(rng);
  ASSERT_EQ(CheckFreshMap(good), "");
  struct Case {
    const char* name;
    std::function<void(CityMap&)> damage;
    const char* expected;
  };
  const Case cases[] = {
      {"road to itself", [](CityMap& m) { m[9].RoadA = 10; }, "city 10: road A leads to itself"},
      {"road to city 0", [](CityMap& m) { m[0].RoadA = 0; }, "leads to 0"},
      {"road past the map", [](CityMap& m) { m[1599].RoadA = 1601; }, "leads to 1601"},
      {"road twice", [](CityMap& m) { m[20].RoadB = m[20].RoadA; }, "city 21: road B repeats"},
      {"gap before a road", [](CityMap& m) { m[30].RoadA = -1; m[30].RoadB = 2; }, "city 31: road B follows an empty slot"},
      {"no roads", [](CityMap& m) { m[40].RoadA = m[40].RoadB = m[40].RoadC = m[40].RoadD = -1; }, "city 41: no roads"},
      {"wrong CityNo", [](CityMap& m) { m[7].CityNo = 9; }, "city 8: CityNo is 9"},
      {"short map", [](CityMap& m) { m.pop_back(); }, "1599 cities"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CityMap m = good;
    c.damage(m);
    std::string fault = CheckRoads(m);
    EXPECT_NE(fault.find(c.expected), std::string::npos) << fault;
  }
}

TEST(SysopMap, CheckFreshMapWantsAnEmptyWorld) {
  FixedRandom rng(6);
  const CityMap good = MakeMap(rng);
  const std::pair<std::function<void(CityMap&)>, const char*> cases[] = {
      {[](CityMap& m) { m[3].OccupantHead = 1; }, "city 4: OccupantHead is 1"},
      {[](CityMap& m) { m[4].DefenseMotorcycles = 2; }, "city 5: has a defence force"},
      {[](CityMap& m) { m[5].Defender = 0; }, "city 6: Defender is 0"},
  };
  for (const auto& [damage, expected] : cases) {
    CityMap m = good;
    damage(m);
    EXPECT_EQ(CheckRoads(m), "") << "roads are still fine";
    EXPECT_EQ(CheckFreshMap(m), expected);
  }
}

TEST(SysopMap, StrongConnectivityNeedsWaysBothThere) {
  CityMap ring = RingMap();
  EXPECT_TRUE(RoadsStronglyConnected(ring));
  CityMap broken = ring;
  broken[kCityCount - 1].RoadA = kCityCount - 1;  // 1600 no longer leads back to 1
  EXPECT_FALSE(RoadsStronglyConnected(broken));
  EXPECT_NE(CheckRoads(broken), "");
  // Everything reachable from city 1, but only city 1 can get back.
  CityMap star(kCityCount);
  for (int i = 0; i < kCityCount; ++i) star[i].CityNo = static_cast<int16_t>(i + 1);
  star[0].RoadA = 2;
  for (int i = 1; i < kCityCount; ++i) star[i].RoadA = static_cast<int16_t>(i + 1 == kCityCount ? 1 : i + 2);
  EXPECT_TRUE(RoadsStronglyConnected(star));
  star[799].RoadA = 1;  // 800 -> 1 cuts 801..1600 off from city 1
  EXPECT_FALSE(RoadsStronglyConnected(star));
  EXPECT_FALSE(RoadsStronglyConnected(CityMap{}));
}

TEST(SysopMap, RepairConnectsBrokenMaps) {
  CityMap empty(kCityCount);
  for (int i = 0; i < kCityCount; ++i) empty[i].CityNo = static_cast<int16_t>(i + 1);
  struct Case {
    const char* name;
    CityMap map;
  };
  Case cases[] = {{"no roads at all", empty}, {"two islands", TwoIslands(false)}, {"two full islands", TwoIslands(true)}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedRandom rng(1);
    ASSERT_FALSE(RoadsStronglyConnected(c.map));
    CityMap before = c.map;
    EXPECT_GT(RepairRoads(c.map, rng), 0);
    EXPECT_EQ(CheckRoads(c.map), "");
    // New roads join grid neighbours, or replace a road where no slot is free.
    for (size_t i = 0; i < c.map.size(); ++i) {
      std::vector<int16_t> was = RoadsOf(before[i]);
      for (int16_t to : RoadsOf(c.map[i])) {
        bool kept = std::find(was.begin(), was.end(), to) != was.end();
        EXPECT_TRUE(kept || GridDistance(static_cast<int>(i) + 1, to) == 1) << "city " << i + 1 << " -> " << to;
      }
    }
  }
}

TEST(SysopMap, RepairDropsBadRoadsAndKeepsAGoodMap) {
  FixedRandom make(8);
  const CityMap good = MakeMap(make);
  CityMap same = good;
  FixedRandom rng(2);
  EXPECT_EQ(RepairRoads(same, rng), 0);
  EXPECT_EQ(same, good);

  CityMap ring = RingMap();
  ring[0].RoadB = 1;     // to itself
  ring[1].RoadB = 3;     // twice
  ring[2].RoadB = 9999;  // nowhere
  EXPECT_EQ(RepairRoads(ring, rng), 0) << "the ring is connected once the bad roads are gone";
  EXPECT_EQ(ring, RingMap());
}

}  // namespace
}  // namespace gravlok
