#include "files/occupants.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files/join_file.h"
#include "files/map_file.h"
#include "platform/exit.h"
#include "support/recording_file.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;
using testing::RecordingFile;
using testing::WriteBytes;

std::vector<uint8_t> JoinBytes(JoinHeader h, const std::vector<OccupantLink>& links) {
  std::vector<uint8_t> bytes = EncodeJoinHeader(h);
  for (const OccupantLink& l : links) {
    std::vector<uint8_t> r = EncodeLink(l);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  return bytes;
}

class OccupantsTest : public ::testing::Test {
 protected:
  OccupantsTest() { rig.WriteWorld(); }

  // Fixture bytes go to disk before Open.
  void PutJoinFile(JoinHeader h, const std::vector<OccupantLink>& links) {
    rig.PutBytes("joinfile.dat", JoinBytes(h, links));
  }
  void SetHead(int16_t city, int16_t head) {
    CityRecord c = rig.CityOnDisk(city);
    c.OccupantHead = head;
    rig.PutCity(c);
  }

  void Open() {
    auto map = std::make_unique<RecordingFile>(rig.files.OpenRecords("map.dat", kCityRecordSize));
    auto join = std::make_unique<RecordingFile>(rig.files.OpenRecords("joinfile.dat", kJoinRecordSize));
    map_ = map.get();
    join_ = join.get();
    rig.game.MapFile = std::move(map);
    rig.game.JoinFile = std::move(join);
  }

  void Forget() {
    map_->Forget();
    join_->Forget();
  }

  JoinHeader HeaderOnDisk() {
    std::vector<uint8_t> bytes = rig.Bytes("joinfile.dat");
    return DecodeJoinHeader(std::vector<uint8_t>(bytes.begin(), bytes.begin() + kJoinRecordSize));
  }
  OccupantLink LinkOnDisk(int n) {
    std::vector<uint8_t> bytes = rig.Bytes("joinfile.dat");
    auto at = bytes.begin() + n * kJoinRecordSize;
    return DecodeLink(std::vector<uint8_t>(at, at + kJoinRecordSize));
  }

  std::vector<int16_t> Walk(int16_t head) {
    std::vector<int16_t> seen;
    ForEachOccupant(*rig.game.JoinFile, head, [&seen](int16_t player) { seen.push_back(player); });
    return seen;
  }

  VisitRig rig{testing::Storage::kMemory};
  RecordingFile* map_ = nullptr;
  RecordingFile* join_ = nullptr;
};

TEST_F(OccupantsTest, FirstAddIntoEmptyFileWritesLinkOne) {
  Open();
  AddOccupant(*rig.game.MapFile, *rig.game.JoinFile, 5, 7);

  std::vector<uint8_t> expected = JoinBytes(JoinHeader{1, 0}, {OccupantLink{7, 0}});
  EXPECT_EQ(rig.Bytes("joinfile.dat"), expected);
  EXPECT_EQ(rig.CityOnDisk(5).OccupantHead, 1);
  // The header grows first, then the link, and the city last.
  EXPECT_EQ(join_->writes, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(map_->writes, (std::vector<int32_t>{4}));
  EXPECT_EQ(map_->reads, (std::vector<int32_t>{4}));
}

TEST_F(OccupantsTest, NewestArrivalHeadsTheListAndOtherCitiesStayApart) {
  Open();
  AddOccupant(*rig.game.MapFile, *rig.game.JoinFile, 3, 10);
  AddOccupant(*rig.game.MapFile, *rig.game.JoinFile, 4, 30);
  AddOccupant(*rig.game.MapFile, *rig.game.JoinFile, 3, 20);

  EXPECT_EQ(rig.ParkedIn(3), (std::vector<int16_t>{20, 10}));
  EXPECT_EQ(rig.ParkedIn(4), (std::vector<int16_t>{30}));
  EXPECT_EQ(Walk(rig.CityOnDisk(3).OccupantHead), (std::vector<int16_t>{20, 10}));
  EXPECT_EQ(HeaderOnDisk(), (JoinHeader{3, 0}));

  // Only the OccupantHead of a city changes; everything else is kept as read.
  CityRecord before = rig.CityOnDisk(6);
  before.Spare = -1234;
  before.DefenseCars = 5;
  before.Defender = 2;
  rig.PutCity(before);
  AddOccupant(*rig.game.MapFile, *rig.game.JoinFile, 6, 1);
  CityRecord after = rig.CityOnDisk(6);
  EXPECT_EQ(after.OccupantHead, 4);
  after.OccupantHead = before.OccupantHead;
  EXPECT_EQ(after, before);
}

TEST_F(OccupantsTest, WalkOfEmptyListVisitsNobody) {
  Open();
  EXPECT_TRUE(Walk(0).empty());
  EXPECT_TRUE(join_->reads.empty());
}

// City 2 holds C (link 3), B (link 2), A (link 1).
class OccupantsRemoveTest : public OccupantsTest {
 protected:
  static constexpr int16_t A = 11, B = 12, C = 13;
  void SetUp() override {
    PutJoinFile(JoinHeader{3, 0}, {OccupantLink{A, 0}, OccupantLink{B, 1}, OccupantLink{C, 2}});
    SetHead(2, 3);
    Open();
  }
};

TEST_F(OccupantsRemoveTest, RemovingHeadRewritesCityAndOnlyTheFreedLink) {
  EXPECT_EQ(RemoveOccupant(*rig.game.MapFile, *rig.game.JoinFile, 2, C), 0);

  EXPECT_EQ(rig.CityOnDisk(2).OccupantHead, 2);
  EXPECT_EQ(map_->writes, (std::vector<int32_t>{1}));
  // The freed link, then the header that now points at it.
  EXPECT_EQ(join_->writes, (std::vector<int32_t>{3, 0}));
  EXPECT_EQ(HeaderOnDisk(), (JoinHeader{3, 3}));
  EXPECT_EQ(LinkOnDisk(3).Next, 0);
  EXPECT_EQ(rig.ParkedIn(2), (std::vector<int16_t>{B, A}));
}

TEST_F(OccupantsRemoveTest, RemovingLaterLinkRewritesLinkBeforeItNotTheCity) {
  EXPECT_EQ(RemoveOccupant(*rig.game.MapFile, *rig.game.JoinFile, 2, B), 0);

  EXPECT_TRUE(map_->writes.empty());
  EXPECT_EQ(join_->writes, (std::vector<int32_t>{3, 2, 0}));
  EXPECT_EQ(LinkOnDisk(3), (OccupantLink{C, 1}));
  EXPECT_EQ(rig.ParkedIn(2), (std::vector<int16_t>{C, A}));

  EXPECT_EQ(RemoveOccupant(*rig.game.MapFile, *rig.game.JoinFile, 2, A), 0);
  EXPECT_EQ(LinkOnDisk(3), (OccupantLink{C, 0}));
  EXPECT_EQ(rig.ParkedIn(2), (std::vector<int16_t>{C}));
  // Freed last-in first-out: 1, then 2, then whatever was free before.
  EXPECT_EQ(HeaderOnDisk(), (JoinHeader{3, 1}));
  EXPECT_EQ(LinkOnDisk(1).Next, 2);
  EXPECT_EQ(LinkOnDisk(2).Next, 0);
}

TEST_F(OccupantsRemoveTest, FreedLinksAreReusedBeforeTheFileGrows) {
  ASSERT_EQ(RemoveOccupant(*rig.game.MapFile, *rig.game.JoinFile, 2, A), 0);
  ASSERT_EQ(RemoveOccupant(*rig.game.MapFile, *rig.game.JoinFile, 2, C), 0);
  const size_t size = rig.Bytes("joinfile.dat").size();

  AddOccupant(*rig.game.MapFile, *rig.game.JoinFile, 9, 40);  // takes 3, the last freed
  AddOccupant(*rig.game.MapFile, *rig.game.JoinFile, 9, 41);  // then 1
  EXPECT_EQ(rig.CityOnDisk(9).OccupantHead, 1);
  EXPECT_EQ(LinkOnDisk(1), (OccupantLink{41, 3}));
  EXPECT_EQ(LinkOnDisk(3), (OccupantLink{40, 0}));
  EXPECT_EQ(HeaderOnDisk(), (JoinHeader{3, 0}));
  EXPECT_EQ(rig.Bytes("joinfile.dat").size(), size);

  AddOccupant(*rig.game.MapFile, *rig.game.JoinFile, 9, 42);  // free list empty: grows to 4
  EXPECT_EQ(HeaderOnDisk(), (JoinHeader{4, 0}));
  EXPECT_EQ(rig.Bytes("joinfile.dat").size(), size + kJoinRecordSize);
  EXPECT_EQ(rig.ParkedIn(9), (std::vector<int16_t>{42, 41, 40}));
  EXPECT_EQ(rig.ParkedIn(2), (std::vector<int16_t>{B}));
}

TEST_F(OccupantsRemoveTest, AbsentPlayerOrEmptyListGivesOneAndWritesNothing) {
  const std::vector<uint8_t> join = rig.Bytes("joinfile.dat");
  const std::vector<uint8_t> map = rig.Bytes("map.dat");

  EXPECT_EQ(RemoveOccupant(*rig.game.MapFile, *rig.game.JoinFile, 2, 99), 1);  // walks the whole list
  EXPECT_EQ(join_->reads, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(RemoveOccupant(*rig.game.MapFile, *rig.game.JoinFile, 7, A), 1);  // city 7 holds nobody
  // Player 0 is a real player; the zeroed Player of nothing must not match.
  EXPECT_EQ(RemoveOccupant(*rig.game.MapFile, *rig.game.JoinFile, 7, 0), 1);

  EXPECT_TRUE(map_->writes.empty());
  EXPECT_TRUE(join_->writes.empty());
  EXPECT_EQ(rig.Bytes("joinfile.dat"), join);
  EXPECT_EQ(rig.Bytes("map.dat"), map);
}

TEST_F(OccupantsTest, OnlyTheFirstOfTwoOccurrencesIsRemoved) {
  // City 8: 5 (link 3), 4 (link 2), 4 (link 1).
  PutJoinFile(JoinHeader{3, 0}, {OccupantLink{4, 0}, OccupantLink{4, 1}, OccupantLink{5, 2}});
  SetHead(8, 3);
  Open();

  EXPECT_EQ(RemoveOccupant(*rig.game.MapFile, *rig.game.JoinFile, 8, 4), 0);
  EXPECT_EQ(rig.ParkedIn(8), (std::vector<int16_t>{5, 4}));
  EXPECT_EQ(LinkOnDisk(3), (OccupantLink{5, 1}));
  EXPECT_EQ(HeaderOnDisk(), (JoinHeader{3, 2}));
}

TEST_F(OccupantsTest, FreeLinkBelowOneDoesNothing) {
  PutJoinFile(JoinHeader{1, 0}, {OccupantLink{3, 0}});
  Open();
  const std::vector<uint8_t> before = rig.Bytes("joinfile.dat");
  FreeLink(*rig.game.JoinFile, 0);
  FreeLink(*rig.game.JoinFile, -5);
  EXPECT_TRUE(join_->writes.empty());
  EXPECT_EQ(rig.Bytes("joinfile.dat"), before);
}

// Neither a full 16-bit range nor a damaged header may hand out record 0,
// the header itself.
TEST_F(OccupantsTest, AppendThatWouldReachPastTheRangeOrOntoTheHeaderStops) {
  const std::pair<int16_t, int> cases[] = {{32767, kWriteFailure}, {-1, kReadFailure}};
  for (auto [last, code] : cases) {
    SCOPED_TRACE(last);
    PutJoinFile(JoinHeader{last, 0}, {OccupantLink{3, 0}});
    Open();
    try {
      AddOccupant(*rig.game.MapFile, *rig.game.JoinFile, 5, 7);
      ADD_FAILURE() << "no run-time error";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.code, code);
    }
    EXPECT_TRUE(join_->writes.empty());
    EXPECT_TRUE(map_->writes.empty());
    EXPECT_EQ(HeaderOnDisk(), (JoinHeader{last, 0}));
  }
}

// A free head outside the links (or onto the header) is never handed out.
TEST_F(OccupantsTest, AFreeHeadOutsideTheLinksIsNotHandedOut) {
  // The file holds a link past LastRecord: readable, but not the header's.
  for (int16_t head : std::initializer_list<int16_t>{2, -3}) {
    SCOPED_TRACE(head);
    PutJoinFile(JoinHeader{1, head}, {OccupantLink{3, 0}, OccupantLink{4, 0}});
    Open();
    try {
      AddOccupant(*rig.game.MapFile, *rig.game.JoinFile, 5, 7);
      ADD_FAILURE() << "no run-time error";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.code, kReadFailure);
    }
    EXPECT_TRUE(join_->writes.empty());
    EXPECT_TRUE(map_->writes.empty());
  }
}

struct DamagedList {
  std::string name;
  int16_t head;
  std::vector<OccupantLink> links;  // records 1 up
};

// Records 1 and 2 hold players 1 and 2; the file holds 3 links.
void PrintTo(const DamagedList& d, std::ostream* os) { *os << d.name; }

const DamagedList kDamaged[] = {
    {"NextPastEnd", 1, {{1, 2}, {2, 4}, {3, 0}}},
    {"NextNegative", 1, {{1, 2}, {2, -3}, {3, 0}}},
    {"HeadPastEnd", 9, {{1, 0}, {2, 0}, {3, 0}}},
    {"HeadNegative", -1, {{1, 0}, {2, 0}, {3, 0}}},
    {"SelfLoop", 1, {{1, 2}, {2, 2}, {3, 0}}},
    {"LoopBackToHead", 1, {{1, 2}, {2, 3}, {3, 1}}},
};

class DamagedOccupantListTest : public OccupantsTest, public ::testing::WithParamInterface<DamagedList> {};

TEST_P(DamagedOccupantListTest, WalkAndRemovalStopWithReadFailure) {
  const DamagedList& d = GetParam();
  PutJoinFile(JoinHeader{3, 0}, d.links);
  SetHead(12, d.head);
  Open();

  int visits = 0;
  try {
    ForEachOccupant(*rig.game.JoinFile, d.head, [&visits](int16_t) { ++visits; });
    ADD_FAILURE() << "walk ended without a run-time error";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, kReadFailure);
  }
  EXPECT_LE(visits, 3);

  const std::vector<uint8_t> join = rig.Bytes("joinfile.dat");
  try {
    RemoveOccupant(*rig.game.MapFile, *rig.game.JoinFile, 12, 77);
    ADD_FAILURE() << "removal ended without a run-time error";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, kReadFailure);
  }
  EXPECT_TRUE(join_->writes.empty());
  EXPECT_EQ(rig.Bytes("joinfile.dat"), join);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedOccupantListTest, ::testing::ValuesIn(kDamaged),
                         [](const auto& c) { return c.param.name; });

}  // namespace
}  // namespace gravlok
