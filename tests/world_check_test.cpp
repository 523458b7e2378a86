// The world checker and repairer on small worlds written record by record,
// each damaged one way, and repair stopped at every write in turn.
#include "files/world_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/message_file.h"
#include "files/map_file.h"
#include "files/player_file.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "support/failing_file.h"
#include "support/rig.h"
#include "support/small_world.h"
#include "support/world_checks.h"

namespace gravlok {
namespace {

using testing::FailingCalls;
using testing::Opened;
using testing::ReadBytes;
using testing::ReturningPlayer;
using testing::SmallWorld;
using testing::TempDir;
using testing::WriteBytes;
using Kind = FindingKind;
using Rule = WorldRule;

std::vector<Finding> Check(const TempDir& dir) {
  Opened o(dir);
  return CheckWorld(o.Files());
}

RepairReport Repair(const TempDir& dir) {
  Opened o(dir);
  return RepairWorld(o.Files());
}

// What a finding is, without its words.
using Key = std::tuple<Kind, Rule, std::string, int32_t>;

std::multiset<Key> Keys(const std::vector<Finding>& findings) {
  std::multiset<Key> keys;
  for (const Finding& f : findings) keys.insert({f.kind, f.rule, f.file, f.record});
  return keys;
}

std::string Lines(const std::vector<Finding>& findings) {
  std::string s;
  for (const Finding& f : findings) s += FindingLine(f) + "\n";
  return s.empty() ? "(none)\n" : s;
}

void SetByte(const std::string& path, size_t at, uint8_t value) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  bytes.at(at) = value;
  WriteBytes(path, bytes);
}

void AppendBytes(const std::string& path, size_t n) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  bytes.resize(bytes.size() + n, 0x5A);
  WriteBytes(path, bytes);
}

struct Case {
  const char* what;
  std::function<void(SmallWorld&)> damage;
  std::vector<Key> found;  // every finding of the check, in any order
  std::vector<Key> left;   // what repair cannot mend
  // After the records are written, for damage no record can express.
  std::function<void(const TempDir&)> raw = nullptr;
  // What the mended world must show beyond soundness.
  std::function<void(const testing::WorldOnDisk&)> mended = nullptr;
};

const Kind F = Kind::kFault;
const Kind L = Kind::kLeak;
const std::string kPlayers = kPlayerFileName, kMap = kMapFileName, kJoin = kJoinFileName,
                  kCourier = kCourierFileName, kGangs = kGangFileName;

