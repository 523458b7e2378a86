#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/courier_file.h"
#include "files/map_file.h"
#include "files/missions_store.h"
#include "game/casualties.h"
#include "support/combat_support.h"

namespace gravlok {
namespace {

using testing::DeployedTotalsMatchMap;
using testing::MakePlayer;
using testing::MessagesOnDisk;
using testing::PostedMessage;

class CasualtiesTest : public testing::GameFilesTest {
 protected:
  CasualtiesTest() { OpenFiles(); }
  CityRecord Defended(int16_t city, int16_t defender, int16_t h, int16_t m, int16_t c) {
    CityRecord r = ReadCity(*g.MapFile, city);
    r.Defender = defender;
    r.DefenseHenchmen = h;
    r.DefenseMotorcycles = m;
    r.DefenseCars = c;
    WriteCity(*g.MapFile, r);
    return r;
  }
  static CourierRecord Mission(int16_t level, int16_t distance) {
    CourierRecord m;
    m.Level = level;
    m.Distance = distance;
    m.Destination = 77;
    m.TurnsRemaining = 9;
    m.TurnsAllowed = 9;
    return m;
  }
};

TEST_F(CasualtiesTest, CollectBounty) {
  struct Case {
    int32_t money, taken;
    int16_t h, m, c, w;
    int32_t moneyAfter;
    std::string shown;
  };
  const std::string excess = "Bounty collected exceeds your carrying capacity.  Excess lost.\n";
  const Case cases[] = {
      {500, 0, 0, 0, 0, 0, 500, ""},
      {0, 503, 10, 0, 0, 0, 120, "You collected $120 bounty\n"},
      {0, 0, 1, 1, 1, 1, 194, "You collected $194 bounty\n"},
      {0, 4, 0, 0, 0, 0, 0, ""},
      {999990, 0, 0, 0, 1, 0, 1000000, excess + "You collected $10 bounty\n"},
      {1000000, 0, 25, 0, 0, 0, 1000000, excess},
      {0, 0, 32000, 32000, 32000, 32000, 1000000, excess + "You collected $1000000 bounty\n"},
      // A damaged record's Money far below zero still leaves room.
      {INT32_MIN, 0, 1, 0, 0, 0, INT32_MIN + 2, "You collected $2 bounty\n"},
  };
  for (const Case& c : cases) {
    rig.console.transcript.clear();
    g.CurrentPlayer.Money = c.money;
    CollectBounty(g, c.taken, c.h, c.m, c.c, c.w);
    EXPECT_EQ(g.CurrentPlayer.Money, c.moneyAfter) << "money " << c.money << ", taken " << c.taken;
    EXPECT_EQ(Out(), c.shown) << "money " << c.money << ", taken " << c.taken;
  }
}

TEST_F(CasualtiesTest, ReleaseCitiesClearsHisCitiesUntilHisTotalsAreSpent) {
  PlayerRecord victim = MakePlayer(3, "Victim", 10, 1);
  victim.DeployedHenchmen = 7;
  victim.DeployedMotorcycles = 2;
  victim.DeployedCars = 1;
  Defended(4, 3, 5, 0, 1);
  Defended(9, 5, 6, 6, 6);  // someone else's
  Defended(1600, 3, 2, 2, 0);
  victim.City = 1;
  ReleaseCities(g, victim);
  EXPECT_EQ(victim.DeployedHenchmen, 0);
  EXPECT_EQ(victim.DeployedMotorcycles, 0);
  EXPECT_EQ(victim.DeployedCars, 0);
  for (int city : {4, 1600}) {
    CityRecord r = rig.CityOnDisk(city);
    EXPECT_EQ(r.Defender, -1) << city;
    EXPECT_EQ(r.DefenseHenchmen + r.DefenseMotorcycles + r.DefenseCars, 0) << city;
  }
  EXPECT_EQ(rig.CityOnDisk(9).Defender, 5);

  // Once his totals are spent the walk stops: a later city naming him is
  // not reached. The first city is always examined.
  PlayerRecord spent = MakePlayer(4, "Spent", 10, 1);
  spent.DeployedCars = 3;
  Defended(1, 4, 0, 0, 0);
  Defended(2, 4, 0, 0, 3);
  Defended(3, 4, 1, 0, 0);
  ReleaseCities(g, spent);
  EXPECT_EQ(rig.CityOnDisk(1).Defender, -1);
  EXPECT_EQ(rig.CityOnDisk(2).Defender, -1);
  EXPECT_EQ(rig.CityOnDisk(3).Defender, 4);
  EXPECT_EQ(spent.DeployedCars, 0);

  // A record whose CityNo is damaged is cleared where it lies; the record
  // its CityNo names is left alone.
  PlayerRecord owner = MakePlayer(6, "Owner", 10, 1);
  owner.DeployedHenchmen = 2;
  CityRecord damaged = Defended(20, 6, 2, 0, 0);
  damaged.CityNo = 21;
  g.MapFile->Write(19, EncodeCity(damaged));
  CityRecord next = rig.CityOnDisk(21);
  ReleaseCities(g, owner);
  CityRecord cleared = rig.CityOnDisk(20);
  EXPECT_EQ(cleared.Defender, -1);
  EXPECT_EQ(cleared.DefenseHenchmen, 0);
  EXPECT_EQ(cleared.CityNo, 21) << "kept as read";
  EXPECT_EQ(rig.CityOnDisk(21), next);
  EXPECT_EQ(owner.DeployedHenchmen, 0);
}

TEST_F(CasualtiesTest, DestroyedWheelersLoseMissionsOfAnAbsentVictim) {
  // Missions M1 (value 300), M2 (value -100), M3 (value 50), loaded in that order.
  MissionList list = {Mission(2, 10), Mission(-5, 1), Mission(1, 1)};
  PlayerRecord victim = MakePlayer(1, "Victim", 40, 8);
  victim.FirstMission = SaveCarriedMissions(*g.CourierFile, list);
  victim.MissionCount = 3;
  victim.Money = 120;
  victim.EighteenWheelers = 2;  // of 4
  WritePlayer(*g.PlayerFile, victim);

  rig.random.Expect(4, 0);  // both lost wheelers carried a mission
  rig.random.Expect(4, 2);
  rig.random.Expect(3, 0);  // M1: $100, the rest reversed to M3, M2
  rig.random.Expect(2, 1);  // M2: $33, of which only $20 are left
  DestroyCarriedMissions(g, 4, 0, victim);
  EXPECT_TRUE(rig.random.Done());

  EXPECT_EQ(victim.Money, 0);
  EXPECT_EQ(victim.MissionCount, 1);
  EXPECT_EQ(victim.Alignment, 40 - 2 + 5);
  EXPECT_EQ(rig.PlayerOnDisk(1), victim);
  EXPECT_EQ(LoadCarriedMissions(*g.CourierFile, victim.FirstMission), MissionList{Mission(1, 1)});
  EXPECT_EQ(MessagesOnDisk(rig), (std::vector<PostedMessage>{
                                     {1, 0, "   You lose $100 from destroyed courrier missions"},
                                     {1, 0, "   You lose $20 from destroyed courrier missions"},
                                 }));
  EXPECT_EQ(Out(), "");
}

TEST_F(CasualtiesTest, DestroyedWheelersLoseMissionsOfTheCaller) {
  PlayerRecord& p = g.CurrentPlayer;
  p = MakePlayer(0, "Me", 10, 8);
  p.Money = 1000;
  p.MissionCount = 2;
  p.EighteenWheelers = 0;
  g.CarriedMissions = {Mission(3, 3), Mission(-2, 8)};
  rig.random.Expect(1, 0);  // the one wheeler lost carried a mission
  rig.random.Expect(2, 1);
  DestroyCarriedMissions(g, 1, -1, p);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_EQ(Out(), "   You lose $50 from destroyed courrier missions\n");
  EXPECT_EQ(p.Money, 950);
  EXPECT_EQ(p.Alignment, 12);
  EXPECT_EQ(p.MissionCount, 1);
  EXPECT_EQ(g.CarriedMissions, MissionList{Mission(3, 3)});
  EXPECT_TRUE(MessagesOnDisk(rig).empty());
}

TEST_F(CasualtiesTest, NoMissionLostWhenNoneWasAboard) {
  PlayerRecord victim = MakePlayer(1, "Victim", 40, 8);
  victim.EighteenWheelers = 0;
  WritePlayer(*g.PlayerFile, victim);
  PlayerRecord before = victim;
  // Three wheelers lost while carrying one mission lose it once, not three times.
  MissionList list = {Mission(1, 2)};
  victim.FirstMission = SaveCarriedMissions(*g.CourierFile, list);
  victim.MissionCount = 1;
  for (int i = 0; i < 3; ++i) rig.random.Expect(3, 0);
  rig.random.Expect(1, 0);
  DestroyCarriedMissions(g, 3, 0, victim);
  EXPECT_EQ(victim.MissionCount, 0);
  EXPECT_EQ(victim.FirstMission, 0);
  EXPECT_EQ(MessagesOnDisk(rig).size(), 1u);

  // Without missions the wheelers' draws are made but nothing is destroyed
  // and nothing is written.
  rig.random.Expect(2, 0);
  rig.random.Expect(2, 1);
  before.EighteenWheelers = 0;
  DestroyCarriedMissions(g, 2, 0, before);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_EQ(MessagesOnDisk(rig).size(), 1u);
  EXPECT_EQ(rig.PlayerOnDisk(1), victim);
}

TEST_F(CasualtiesTest, MarkPlayerDestroyedDropsMissionsAndCities) {
  MissionList list = {Mission(1, 2), Mission(4, 4)};
  PlayerRecord victim = MakePlayer(2, "Victim", -40, 8);
  victim.FirstMission = SaveCarriedMissions(*g.CourierFile, list);
  victim.MissionCount = 2;
  victim.DeployedMotorcycles = 4;
  WritePlayer(*g.PlayerFile, victim);
  Defended(30, 2, 0, 4, 0);
  MarkPlayerDestroyed(g, victim, "Road Hog");
  WriteVictim(g, victim);
  EXPECT_EQ(victim.Destroyed, 'Y');
  EXPECT_EQ(victim.DestroyedBy, "Road Hog");
  EXPECT_EQ(victim.FirstMission, 0);
  EXPECT_EQ(victim.MissionCount, 0);
  EXPECT_EQ(rig.CityOnDisk(30).Defender, -1);
  EXPECT_TRUE(DeployedTotalsMatchMap(rig));
  // Both of his records are free again and are handed out next.
  CourierHeader h = DecodeCourierHeader(rig.Bytes("courrier.dat"));
  EXPECT_EQ(h.LastRecord, 2);
  EXPECT_NE(h.FreeHead, 0);

  g.CurrentPlayer = MakePlayer(0, "Me", 5, 8);
  g.CarriedMissions = {Mission(1, 1)};
  MarkPlayerDestroyed(g, g.CurrentPlayer, "Nomads");
  EXPECT_TRUE(g.CarriedMissions.empty());
  EXPECT_EQ(g.CurrentPlayer.DestroyedBy, "Nomads");
}

TEST(AlignmentAfterFights, Rules) {
  // Destroying a player: same side halves, the other side pushes away from 0.
  EXPECT_EQ(AlignmentAfterDestroyingPlayer(101, 50), 50);
  EXPECT_EQ(AlignmentAfterDestroyingPlayer(0, 0), 0);
  EXPECT_EQ(AlignmentAfterDestroyingPlayer(-7, -3), -3);
  EXPECT_EQ(AlignmentAfterDestroyingPlayer(100, -55), 105);
  EXPECT_EQ(AlignmentAfterDestroyingPlayer(-100, 59), -105);
  EXPECT_EQ(AlignmentAfterDestroyingPlayer(0, -9), 0);
  // A city defence: same side halves, the other side leaves it.
  EXPECT_EQ(AlignmentAfterCityDefence(33, 0), 16);
  EXPECT_EQ(AlignmentAfterCityDefence(-33, -1), -16);
  EXPECT_EQ(AlignmentAfterCityDefence(33, -1), 33);
  EXPECT_EQ(AlignmentAfterCityDefence(-33, 4), -33);
  // A gang: its own side halves; side 0 raises, side 1 lowers by a third.
  EXPECT_EQ(AlignmentAfterGangFight(100, 1, 30), 50);
  EXPECT_EQ(AlignmentAfterGangFight(-100, 0, 30), -50);
  EXPECT_EQ(AlignmentAfterGangFight(100, 0, 31), 110);
  EXPECT_EQ(AlignmentAfterGangFight(-100, 1, 32), -110);
}

}  // namespace
}  // namespace gravlok
