// The journal under the world's record files: a unit is held until its
// commit, journalled before a game file is touched, written again by the
// next writer when it was stopped, and never applied to another world.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "files/journal.h"
#include "files/map_file.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "support/failing_file.h"
#include "support/door_process.h"
#include "support/rig.h"
#include "support/sysop_cli.h"

namespace gravlok {
namespace {

using testing::FailingCalls;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
using Kind = FailingCalls::Kind;
using Bytes = std::vector<uint8_t>;

constexpr int kSize = 4;  // the records of the second file

// A map of a few cities whose roads depend on seed, and a file of 4-byte
// records 'a', 'b', 'c'.
void WriteWorld(const TempDir& dir, int seed) {
  Bytes map;
  for (int n = 1; n <= 5; ++n) {
    CityRecord c;
    c.CityNo = static_cast<int16_t>(n);
    c.RoadA = static_cast<int16_t>((n + seed) % 5 + 1);
    Bytes b = EncodeCity(c);
    map.insert(map.end(), b.begin(), b.end());
  }
  WriteBytes(dir.File(kMapFileName), map);
  WriteBytes(dir.File("list.dat"), Bytes{'a', 'a', 'a', 'a', 'b', 'b', 'b', 'b', 'c', 'c', 'c', 'c'});
}

Bytes Record(char c) { return Bytes(kSize, static_cast<uint8_t>(c)); }

// One unit over both files: a city's defence changed, record 1 rewritten,
// one record added.
void StageUnit(RecordFile& map, RecordFile& list) {
  CityRecord c = ReadCity(map, 2);
  c.DefenseHenchmen = 7;
  WriteCity(map, c);
  list.Write(1, Record('x'));
  list.Write(3, Record('y'));
}

struct World {
  explicit World(const TempDir& dir, FileCalls& calls = SystemFileCalls())
      : fs(dir.path(), calls), journal(fs), map(journal.Open(kMapFileName, kCityRecordSize)),
        list(journal.Open("list.dat", kSize)) {}
  PosixFileSystem fs;
  Journal journal;
  std::unique_ptr<RecordFile> map, list;
};

TEST(Journal, AUnitIsHeldUntilItsCommitAndReadBackMeanwhile) {
  TempDir dir;
  WriteWorld(dir, 1);
  const Bytes mapBefore = ReadBytes(dir.File(kMapFileName)), listBefore = ReadBytes(dir.File("list.dat"));
  World w(dir);
  w.journal.Commit();
  EXPECT_FALSE(std::filesystem::exists(dir.File(kJournalFileName))) << "a unit of no writes writes nothing";
  StageUnit(*w.map, *w.list);
  EXPECT_EQ(w.list->RecordCount(), 4);
  EXPECT_EQ(w.list->Read(1), Record('x'));
  EXPECT_EQ(ReadCity(*w.map, 2).DefenseHenchmen, 7);
  EXPECT_EQ(ReadBytes(dir.File(kMapFileName)), mapBefore);
  EXPECT_EQ(ReadBytes(dir.File("list.dat")), listBefore);
  w.journal.Commit();
  EXPECT_GT(std::filesystem::file_size(dir.File(kJournalFileName)), 0u) << "kept until the checkpoint";
  EXPECT_EQ(ReadBytes(dir.File("list.dat")), (Bytes{'a', 'a', 'a', 'a', 'x', 'x', 'x', 'x', 'c', 'c', 'c', 'c', 'y',
                                                    'y', 'y', 'y'}));
  w.journal.Checkpoint();
  EXPECT_FALSE(std::filesystem::exists(dir.File(kJournalFileName)));
}

// The journal of a writer stopped after its commit, before the game files
// were written: what the next writer finds.
std::string JournalOfStoppedWriter(int seed) {
  TempDir dir;
  WriteWorld(dir, seed);
  {
    World w(dir);
    StageUnit(*w.map, *w.list);
    w.journal.Commit();
  }
  std::string j;
  PosixFileSystem(dir.path()).ReadSmall(kJournalFileName, 1 << 20, &j);
  return j;
}

TEST(Journal, TheNextWriterWritesAStoppedUnitAgainOrDropsATornOne) {
  const std::string journal = JournalOfStoppedWriter(1);
  ASSERT_FALSE(journal.empty());
  struct Case {
    const char* name;
    size_t keep;  // bytes of the journal left
    bool applied;
    bool torn;
  };
  const Case cases[] = {
      {"whole", journal.size(), true, false},
      {"torn in its checksum", journal.size() - 1, false, true},
      {"torn in its records", journal.size() / 2, false, true},
      {"torn in its head", 3, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteWorld(dir, 1);
    const Bytes listBefore = ReadBytes(dir.File("list.dat"));
    PosixFileSystem fs(dir.path());
    ASSERT_EQ(fs.Append(kJournalFileName, std::string_view(journal).substr(0, c.keep)), 0);
    Recovery r = RecoverWorld(fs);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.torn, c.torn);
    EXPECT_EQ(r.units, c.applied ? 1 : 0);
    EXPECT_FALSE(r.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.File(kJournalFileName)));
    PosixFileSystem check(dir.path());
    auto map = check.OpenRecords(kMapFileName, kCityRecordSize);
    EXPECT_EQ(ReadCity(*map, 2).DefenseHenchmen, c.applied ? 7 : 0);
    EXPECT_EQ(ReadBytes(dir.File("list.dat")).size(), listBefore.size() + (c.applied ? kSize : 0));
    // Written again, a whole unit changes nothing more.
    if (c.applied) {
      Bytes once = ReadBytes(dir.File("list.dat"));
      ASSERT_EQ(check.Append(kJournalFileName, journal), 0);
      RecoverWorld(check);
      EXPECT_EQ(ReadBytes(dir.File("list.dat")), once);
    }
  }
}

// A journal is the world's own: carried into another world's folder it is
// dropped, and in a copy of its own folder it is written again.
TEST(Journal, AJournalIsWrittenOnlyIntoItsOwnWorld) {
  const std::string journal = JournalOfStoppedWriter(1);
  for (int seed : {1, 2}) {
    SCOPED_TRACE(seed == 1 ? "its own world, copied" : "another world");
    TempDir dir;
    WriteWorld(dir, seed);
    const Bytes mapBefore = ReadBytes(dir.File(kMapFileName)), listBefore = ReadBytes(dir.File("list.dat"));
    PosixFileSystem fs(dir.path());
    ASSERT_EQ(fs.Append(kJournalFileName, journal), 0);
    Recovery r = RecoverWorld(fs);
    EXPECT_EQ(r.foreign, seed != 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File(kJournalFileName)));
    EXPECT_EQ(ReadBytes(dir.File(kMapFileName)) == mapBefore, seed != 1);
    EXPECT_EQ(ReadBytes(dir.File("list.dat")) == listBefore, seed != 1);
  }
}