// One damage each, the findings it makes and what repair leaves of them.
std::vector<Case> DamagedWorlds() {
  return {
      {"a link leading to itself", [](SmallWorld& w) { w.links[1].Next = 1; }, {{F, Rule::kLoop, kJoin, 1}}, {}},
      {"a loop back to the head",
       [](SmallWorld& w) { w.links[1].Next = 2; },
       {{F, Rule::kLoop, kJoin, 1}},
       {}},
      {"a city's head outside the file",
       [](SmallWorld& w) { w.City(7).OccupantHead = 99; },
       {{F, Rule::kLinkOutside, kMap, 6}, {L, Rule::kLeaked, kJoin, 3}, {F, Rule::kNotParked, kPlayers, 4}},
       {}},
      {"a negative link in a list",
       [](SmallWorld& w) { w.links[2].Next = -5; },
       {{F, Rule::kLinkOutside, kJoin, 2}, {L, Rule::kLeaked, kJoin, 1}, {F, Rule::kNotParked, kPlayers, 0}},
       {}},
      {"the free list entering a city's list",
       [](SmallWorld& w) { w.links[4].Next = 1; },
       {{F, Rule::kTwoLists, kJoin, 4}},
       {}},
      {"two cities sharing a tail",
       [](SmallWorld& w) {
         w.City(7).OccupantHead = 4;  // the free link now heads city 7: Dan, then Ann's link
         w.links[4] = {4, 1};
         w.links[3].Next = 0;
         w.joinHeader.FreeHead = 3;
         w.links[3].Player = 0;
       },
       {{F, Rule::kTwoLists, kJoin, 4}},
       {}},
      {"the free list looping", [](SmallWorld& w) { w.links[4].Next = 4; }, {{F, Rule::kLoop, kJoin, 4}}, {}},
      {"the courier free list looping",
       [](SmallWorld& w) { w.couriers[4].NextRecord = 4; },
       {{F, Rule::kLoop, kCourier, 4}},
       {}},
      {"a leaked link", [](SmallWorld& w) { w.joinHeader.FreeHead = 0; }, {{L, Rule::kLeaked, kJoin, 4}}, {}},
      {"a leaked courier record",
       [](SmallWorld& w) { w.courierHeader.FreeHead = 0; },
       {{L, Rule::kLeaked, kCourier, 4}},
       {}},
      {"a player parked twice in his city",
       [](SmallWorld& w) {
         w.joinHeader.FreeHead = 0;
         w.links[4] = {1, 2};
         w.City(3).OccupantHead = 4;
       },
       {{F, Rule::kParkedTwice, kJoin, 2}},
       {}},
      {"a player parked in the wrong city",
       [](SmallWorld& w) { w.players[4].City = 9; },
       {{F, Rule::kParkedWrongCity, kJoin, 3}, {F, Rule::kNotParked, kPlayers, 4}},
       {},
       nullptr,
       [](const testing::WorldOnDisk& w) { EXPECT_EQ(w.players[4].City, 9) << "the record says where he is"; }},
      {"a player parked nowhere",
       [](SmallWorld& w) { w.City(3).OccupantHead = 1; },
       {{F, Rule::kNotParked, kPlayers, 1}, {L, Rule::kLeaked, kJoin, 2}},
       {}},
      {"a destroyed player parked",
       [](SmallWorld& w) {
         w.joinHeader.FreeHead = 0;
         w.links[4] = {3, 0};
         w.City(1).OccupantHead = 4;
       },
       {{F, Rule::kParkedDestroyed, kJoin, 4}},
       {}},
      {"a free record parked",
       [](SmallWorld& w) {
         w.joinHeader.FreeHead = 0;
         w.links[4] = {2, 3};
         w.City(7).OccupantHead = 4;
       },
       {{F, Rule::kParkedFree, kJoin, 4}},
       {}},
      {"a link naming a player past the file",
       [](SmallWorld& w) { w.links[1].Player = 40; },
       {{F, Rule::kParkedOutside, kJoin, 1}, {F, Rule::kNotParked, kPlayers, 0}},
       {}},
      {"a player in no city, parked in one",
       [](SmallWorld& w) { w.players[4].City = 0; },
       {{F, Rule::kPlayerCity, kPlayers, 4}},
       {},
       nullptr,
       [](const testing::WorldOnDisk& w) { EXPECT_EQ(w.players[4].City, 7) << "where his list is"; }},
      {"a player in no city, parked nowhere",
       [](SmallWorld& w) {
         w.players[4].City = 1601;
         w.City(7).OccupantHead = 0;
       },
       {{F, Rule::kPlayerCity, kPlayers, 4}, {F, Rule::kNotParked, kPlayers, 4}, {L, Rule::kLeaked, kJoin, 3}},
       {},
       nullptr,
       [](const testing::WorldOnDisk& w) { EXPECT_EQ(w.players[4].City, 1); }},
      {"a Defender without a force",
       [](SmallWorld& w) { w.City(8).Defender = 1; },
       {{F, Rule::kDefenderNoForce, kMap, 7}},
       {}},
      {"a force without a Defender",
       [](SmallWorld& w) { w.City(11).DefenseMotorcycles = 3; },
       {{F, Rule::kForceNoDefender, kMap, 10}},
       {{F, Rule::kForceNoDefender, kMap, 10}}},
      {"a force left by a free record",
       [](SmallWorld& w) {
         w.City(11).DefenseHenchmen = 3;
         w.City(11).Defender = 2;
       },
       {{F, Rule::kDefenderNotLive, kMap, 10}},
       {{F, Rule::kDefenderNotLive, kMap, 10}}},
      {"deployed totals off",
       [](SmallWorld& w) {
         w.players[0].DeployedHenchmen = 9;
         w.players[1].DeployedMotorcycles = 2;
       },
       {{F, Rule::kDeployedTotals, kPlayers, 0}, {F, Rule::kDeployedTotals, kPlayers, 1}},
       {}},
      {"MissionCount off",
       [](SmallWorld& w) { w.players[4].MissionCount = 3; },
       {{F, Rule::kMissionCount, kPlayers, 4}},
       {}},
      {"a mission chain looping",
       [](SmallWorld& w) { w.couriers[1].NextRecord = 2; },
       {{F, Rule::kLoop, kCourier, 1}},
       {}},
      {"a mission chain leaving the file",
       [](SmallWorld& w) { w.players[4].FirstMission = 77; },
       {{F, Rule::kLinkOutside, kPlayers, 4}, {L, Rule::kLeaked, kCourier, 3}, {F, Rule::kMissionCount, kPlayers, 4}},
       {},
       nullptr,
       [](const testing::WorldOnDisk& w) { EXPECT_EQ(w.players[4].FirstMission, 0); }},
      {"two chains sharing a record",
       [](SmallWorld& w) { w.couriers[3].NextRecord = 1; },
       {{F, Rule::kTwoLists, kCourier, 3}},
       {}},
      {"a chain running into another's first mission",
       [](SmallWorld& w) { w.couriers[1].NextRecord = 3; },
       {{F, Rule::kTwoLists, kCourier, 1}},
       {},
       nullptr,
       [](const testing::WorldOnDisk& w) {
         EXPECT_EQ(w.players[4].FirstMission, 3) << "the record his FirstMission names stays his";
         EXPECT_EQ(w.couriers[1].NextRecord, 0);
       }},
      {"a list running into another city's head",
       [](SmallWorld& w) { w.links[1].Next = 3; },
       {{F, Rule::kTwoLists, kJoin, 1}},
       {},
       nullptr,
       [](const testing::WorldOnDisk& w) { EXPECT_EQ(w.cities[6].OccupantHead, 3); }},
      {"two cities naming one head",
       [](SmallWorld& w) { w.City(9).OccupantHead = 3; },
       {{F, Rule::kTwoLists, kMap, 8}},
       {}},
      {"a torn last player record",
       nullptr,
       {{L, Rule::kTornRecord, kPlayers, 5}},
       {},
       [](const TempDir& d) { AppendBytes(d.File(kPlayerFileName), 100); }},
      {"a torn last courier record",
       nullptr,
       {{L, Rule::kTornRecord, kCourier, 5}},
       {},
       [](const TempDir& d) { AppendBytes(d.File(kCourierFileName), 7); }},
      {"LastRecord short of a file whose last link is free",
       [](SmallWorld& w) { w.joinHeader.LastRecord = 3; },
       {{F, Rule::kLastRecord, kJoin, 0}},
       {}},
      {"LastRecord short of unused records",
       [](SmallWorld& w) {
         w.couriers.push_back({});
         w.couriers.push_back({});
       },
       {{L, Rule::kLastRecord, kCourier, 0}, {L, Rule::kLeaked, kCourier, 5}, {L, Rule::kLeaked, kCourier, 6}},
       {}},
      {"LastRecord beyond the file",
       [](SmallWorld& w) { w.joinHeader.LastRecord = 9; },
       {{L, Rule::kLastRecord, kJoin, 0}},
       {}},
      {"LastRecord negative",
       [](SmallWorld& w) { w.courierHeader.LastRecord = -1; },
       {{F, Rule::kLastRecord, kCourier, 0}},
       {}},
      {"an empty joinfile.dat",
       nullptr,
       {{F, Rule::kNoHeader, kJoin, 0},
        {F, Rule::kLinkOutside, kMap, 2},
        {F, Rule::kLinkOutside, kMap, 6},
        {F, Rule::kNotParked, kPlayers, 0},
        {F, Rule::kNotParked, kPlayers, 1},
        {F, Rule::kNotParked, kPlayers, 4}},
       {},
       [](const TempDir& d) { WriteBytes(d.File(kJoinFileName), {}); }},
      {"no courier header",
       [](SmallWorld& w) {
         w.couriers.clear();
         w.players[0].FirstMission = w.players[0].MissionCount = 0;
         w.players[4].FirstMission = w.players[4].MissionCount = 0;
       },
       {{F, Rule::kNoHeader, kCourier, 0}},
       {},
       [](const TempDir& d) { WriteBytes(d.File(kCourierFileName), {}); }},
      {"a PlayerNo not its position",
       [](SmallWorld& w) { w.players[4].PlayerNo = 2; },
       {{F, Rule::kPlayerNo, kPlayers, 4}},
       {}},
      {"a CityNo not its position",
       [](SmallWorld& w) { w.City(12).CityNo = 99; },
       {{F, Rule::kCityNo, kMap, 11}},
       {}},
      {"an alias and a free record's name longer than their fields",
       nullptr,
       {{F, Rule::kStringLength, kPlayers, 1}, {F, Rule::kStringLength, kPlayers, 2}},
       {},
       [](const TempDir& d) {
         SetByte(d.File(kPlayerFileName), kPlayerRecordSize + 33, 200);
         SetByte(d.File(kPlayerFileName), 2 * kPlayerRecordSize + 2, 31);
       },
       [](const testing::WorldOnDisk& w) { EXPECT_EQ(w.players[1].Alias, std::string("Bob") + std::string(27, '\0')); }},
      {"a gang's RecordNo not its position",
       [](SmallWorld& w) { w.gangs[1].RecordNo = 7; },
       {{F, Rule::kGangRecordNo, kGangs, 1}},
       {}},
      {"a gang on no side and a living gang in no city",
       [](SmallWorld& w) {
         w.gangs[1].Side = 3;
         w.gangs[0].City = 0;
       },
       {{F, Rule::kGangSide, kGangs, 1}, {F, Rule::kGangCity, kGangs, 0}},
       {{F, Rule::kGangSide, kGangs, 1}, {F, Rule::kGangCity, kGangs, 0}}},
      {"a gang's name longer than its field",
       nullptr,
       {{F, Rule::kStringLength, kGangs, 0}},
       {},
       [](const TempDir& d) { SetByte(d.File(kGangFileName), 0, 31); }},
      {"counts out of range",
       [](SmallWorld& w) {
         w.players[1].TurnsLeft = -1;
         w.players[3].Cars = 32001;
         w.City(5).DefenseCars = -2;
         w.players[0].DeployedCars = -2;
       },
       {{F, Rule::kCountRange, kPlayers, 0},
        {F, Rule::kCountRange, kPlayers, 1},
        {F, Rule::kCountRange, kPlayers, 3},
        {F, Rule::kCountRange, kMap, 4}},
       {{F, Rule::kCountRange, kPlayers, 0},
        {F, Rule::kCountRange, kPlayers, 1},
        {F, Rule::kCountRange, kPlayers, 3},
        {F, Rule::kCountRange, kMap, 4}}},
      {"a city too few",
       [](SmallWorld& w) { w.cities.pop_back(); },
       {{F, Rule::kMapSize, kMap, -1}},
       {{F, Rule::kMapSize, kMap, -1}}},
      {"a city too many",
       [](SmallWorld& w) { w.cities.push_back(w.cities.back()); },
       {{L, Rule::kMapSize, kMap, 1600}},
       {}},
      {"more gangs than the game holds",
       [](SmallWorld& w) {
         for (int16_t n = 2; n < 51; ++n) w.gangs.push_back({"Nomads", n, 0, 20, 0});
       },
       {{F, Rule::kGangCount, kGangs, -1}},
       {{F, Rule::kGangCount, kGangs, -1}}},
  };
}

