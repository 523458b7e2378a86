// Which damage stops a visit before it writes anything: the rules a visit
// writes through. A damaged world the door played on would spread the
// damage; one it refused over a harmless finding would lock callers out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/file_names.h"
#include "files/join_file.h"
#include "files/world_check.h"
#include "platform/exit.h"
#include "support/rig.h"
#include "visit/startup.h"

namespace gravlok {
namespace {

using testing::VisitRig;

TEST(VisitStops, OnTheFaultsOfTheRulesItWritesThroughAndOnNoLeak) {
  struct Case {
    WorldRule rule;
    bool stops;
  } cases[] = {
      {WorldRule::kTornRecord, true},       {WorldRule::kMapSize, true},
      {WorldRule::kRecordLimit, true},      {WorldRule::kGangCount, false},
      {WorldRule::kNoHeader, true},         {WorldRule::kLastRecord, true},
      {WorldRule::kPlayerNo, true},         {WorldRule::kCityNo, true},
      {WorldRule::kGangRecordNo, false},    {WorldRule::kStringLength, true},
      {WorldRule::kLinkOutside, true},      {WorldRule::kLoop, true},
      {WorldRule::kTwoLists, true},         {WorldRule::kLeaked, false},
      {WorldRule::kParkedOutside, true},    {WorldRule::kParkedFree, true},
      {WorldRule::kParkedDestroyed, true},  {WorldRule::kParkedWrongCity, true},
      {WorldRule::kParkedTwice, true},      {WorldRule::kNotParked, false},
      {WorldRule::kPlayerCity, true},       {WorldRule::kDefenderNoForce, false},
      {WorldRule::kForceNoDefender, false}, {WorldRule::kDefenderNotLive, false},
      {WorldRule::kDeployedTotals, false},  {WorldRule::kMissionCount, false},
      {WorldRule::kCountRange, false},      {WorldRule::kGangSide, false},
      {WorldRule::kGangCity, false},
  };
  // Every rule the checker knows is in the table, once.
  ASSERT_EQ(static_cast<int>(std::size(cases)), static_cast<int>(WorldRule::kGangCity) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(static_cast<size_t>(c.rule), i) << "the table follows the rules' order";
    Finding f;
    f.rule = c.rule;
    f.kind = FindingKind::kFault;
    EXPECT_EQ(StopsAVisit(f), c.stops) << "rule " << i;
    f.kind = FindingKind::kLeak;
    EXPECT_FALSE(StopsAVisit(f)) << "a leak of rule " << i;
  }
}

// City 3's list damaged the ways a visit would spread: a list that loops
// on its one link, and Ann parked twice, her two links one after the other
// (parking or unparking her would leave one behind). The door stops with
// error 100 before it writes anything, and the log tells the sysop.
TEST(VisitStops, AFaultInAListStopsTheDoorWithError100AndNothingWritten) {
  struct Case {
    const char* what;
    std::vector<OccupantLink> links;  // after the header
    const char* logged;
  } cases[] = {
      {"a list that loops", {OccupantLink{0, 1}}, "damaged world: fault: joinfile.dat record 1"},
      {"a player parked twice", {OccupantLink{0, 2}, OccupantLink{0, 0}}, "damaged world: fault: joinfile.dat record 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisitRig rig{testing::Storage::kMemory};
    rig.WriteWorld();
    rig.PutPlayer(testing::ReturningPlayer(0, "Ann", 3));
    CityRecord c3 = rig.CityOnDisk(3);
    c3.OccupantHead = 1;
    rig.PutCity(c3);
    std::vector<uint8_t> join = EncodeJoinHeader(JoinHeader{static_cast<int16_t>(c.links.size()), 0});
    for (const OccupantLink& l : c.links) {
      std::vector<uint8_t> bytes = EncodeLink(l);
      join.insert(join.end(), bytes.begin(), bytes.end());
    }
    rig.PutBytes(kJoinFileName, join);
    rig.WriteDropFile("Ann");
    std::vector<std::vector<uint8_t>> before;
    for (const char* name : {kPlayerFileName, kMapFileName, kJoinFileName, kCourierFileName})
      before.push_back(rig.Bytes(name));

    EXPECT_EQ(rig.Run(), kReadFailure);
    std::vector<std::vector<uint8_t>> after;
    for (const char* name : {kPlayerFileName, kMapFileName, kJoinFileName, kCourierFileName})
      after.push_back(rig.Bytes(name));
    EXPECT_EQ(after, before) << "nothing written";
    std::vector<std::string> log = rig.LogEvents();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[1].find(c.logged), std::string::npos) << log[1];
    EXPECT_NE(log[1].find("run gravlok-sysop repair"), std::string::npos) << log[1];
  }
}

}  // namespace
}  // namespace gravlok
