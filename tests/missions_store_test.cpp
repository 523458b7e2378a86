#include "files/missions_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files/courier_file.h"
#include "platform/exit.h"
#include "support/recording_file.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;
using testing::RecordingFile;
using testing::WriteBytes;

CourierRecord Mission(int16_t level, int16_t destination) {
  CourierRecord m;
  m.Level = level;
  m.Distance = 7;
  m.Destination = destination;
  m.TurnsRemaining = 20;
  m.TurnsAllowed = 25;
  m.NextRecord = 555;  // means nothing in memory; must not reach the file
  return m;
}

// A mission as it stands in the file, linked to next.
CourierRecord Stored(CourierRecord m, int16_t next) {
  m.NextRecord = next;
  return m;
}

// A header with recognisable reserved bytes, so a rewrite that loses them shows.
CourierHeader Header(int16_t last, int16_t freeHead) {
  CourierHeader h;
  h.LastRecord = last;
  h.Reserved = {1, 2, 3, 4, 0xF5, 0xF6, 0xF7, 0xF8};
  h.FreeHead = freeHead;
  return h;
}

class MissionsStoreTest : public ::testing::Test {
 protected:
  MissionsStoreTest() { rig.WriteWorld(); }

  // Header plus records 1 up; fixture bytes go to disk before Open.
  void PutCourierFile(const CourierHeader& h, const std::vector<CourierRecord>& records) {
    std::vector<uint8_t> bytes = EncodeCourierHeader(h);
    for (const CourierRecord& r : records) {
      std::vector<uint8_t> e = EncodeCourier(r);
      bytes.insert(bytes.end(), e.begin(), e.end());
    }
    rig.PutBytes("courrier.dat", bytes);
  }

  void Open() {
    auto file = std::make_unique<RecordingFile>(rig.files.OpenRecords("courrier.dat", kCourierRecordSize));
    file_ = file.get();
    rig.game.CourierFile = std::move(file);
  }

  std::vector<uint8_t> RawRecord(int n) {
    std::vector<uint8_t> bytes = rig.Bytes("courrier.dat");
    EXPECT_LE(static_cast<size_t>(n + 1) * kCourierRecordSize, bytes.size());
    auto at = bytes.begin() + n * kCourierRecordSize;
    return std::vector<uint8_t>(at, at + kCourierRecordSize);
  }
  CourierHeader HeaderOnDisk() { return DecodeCourierHeader(RawRecord(0)); }
  CourierRecord RecordOnDisk(int n) { return DecodeCourier(RawRecord(n)); }
  size_t RecordsOnDisk() { return rig.Bytes("courrier.dat").size() / kCourierRecordSize; }

  VisitRig rig{testing::Storage::kMemory};
  RecordingFile* file_ = nullptr;
};

TEST_F(MissionsStoreTest, EmptyListAndEmptyChainTouchNothing) {
  PutCourierFile(Header(2, 1), {CourierRecord{}, CourierRecord{}});
  Open();
  const std::vector<uint8_t> before = rig.Bytes("courrier.dat");

  MissionList empty;
  EXPECT_EQ(SaveCarriedMissions(*rig.game.CourierFile, empty), 0);
  EXPECT_TRUE(LoadCarriedMissions(*rig.game.CourierFile, 0).empty());
  FreeCourierRecord(*rig.game.CourierFile, 0);
  FreeCourierRecord(*rig.game.CourierFile, -3);

  EXPECT_TRUE(file_->reads.empty());
  EXPECT_TRUE(file_->writes.empty());
  EXPECT_EQ(rig.Bytes("courrier.dat"), before);
}

TEST_F(MissionsStoreTest, SaveAppendsBehindLastRecordAndChainsBackwards) {
  PutCourierFile(Header(5, 0), std::vector<CourierRecord>(5, Mission(9, 99)));
  Open();

  MissionList list{Mission(1, 101), Mission(-2, 102), Mission(3, 103)};
  EXPECT_EQ(SaveCarriedMissions(*rig.game.CourierFile, list), 8);
  EXPECT_TRUE(list.empty());

  EXPECT_EQ(RecordsOnDisk(), 9u);
  EXPECT_EQ(HeaderOnDisk(), Header(8, 0));
  // Field by field from the raw bytes: M1 in 6 (next 0), M2 in 7 (next 6), M3 in 8 (next 7).
  EXPECT_EQ(RawRecord(6), EncodeCourier(Stored(Mission(1, 101), 0)));
  EXPECT_EQ(RawRecord(7), EncodeCourier(Stored(Mission(-2, 102), 6)));
  EXPECT_EQ(RawRecord(8), EncodeCourier(Stored(Mission(3, 103), 7)));
  EXPECT_EQ(RawRecord(7), (std::vector<uint8_t>{0xFE, 0xFF, 7, 0, 102, 0, 20, 0, 25, 0, 6, 0}));
  // The records that were there before are left alone.
  EXPECT_EQ(RecordOnDisk(5), Mission(9, 99));
}