// The game's counts a repair must leave as they were.
struct Holdings {
  bool inUse;
  int32_t money;
  int16_t henchmen, cars, wheelers, motorcycles, alignment, turns;
  bool operator==(const Holdings&) const = default;
};

std::vector<Holdings> HoldingsOf(const std::vector<PlayerRecord>& players) {
  std::vector<Holdings> out;
  for (const PlayerRecord& p : players)
    out.push_back({p.PlayerNo != -1, p.Money, p.Henchmen, p.Cars, p.EighteenWheelers, p.Motorcycles, p.Alignment,
                   p.TurnsLeft});
  return out;
}

TEST(WorldCheck, TheSmallWorldIsSoundAndRepairTouchesNothing) {
  TempDir dir;
  SmallWorld().WriteTo(dir);
  EXPECT_EQ(Lines(Check(dir)), "(none)\n");
  std::vector<uint8_t> before = ReadBytes(dir.File(kJoinFileName)), players = ReadBytes(dir.File(kPlayerFileName));
  RepairReport r = Repair(dir);
  EXPECT_TRUE(r.Sound());
  EXPECT_TRUE(r.changes.empty());
  EXPECT_EQ(ReadBytes(dir.File(kJoinFileName)), before);
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), players);
}

TEST(WorldCheck, EachDamageIsFoundAndMendedOrLeftAsUnmendable) {
  for (const Case& c : DamagedWorlds()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SmallWorld world;
    if (c.damage) c.damage(world);
    world.WriteTo(dir);
    if (c.raw) c.raw(dir);

    std::vector<Finding> found;
    try {
      found = Check(dir);
    } catch (const ProgramExit& e) {
      ADD_FAILURE() << "check stopped: " << e.localMessage << " " << e.detail;
      continue;
    }
    EXPECT_EQ(Keys(found), std::multiset<Key>(c.found.begin(), c.found.end())) << Lines(found);
    for (const Finding& f : found) {
      EXPECT_EQ(f.text.rfind(f.file, 0), 0u) << "the line starts with its file: " << f.text;
      if (f.record >= 0) {
        EXPECT_NE(f.text.find(" record " + std::to_string(f.record)), std::string::npos) << f.text;
      }
      EXPECT_EQ(f.text.find('\n'), std::string::npos);
    }

    const std::vector<Holdings> held = HoldingsOf(world.players);
    RepairReport r;
    try {
      r = Repair(dir);
    } catch (const ProgramExit& e) {
      ADD_FAILURE() << "repair stopped: " << e.localMessage << " " << e.detail;
      continue;
    }
    std::string said;
    for (const std::string& l : r.changes) said += l + "\n";
    EXPECT_EQ(Keys(r.left), std::multiset<Key>(c.left.begin(), c.left.end())) << said << Lines(r.left);
    EXPECT_EQ(Keys(Check(dir)), Keys(r.left)) << "repair reports what a fresh check finds";
    EXPECT_EQ(r.changes.empty(), c.found.size() == c.left.size()) << said;

    testing::WorldOnDisk after = testing::ReadWorld(dir.path());
    EXPECT_EQ(HoldingsOf(after.players), held) << "no player deleted, no money, fleet, alignment or turns changed";
    if (c.mended) c.mended(after);
    if (!c.left.empty()) continue;
    // The test suite's own invariants agree the mended world is whole.
    EXPECT_TRUE(testing::RecordsInRange(after));
    EXPECT_TRUE(testing::OccupantListsMatchPlayers(after));
    EXPECT_TRUE(testing::DeployedTotalsMatchMap(after));
    EXPECT_TRUE(testing::CourierChainsCover(after));
    EXPECT_TRUE(testing::MissionCountsMatchChains(after));
    EXPECT_TRUE(testing::GangFileInShape(after));
  }
}

