#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/map_file.h"
#include "files/missions_store.h"
#include "files/occupants.h"
#include "game/gangs.h"
#include "game/turn_steps.h"
#include "support/gang_support.h"

namespace gravlok {
namespace {

using testing::DeployedTotalsMatchMap;
using testing::MakeGang;
using testing::MakePlayer;
using testing::MessagesOnDisk;
using testing::PostedMessage;

using Messages = std::vector<PostedMessage>;

// The Rangers (Side 1, record 10) stand in city 49, west of city 50; the
// caller is in city 52, further east, so a sideways draw takes them into 50.
class GangRaidTest : public testing::GangTest {
 protected:
  static constexpr int16_t kTarget = 50;

  CityRecord Force(int16_t city, int16_t defender, int16_t h, int16_t m, int16_t c) {
    CityRecord r = ReadCity(*g.MapFile, city);
    r.Defender = defender;
    r.DefenseHenchmen = h;
    r.DefenseMotorcycles = m;
    r.DefenseCars = c;
    WriteCity(*g.MapFile, r);
    return r;
  }
  static CourierRecord Mission() {
    CourierRecord m;
    m.Level = 3;
    m.Distance = 9;  // worth 300
    m.Destination = 900;
    m.TurnsRemaining = 20;
    m.TurnsAllowed = 20;
    return m;
  }
  // A parked player carrying one mission.
  PlayerRecord Carrier(int16_t no, const std::string& alias, int16_t alignment, int16_t city) {
    PlayerRecord p = MakePlayer(no, alias, alignment, city);
    MissionList list = {Mission()};
    p.FirstMission = SaveCarriedMissions(*g.CourierFile, list);
    p.MissionCount = 1;
    return p;
  }
  // Rangers of strength strength move one city east.
  void RangersMove(int16_t strength, int16_t from = kTarget - 1) {
    Load({MakeGang(10, "Rangers", strength, from, 1)});
    Moves(3);
  }
  Messages NewMessages(size_t since) const {
    Messages all = MessagesOnDisk(rig);
    return Messages(all.begin() + static_cast<std::ptrdiff_t>(since), all.end());
  }
};

TEST_F(GangRaidTest, ADefenceForceOfTheOtherSideLosesWhatTheGangDestroys) {
  struct Case {
    const char* what;
    int16_t strength, h, m, c;
    std::vector<std::pair<bool, int>> exchanges;  // (defender falls, type)
    int16_t hAfter, mAfter, cAfter;
    Messages messages;
  };
  const Case cases[] = {
      {"wiped out",
       10,
       2,
       1,
       0,
       {{true, 0}, {true, 0}, {true, 1}},
       0,
       0,
       0,
       {{2, -1, "Rangers destroyed 2 henchmen defending city 50"},
        {2, -1, "Rangers destroyed 1 motorcycles defending city 50"},
        {2, -1, "The scum destroyed your defense forces completely"}}},
      {"partly destroyed",
       2,
       3,
       0,
       2,
       {{true, 0}, {true, 2}, {false, 0}, {false, 2}},
       2,
       0,
       1,
       {{2, -1, "Rangers destroyed 1 henchmen defending city 50"},
        {2, -1, "Rangers destroyed 1 cars defending city 50"}}},
      {"untouched", 1, 3, 0, 0, {{false, 0}}, 3, 0, 0, {}},
  };
  Enter();
  for (const Case& c : cases) {
    PlayerRecord holder = MakePlayer(2, "Holder", -3, 300);
    holder.DeployedHenchmen = c.h;
    holder.DeployedMotorcycles = c.m;
    holder.DeployedCars = static_cast<int16_t>(c.c + 1);
    WritePlayer(*g.PlayerFile, holder);
    Force(kTarget, 2, c.h, c.m, c.c);
    Force(60, 2, 0, 0, 1);
    ASSERT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
    size_t messagesBefore = MessagesOnDisk(rig).size();

    RangersMove(c.strength);
    for (auto [defenderFalls, type] : c.exchanges) defenderFalls ? DefenderFalls(type) : GangFalls(type);
    g.Steps.GangStep(g);
    EXPECT_TRUE(rig.random.Done()) << c.what;

    CityRecord raided = rig.CityOnDisk(kTarget);
    EXPECT_EQ(raided.DefenseHenchmen, c.hAfter) << c.what;
    EXPECT_EQ(raided.DefenseMotorcycles, c.mAfter) << c.what;
    EXPECT_EQ(raided.DefenseCars, c.cAfter) << c.what;
    EXPECT_EQ(raided.Defender, c.hAfter + c.mAfter + c.cAfter > 0 ? 2 : -1) << c.what;
    EXPECT_EQ(NewMessages(messagesBefore), c.messages) << c.what;
    EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer)) << c.what;
    EXPECT_EQ(Out(), "") << c.what;
    EXPECT_EQ(OnDisk(10).City, kTarget - 1) << c.what << ": the gang never walks in";
  }
  EXPECT_EQ(OnDisk(10).Strength, 0) << "the last Rangers died at the gate and were written";
}

TEST_F(GangRaidTest, ACityHeldByAPlayerOfTheGangsSideIsLeftAlone) {
  Enter();
  WritePlayer(*g.PlayerFile, MakePlayer(2, "Friend", 0, 300));
  CityRecord held = Force(kTarget, 2, 4, 0, 0);
  RangersMove(10);
  g.Steps.GangStep(g);
  EXPECT_TRUE(rig.random.Done()) << "no battle";
  EXPECT_EQ(rig.CityOnDisk(kTarget), held);
  EXPECT_EQ(InMemory(10).City, kTarget - 1);
  EXPECT_TRUE(MessagesOnDisk(rig).empty());
}