// The k-th write, sync or rename of a unit's commit and checkpoint fails
// (a full disk, a disk error): once the next writer has finished what was
// left, the files are as before the unit or as after it.
TEST(Journal, AFailedCallAtAnyPointLeavesTheUnitUndoneOrDone) {
  TempDir whole;
  WriteWorld(whole, 1);
  const Bytes mapBefore = ReadBytes(whole.File(kMapFileName)), listBefore = ReadBytes(whole.File("list.dat"));
  {
    World w(whole);
    StageUnit(*w.map, *w.list);
    w.journal.Checkpoint();
  }
  const Bytes mapAfter = ReadBytes(whole.File(kMapFileName)), listAfter = ReadBytes(whole.File("list.dat"));
  struct Case {
    Kind kind;
    int err;
  };
  for (Case c : {Case{Kind::kWrite, ENOSPC}, Case{Kind::kWrite, EIO}, Case{Kind::kSync, EIO}}) {
    bool failed = true;
    for (int k = 1; failed; ++k) {
      SCOPED_TRACE("call " + std::to_string(k) + " fails with " + std::to_string(c.err));
      TempDir dir;
      WriteWorld(dir, 1);
      FailingCalls calls;
      {
        World w(dir, calls);
        StageUnit(*w.map, *w.list);
        calls.Arm(c.kind, k, c.err, c.err == ENOSPC);
        try {
          w.journal.Checkpoint();
        } catch (const ProgramExit& e) {
          EXPECT_EQ(e.code, kWriteFailure);
        }
        failed = calls.Fired();
        calls.Disarm();
      }
      PosixFileSystem fs(dir.path());
      RecoverWorld(fs);
      const Bytes map = ReadBytes(dir.File(kMapFileName)), list = ReadBytes(dir.File("list.dat"));
      EXPECT_TRUE((map == mapBefore && list == listBefore) || (map == mapAfter && list == listAfter));
      EXPECT_FALSE(std::filesystem::exists(dir.File(kJournalFileName)));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(Journal, TheNextWriterRemovesStoppedWritersTemporaryFilesOnly) {
  TempDir dir;
  WriteWorld(dir, 1);
  for (const char* name : {".map.dat.new-4000001", ".GRAVLOK.SCR.new-4000002", ".map.dat.new-42", ".plain", "x.new-5"})
    WriteBytes(dir.File(name), Bytes{1});
  PosixFileSystem fs(dir.path());
  Recovery r = RecoverWorld(fs, [](int pid) { return pid == 42; });
  EXPECT_EQ(r.removed, (std::vector<std::string>{".GRAVLOK.SCR.new-4000002", ".map.dat.new-4000001"}));
  EXPECT_EQ(r.lines.size(), 2u);
  for (const char* kept : {".map.dat.new-42", ".plain", "x.new-5"})
    EXPECT_TRUE(std::filesystem::exists(dir.File(kept))) << kept;
}

// The sysop's check sees what a stopped writer left beside a sound world,
// and the next writing command clears it, saying so in the log.
TEST(Journal, CheckReportsWhatAStoppedWriterLeftAndTheNextCommandClearsIt) {
  TempDir dir;
  testing::MakeWorld(dir.path(), 3);
  const std::string temp = ".player.dat.new-4000003";
  WriteBytes(dir.File(temp), Bytes{1, 2});
  {
    PosixFileSystem fs(dir.path());
    Journal journal(fs);
    auto options = journal.Open(kOptionsFileName, 6);
    options->Write(0, options->Read(0));
    journal.Commit();
  }
  testing::CliResult check = testing::Cli({"check", dir.path()});
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("leak: " + std::string(kJournalFileName) + ": changes of a writer that was stopped"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("leak: " + temp + ": a temporary file of a writer that was stopped"), std::string::npos)
      << check.out;
  EXPECT_EQ(testing::Cli({"set", dir.path(), "--turns", "60"}).code, 0);
  EXPECT_EQ(testing::Cli({"check", dir.path()}).code, 0);
  std::string log;
  PosixFileSystem(dir.path()).ReadSmall("gravlok.log", 1 << 20, &log);
  EXPECT_NE(log.find("recovery: " + std::string(kJournalFileName) + ": 1 change of a stopped writer written again"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("recovery: removed " + temp), std::string::npos) << log;
}

}  // namespace
}  // namespace gravlok