// The words of a few findings and changes, as the sysop reads them.
TEST(WorldCheck, FindingsAndChangesNameFileRecordAndRule) {
  TempDir dir;
  SmallWorld w;
  w.links[1].Next = 1;
  w.players[4].MissionCount = 3;
  w.City(8).Defender = 1;
  w.joinHeader.FreeHead = 0;
  w.WriteTo(dir);
  EXPECT_EQ(Lines(Check(dir)),
            "fault: player.dat record 4 (Dan): MissionCount 3, but the chain from record 3 holds 1\n"
            "fault: map.dat record 7 (city 8): Defender 1 with no defence force\n"
            "fault: joinfile.dat record 1: Next 1 in the list of city 3 leads back to record 1 (a loop)\n"
            "leak: joinfile.dat record 4: in no city's list and not on the free list\n");
  RepairReport r = Repair(dir);
  EXPECT_EQ(r.changes, (std::vector<std::string>{
                           "map.dat record 7 (city 8): Defender 1 set to -1, as the city has no defence force",
                           "joinfile.dat record 1: Next 1 set to 0, ending the list of city 3 (it led back into its "
                           "own list)",
                           "player.dat record 4 (Dan): MissionCount 3 set to 1, the length of the chain",
                           "joinfile.dat: records 4 put on the free list",
                       }));
}