TEST_F(GangRaidTest, TheCallerDefendingTheRaidedCitySeesTheLinesAtOnce) {
  me.Alignment = -3;
  me.DeployedHenchmen = 2;
  me.DeployedMotorcycles = 1;
  Force(kHere, 0, 2, 0, 0);
  Force(70, 0, 0, 1, 0);
  Enter();
  RangersMove(10, kHere - 1);
  DefenderFalls(0);
  DefenderFalls(0);
  g.Steps.GangStep(g);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_EQ(Out(),
            "Rangers destroyed 2 henchmen defending city 52\n"
            "The scum destroyed your defense forces completely\n");
  EXPECT_EQ(g.CurrentCity, rig.CityOnDisk(kHere));
  EXPECT_EQ(g.CurrentCity.Defender, -1);
  EXPECT_EQ(g.CurrentPlayer.DeployedHenchmen, 0);
  EXPECT_EQ(g.CurrentPlayer.DeployedMotorcycles, 1);
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
  EXPECT_TRUE(MessagesOnDisk(rig).empty());
  EXPECT_EQ(InMemory(10).City, kHere - 1);
}

TEST_F(GangRaidTest, InAnOpenCityOnlyTheFirstParkedPlayerOfTheOtherSideIsAttacked) {
  Enter();
  const PlayerRecord first = MakePlayer(1, "First", 2, kTarget);
  const PlayerRecord second = MakePlayer(2, "Second", 0, kTarget);
  PlayerRecord third = Carrier(3, "Third", -4, kTarget);
  third.Henchmen = 3;
  third.EighteenWheelers = 1;
  third.Money = 500;
  PlayerRecord fourth = MakePlayer(4, "Fourth", -9, kTarget);
  fourth.Henchmen = 9;
  for (const PlayerRecord& p : {first, second, third, fourth}) WritePlayer(*g.PlayerFile, p);
  for (int16_t no : std::initializer_list<int16_t>{4, 3, 2, 1}) AddOccupant(*g.MapFile, *g.JoinFile, kTarget, no);

  RangersMove(2);
  DefenderFalls(0);
  DefenderFalls(3);
  GangFalls(0);
  GangFalls(0);
  rig.random.Expect(1, 0);  // the wheeler carried his mission
  rig.random.Expect(1, 0);
  g.Steps.GangStep(g);
  EXPECT_TRUE(rig.random.Done());

  EXPECT_EQ(MessagesOnDisk(rig), (Messages{
                                     {3, -1, "Rangers destroyed 1 henchmen"},
                                     {3, -1, "Rangers destroyed 1 eighteen wheelers"},
                                     {3, -1, "   You lose $100 from destroyed courrier missions"},
                                 }));
  PlayerRecord hit = rig.PlayerOnDisk(3);
  EXPECT_EQ(hit.Henchmen, 2);
  EXPECT_EQ(hit.EighteenWheelers, 0);
  EXPECT_EQ(hit.Money, 400);
  EXPECT_EQ(hit.Alignment, -7);
  EXPECT_EQ(hit.MissionCount, 0);
  EXPECT_EQ(hit.FirstMission, 0);
  EXPECT_EQ(hit.Destroyed, 'N');
  EXPECT_EQ(rig.PlayerOnDisk(1), first);
  EXPECT_EQ(rig.PlayerOnDisk(2), second);
  EXPECT_EQ(rig.PlayerOnDisk(4), fourth);
  EXPECT_EQ(rig.ParkedIn(kTarget), (std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(OnDisk(10), MakeGang(10, "Rangers", 0, kTarget, 1)) << "it walked in and died there";
  EXPECT_EQ(Out(), "");
}

TEST_F(GangRaidTest, AParkedPlayerWipedOutInTheCallersCityIsTakenOffTheMap) {
  // The Rangers are of the caller's side: they walk into his city and fall
  // on the absent player of the other side parked at the head of its list.
  Enter();
  PlayerRecord victim = Carrier(3, "Victim", -4, kHere);
  victim.Henchmen = 1;
  victim.Money = 250;
  victim.DeployedCars = 2;
  WritePlayer(*g.PlayerFile, victim);
  Force(70, 3, 0, 0, 2);
  const PlayerRecord friendly = MakePlayer(1, "Friend", 2, kHere);
  WritePlayer(*g.PlayerFile, friendly);
  AddOccupant(*g.MapFile, *g.JoinFile, kHere, 1);
  AddOccupant(*g.MapFile, *g.JoinFile, kHere, 3);
  g.CurrentCity = ReadCity(*g.MapFile, kHere);
  ASSERT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));

  RangersMove(5, kHere - 1);
  DefenderFalls(0);
  g.Steps.GangStep(g);
  EXPECT_TRUE(rig.random.Done());

  EXPECT_EQ(rig.ParkedIn(kHere), std::vector<int16_t>{1});
  EXPECT_EQ(g.CurrentCity, rig.CityOnDisk(kHere));
  PlayerRecord gone = rig.PlayerOnDisk(3);
  EXPECT_EQ(gone.Destroyed, 'Y');
  EXPECT_EQ(gone.DestroyedBy, "Rangers");
  EXPECT_EQ(gone.FirstMission, 0);
  EXPECT_EQ(gone.Money, 250) << "a gang takes no money";
  EXPECT_EQ(rig.CityOnDisk(70).Defender, -1);
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
  EXPECT_TRUE(MessagesOnDisk(rig).empty()) << "he learns it at his next login";
  EXPECT_EQ(rig.PlayerOnDisk(1), friendly);
  EXPECT_EQ(InMemory(10).City, kHere);
  EXPECT_EQ(InMemory(10).Strength, 5);
  EXPECT_EQ(Out(), "") << "the caller is not attacked by his own side";
}

}  // namespace
}  // namespace gravlok