TEST_F(MissionsStoreTest, LoadRestoresOrderFreesChainAndNextSaveReusesIt) {
  PutCourierFile(Header(5, 0), std::vector<CourierRecord>(5, CourierRecord{}));
  Open();
  MissionList saved{Mission(1, 101), Mission(2, 102), Mission(3, 103)};
  ASSERT_EQ(SaveCarriedMissions(*rig.game.CourierFile, saved), 8);
  FreeCourierRecord(*rig.game.CourierFile, 3);  // an older free record heads the free list
  ASSERT_EQ(HeaderOnDisk(), Header(8, 3));

  file_->Forget();
  MissionList loaded = LoadCarriedMissions(*rig.game.CourierFile, 8);
  std::vector<int16_t> destinations;
  for (const CourierRecord& m : loaded) destinations.push_back(m.Destination);
  EXPECT_EQ(destinations, (std::vector<int16_t>{101, 102, 103}));
  EXPECT_EQ(loaded.front(), Stored(Mission(1, 101), 0));

  // Freed 8, then 7, then 6: the free list reads 6 -> 7 -> 8 -> 3.
  EXPECT_EQ(HeaderOnDisk(), Header(8, 6));
  EXPECT_EQ(RecordOnDisk(6).NextRecord, 7);
  EXPECT_EQ(RecordOnDisk(7).NextRecord, 8);
  EXPECT_EQ(RecordOnDisk(8).NextRecord, 3);
  EXPECT_EQ(file_->writes, (std::vector<int32_t>{8, 0, 7, 0, 6, 0}));

  file_->Forget();
  MissionList again{Mission(4, 104), Mission(5, 105), Mission(6, 106)};
  EXPECT_EQ(SaveCarriedMissions(*rig.game.CourierFile, again), 8);
  // Allocations took 6, 7, 8 in that order, each followed by its record.
  EXPECT_EQ(file_->writes, (std::vector<int32_t>{0, 6, 0, 7, 0, 8}));
  EXPECT_EQ(RecordsOnDisk(), 9u);
  EXPECT_EQ(HeaderOnDisk(), Header(8, 3));
  EXPECT_EQ(RecordOnDisk(6).Destination, 104);
  EXPECT_EQ(RecordOnDisk(8), Stored(Mission(6, 106), 7));
}

TEST_F(MissionsStoreTest, AppendIntoEmptyFileAndItsLimit) {
  Open();  // the world's courrier.dat: a bare header
  EXPECT_EQ(AppendCourierRecord(*rig.game.CourierFile), 1);
  EXPECT_EQ(RecordsOnDisk(), 2u);
  EXPECT_EQ(RecordOnDisk(1), CourierRecord{});
  EXPECT_EQ(HeaderOnDisk().LastRecord, 1);

  // Neither a full 16-bit range nor a damaged header may hand out record 0,
  // the header itself.
  const std::pair<int16_t, int> limits[] = {{32767, kWriteFailure}, {-1, kReadFailure}};
  for (auto [last, code] : limits) {
    SCOPED_TRACE(last);
    PutCourierFile(Header(last, 0), {Mission(1, 50)});
    file_->Forget();
    MissionList list{Mission(2, 60)};
    try {
      SaveCarriedMissions(*rig.game.CourierFile, list);
      ADD_FAILURE() << "no run-time error";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.code, code);
    }
    EXPECT_TRUE(file_->writes.empty());
    EXPECT_EQ(HeaderOnDisk(), Header(last, 0));
  }
}

// A free head outside the records (or onto the header) is never handed out.
TEST_F(MissionsStoreTest, AFreeHeadOutsideTheRecordsIsNotHandedOut) {
  // The file holds a record past LastRecord: readable, but not the header's.
  for (int16_t head : std::initializer_list<int16_t>{2, -3}) {
    SCOPED_TRACE(head);
    PutCourierFile(Header(1, head), {Mission(1, 50), Mission(3, 70)});
    Open();
    MissionList list{Mission(2, 60)};
    try {
      SaveCarriedMissions(*rig.game.CourierFile, list);
      ADD_FAILURE() << "no run-time error";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.code, kReadFailure);
    }
    EXPECT_TRUE(file_->writes.empty());
  }
}

TEST(MissionValueTest, LevelAndDistanceTimesTwentyFive) {
  struct Case {
    int16_t level, distance, value;
  };
  const Case cases[] = {
      {-1, 1, 0},
      {10, 41, 1275},
      {-10, 1, -225},  // the negative side is worth less
      {3, 5, 200},
      {32767, 32767, -50},  // kept to 16 bits
  };
  for (const Case& c : cases) {
    CourierRecord m;
    m.Level = c.level;
    m.Distance = c.distance;
    EXPECT_EQ(MissionValue(m), c.value) << c.level << " " << c.distance;
  }
}

struct DamagedChain {
  std::string name;
  int16_t first;
  std::vector<int16_t> next;  // NextRecord of records 1 up
};

void PrintTo(const DamagedChain& d, std::ostream* os) { *os << d.name; }

const DamagedChain kDamaged[] = {
    {"NextPastEnd", 1, {2, 4, 0}},
    {"NextNegative", 1, {2, -1, 0}},
    {"FirstPastEnd", 7, {0, 0, 0}},
    {"FirstNegative", -2, {0, 0, 0}},
    {"SelfLoop", 2, {0, 2, 0}},
    {"LoopOfTwo", 2, {0, 3, 2}},
    {"LoopOfThree", 1, {2, 3, 1}},
};

class DamagedChainTest : public MissionsStoreTest, public ::testing::WithParamInterface<DamagedChain> {};

TEST_P(DamagedChainTest, LoadStopsWithReadFailure) {
  const DamagedChain& d = GetParam();
  std::vector<CourierRecord> records;
  for (int16_t next : d.next) {
    CourierRecord r = Mission(1, 50);
    r.NextRecord = next;
    records.push_back(r);
  }
  PutCourierFile(Header(3, 0), records);
  Open();
  try {
    LoadCarriedMissions(*rig.game.CourierFile, d.first);
    FAIL() << "load ended without a run-time error";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, kReadFailure);
  }
  EXPECT_LE(file_->reads.size(), 10u);
  EXPECT_EQ(RecordsOnDisk(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedChainTest, ::testing::ValuesIn(kDamaged),
                         [](const auto& c) { return c.param.name; });

}  // namespace
}  // namespace gravlok