// A repair rewrites a player record from what is on the disk, changing only
// what it mends: long names, the destroyer and the date come through whole.
TEST(WorldCheck, RepairOfAPlayerKeepsEveryFieldItDoesNotMend) {
  TempDir dir;
  SmallWorld w;
  PlayerRecord& dan = w.players[4];
  dan.Name = "Daniel Bartholomew Winterbottom";
  dan.Name.resize(kPlayerNameLength);
  dan.Alias = "The Long Shadow Over The Docks";
  dan.DestroyedBy = std::string(200, 'x') + " of the harbour";
  dan.Money = 123456;
  dan.Alignment = -7;
  dan.LastDay = 29;
  dan.LastMonth = 2;
  dan.LastYear = 2024;
  PlayerRecord expected = dan;
  dan.MissionCount = 3;
  dan.PlayerNo = 2;
  w.WriteTo(dir);
  RepairReport r = Repair(dir);
  EXPECT_TRUE(r.Sound()) << Lines(r.left);
  EXPECT_EQ(r.changes.size(), 2u);  // PlayerNo and MissionCount
  for (const std::string& l : r.changes)
    EXPECT_EQ(l.rfind("player.dat record 4 (The Long Shadow Over The Docks): ", 0), 0u) << l;
  EXPECT_EQ(testing::ReadWorld(dir.path()).players[4], expected);
}

// Many faults at once, some needing new links: a repair that stops at any
// one of its writes (a full disk, a kill) leaves no fault the world did not
// have before, and a repair run again afterwards mends the rest.
TEST(WorldCheck, RepairStoppedAtAnyWriteLeavesNoNewFault) {
  SmallWorld damaged;
  // City 3's list: Bob, Dan (whose City is 9), Ann, and Ann again (a loop).
  // Dan's link, once out of the list, still leads into it.
  damaged.links[2].Next = 3;
  damaged.links[3].Next = 1;
  damaged.links[1].Next = 1;
  damaged.City(7).OccupantHead = 0;
  damaged.players[4].City = 9;
  damaged.players[1].City = 0;              // Bob in no city, parked in city 3
  damaged.joinHeader.FreeHead = 0;          // link 4 leaked
  damaged.players[0].DeployedHenchmen = 1;  // Ann's totals off
  damaged.couriers[1].NextRecord = 3;       // Ann's chain runs into Dan's
  damaged.courierHeader.LastRecord = 2;     // short of records in use
  damaged.City(8).Defender = 3;
  damaged.players.push_back(ReturningPlayer(5, "Eve", 12));  // parked nowhere: needs a new link
  damaged.players.push_back(ReturningPlayer(6, "Fay", 12));  // and another, past the file's end
  damaged.gangs[1].RecordNo = 4;

  auto write = [&damaged](const TempDir& dir) {
    damaged.WriteTo(dir);
    AppendBytes(dir.File(kMessageFileName), 30);  // a torn message: the first mend is a cut
  };
  // The faults before, and how many writes (and cuts) a whole repair makes.
  std::set<Key> before;
  int writes = 0;
  {
    TempDir dir;
    write(dir);
    for (const Key& k : Keys(Check(dir)))
      if (std::get<0>(k) == F) before.insert(k);
    FailingCalls counting;
    counting.Arm(FailingCalls::Kind::kWrite, std::numeric_limits<int>::max(), EIO);
    Opened o(dir, counting);
    EXPECT_TRUE(RepairWorld(o.Files()).Sound());
    writes = counting.Seen();
  }
  ASSERT_GE(before.size(), 8u);

  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
    TempDir dir;
    write(dir);
    FailingCalls calls;
    calls.Arm(FailingCalls::Kind::kWrite, n, ENOSPC);
    try {
      Opened o(dir, calls);
      RepairWorld(o.Files());
      ADD_FAILURE() << "the repair went past its failed write";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.code, kWriteFailure);
    }
    calls.Disarm();
    for (const Finding& f : Check(dir))
      if (f.kind == F) {
        EXPECT_TRUE(before.count({f.kind, f.rule, f.file, f.record})) << FindingLine(f);
      }
    RepairReport again = Repair(dir);
    EXPECT_TRUE(again.Sound()) << Lines(again.left);
  }
}

// Random bytes anywhere in the lists, chains, players and the first cities:
// check and repair never stop the program, and what one repair leaves a
// second cannot mend either.
TEST(WorldCheck, RandomDamageNeverStopsAndOneRepairMendsAllThatCanBe) {
  struct Target {
    const char* file;
    size_t bytes;  // the part of the file damage may touch
  };
  const Target targets[] = {{kJoinFileName, 5 * kJoinRecordSize},
                            {kCourierFileName, 5 * kCourierRecordSize},
                            {kPlayerFileName, 5 * kPlayerRecordSize},
                            {kMapFileName, 12 * kCityRecordSize},
                            {kGangFileName, 2 * kNpcRecordSize}};
  std::mt19937 random(20260101);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    SmallWorld().WriteTo(dir);
    for (int hit = 0; hit < 4; ++hit) {
      const Target& t = targets[random() % std::size(targets)];
      std::vector<uint8_t> bytes = ReadBytes(dir.File(t.file));
      // Small values, so numbers often name records and players that exist.
      bytes.at(random() % t.bytes) = static_cast<uint8_t>(random() % 2 ? random() % 8 : random());
      WriteBytes(dir.File(t.file), bytes);
    }
    try {
      Check(dir);
      RepairReport first = Repair(dir);
      RepairReport second = Repair(dir);
      EXPECT_TRUE(second.changes.empty()) << second.changes.front();
      EXPECT_EQ(Keys(second.left), Keys(first.left));
      for (const Finding& f : first.left) EXPECT_EQ(f.kind, F) << "a leak left: " << FindingLine(f);
    } catch (const ProgramExit& e) {
      ADD_FAILURE() << "stopped: " << e.localMessage << " " << e.detail;
    }
  }
}

// One read for each file, not one for each record.
TEST(WorldCheck, ReadsEachFileInOneRead) {
  struct CountingCalls : FileCalls {
    ssize_t Pread(int fd, void* buf, size_t n, off_t at) override {
      ++preads;
      return FileCalls::Pread(fd, buf, n, at);
    }
    int preads = 0;
  } calls;
  TempDir dir;
  SmallWorld().WriteTo(dir);
  Opened o(dir, calls);
  WorldFiles files = o.Files();
  files.messages = nullptr;  // only its length is looked at
  EXPECT_TRUE(CheckWorld(files).empty());
  EXPECT_EQ(calls.preads, 5);
}

}  // namespace
}  // namespace gravlok
