// Game files that fail the way disks do: every errno the file layer maps,
// names that are no regular file, a disk that fills in the middle of a
// record, the scoreboard replaced whole or not at all, a failure in the
// middle of a visit and inside ShutDown, and the sysop tool's init when a
// sync or a rename fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/join_file.h"
#include "files/journal.h"
#include "files/map_file.h"
#include "files/player_file.h"
#include "game/scoreboard_view.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "score/scoreboard.h"
#include "support/failing_file.h"
#include "support/rig.h"
#include "sysop/world.h"

namespace gravlok {
namespace {

namespace fs = std::filesystem;
using testing::FailingCalls;
using testing::ReadBytes;
using testing::TempDir;
using testing::VisitRig;
using testing::WriteBytes;
using Kind = FailingCalls::Kind;

constexpr int kSize = 4;  // records of the scratch file
const std::vector<uint8_t> kRecord = {1, 2, 3, 4};

// The exit an operation ended the program with; code -1 when it returned.
ProgramExit ExitOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const ProgramExit& e) {
    return e;
  }
  return ProgramExit{-1, ""};
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What check says, run in a child process that the alarm kills when it
// takes longer than a few seconds: "blocked" then. An open waiting on a
// FIFO cannot be called off from inside the process that waits.
std::string WithinDeadline(const std::function<std::string()>& check) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(out[0]);
    ::alarm(5);
    std::string said;
    try {
      said = check();
    } catch (...) {
      said = "threw";
    }
    size_t done = 0;
    while (done < said.size()) {
      ssize_t put = ::write(out[1], said.data() + done, said.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) ::_exit(1);
      done += static_cast<size_t>(put);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[256];
  for (;;) {
    ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(buf, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "blocked";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return said;
}

// A directory with one record file of one record and one text file, reached
// through calls that can fail.
class FileLayer : public ::testing::Test {
 protected:
  FileLayer() {
    WriteBytes(dir.File("rec.dat"), kRecord);
    WriteBytes(dir.File("text.txt"), {'h', 'i'});
  }
  TempDir dir;
  FailingCalls calls;
  PosixFileSystem files{dir.path(), calls};
};

TEST_F(FileLayer, EveryErrnoEndsWithItsRunTimeError) {
  auto openRecords = [this] { files.OpenRecords("rec.dat", kSize); };
  auto readRecord = [this] { files.OpenRecords("rec.dat", kSize)->Read(0); };
  auto writeRecord = [this] { files.OpenRecords("rec.dat", kSize)->Write(0, kRecord); };
  auto writeText = [this] { files.WriteTextFile("text.txt", "new"); };
  auto readText = [this] { files.TryReadAll("text.txt"); };
  auto syncRecords = [this] { files.OpenRecords("rec.dat", kSize)->Sync(); };
  struct Case {
    const char* what;
    std::function<void()> operation;
    Kind kind;
    int err;
    int code;
  };
  const Case cases[] = {
      {"open, no such file", openRecords, Kind::kOpen, ENOENT, 2},
      {"open, a path part is no directory", openRecords, Kind::kOpen, ENOTDIR, 3},
      {"open, name too long", openRecords, Kind::kOpen, ENAMETOOLONG, 3},
      {"open, no permission", openRecords, Kind::kOpen, EACCES, 5},
      {"open, not permitted", openRecords, Kind::kOpen, EPERM, 5},
      {"open, read-only file system", openRecords, Kind::kOpen, EROFS, 5},
      {"open, a directory", openRecords, Kind::kOpen, EISDIR, 5},
      {"open, out of memory", openRecords, Kind::kOpen, ENOMEM, 203},
      {"open, unmapped: file not found", openRecords, Kind::kOpen, EMFILE, 2},
      {"pwrite, disk full", writeRecord, Kind::kWrite, ENOSPC, 101},
      {"pwrite, quota", writeRecord, Kind::kWrite, EDQUOT, 101},
      {"pwrite, file too large", writeRecord, Kind::kWrite, EFBIG, 101},
      {"pwrite, unmapped: write failure", writeRecord, Kind::kWrite, EIO, 101},
      {"pread, unmapped: read failure", readRecord, Kind::kRead, EIO, 100},
      {"pread, out of memory", readRecord, Kind::kRead, ENOMEM, 203},
      {"text open, unmapped: path not found", writeText, Kind::kOpen, EMFILE, 3},
      {"text open, no permission", writeText, Kind::kOpen, EACCES, 5},
      {"text write, disk full", writeText, Kind::kWrite, ENOSPC, 101},
      {"text write, unmapped: write failure", writeText, Kind::kWrite, EIO, 101},
      {"text read, unmapped: read failure", readText, Kind::kRead, EIO, 100},
      {"fsync, I/O error", syncRecords, Kind::kSync, EIO, 101},
      {"fsync, disk full", syncRecords, Kind::kSync, ENOSPC, 101},
      {"fsync, not possible here: still a write failure", syncRecords, Kind::kSync, EROFS, 101},
      {"text fsync, I/O error", writeText, Kind::kSync, EIO, 101},
      {"text rename, no permission", writeText, Kind::kRename, EACCES, 5},
      {"text rename, unmapped: write failure", writeText, Kind::kRename, EXDEV, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.Arm(c.kind, 1, c.err);
    ProgramExit e = ExitOf(c.operation);
    EXPECT_TRUE(calls.Fired());
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.localMessage, "Runtime error " + std::to_string(c.code));
  }
  calls.Disarm();
  EXPECT_EQ(ReadBytes(dir.File("rec.dat")), kRecord) << "no failed write reached the file";
  EXPECT_EQ(ReadBytes(dir.File("text.txt")), (std::vector<uint8_t>{'h', 'i'})) << "no failed write reached the file";
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"rec.dat", "text.txt"})) << "no temporary file left";
}

// Under the run-time error's own line the sysop reads what failed, on which
// file, the system's reason and what to do; {dir} is the game folder.
TEST_F(FileLayer, TheSysopIsToldWhatFailedWhyAndWhatToDo) {
  auto openRecords = [this] { files.OpenRecords("rec.dat", kSize); };
  auto readRecord = [this] { files.OpenRecords("rec.dat", kSize)->Read(0); };
  auto writeRecord = [this] { files.OpenRecords("rec.dat", kSize)->Write(0, kRecord); };
  auto growRecords = [this] { files.OpenRecords("rec.dat", kSize)->Write(1, kRecord); };
  auto syncRecords = [this] { files.OpenRecords("rec.dat", kSize)->Sync(); };
  auto writeText = [this] { files.WriteTextFile("text.txt", "new"); };
  struct Case {
    const char* what;
    std::function<void()> operation;
    std::function<void()> fault;
    const char* account;
  };
  auto fails = [this](Kind kind, int err) { return [this, kind, err] { calls.Arm(kind, 1, err); }; };
  const Case cases[] = {
      {"a missing file", openRecords, fails(Kind::kOpen, ENOENT),
       "Runtime error 2: no rec.dat in {dir}; restore it from a backup"},
      {"a read-only file system", openRecords, fails(Kind::kOpen, EROFS),
       "Runtime error 5: cannot write rec.dat in {dir} (read-only file system); the game folder must be on a file "
       "system mounted read-write"},
      {"no permission", openRecords, fails(Kind::kOpen, EACCES),
       "Runtime error 5: cannot open rec.dat in {dir} (permission denied); the board's user must be able to read "
       "and write the game folder and its files"},
      {"too many open files", openRecords, fails(Kind::kOpen, EMFILE),
       "Runtime error 2: cannot open rec.dat in {dir} (too many open files); raise the board's limit on open files "
       "(ulimit -n)"},
      {"a full disk", writeRecord, fails(Kind::kWrite, ENOSPC),
       "Runtime error 101: the disk is full writing rec.dat; free space, then the next visit mends the world"},
      {"a disk that fills in the middle of a record", growRecords, [this] { calls.FillDiskAfter(2); },
       "Runtime error 101: the disk is full writing rec.dat; free space, then the next visit mends the world"},
      {"a quota used up", writeText, fails(Kind::kWrite, EDQUOT),
       "Runtime error 101: the board's user has used up his disk quota writing text.txt; raise the quota or free "
       "space, then the next visit mends the world"},
      {"a disk error reading", readRecord, fails(Kind::kRead, EIO),
       "Runtime error 100: cannot read rec.dat in {dir} (input/output error); check the disk, then run: "
       "gravlok-sysop check {dir}"},
      {"a disk error syncing", syncRecords, fails(Kind::kSync, EIO),
       "Runtime error 101: cannot write rec.dat in {dir} (input/output error); check the disk, then the next visit "
       "mends the world"},
      {"a rename the system refuses", writeText, fails(Kind::kRename, EXDEV),
       "Runtime error 101: cannot write text.txt in {dir} (invalid cross-device link); check the disk, then the "
       "next visit mends the world"},
      {"a read past the end", [this] { files.OpenRecords("rec.dat", kSize)->Read(3); }, [] {},
       "Runtime error 100: rec.dat in {dir} ends inside record 3; run: gravlok-sysop check {dir}"},
      {"a folder in the place of the file", [this] { files.OpenRecords("sub", kSize); },
       [this] { fs::create_directory(dir.File("sub")); },
       "Runtime error 5: cannot open sub in {dir} (it is a folder); only a plain file may stand under that name"},
      {"a FIFO in the place of the file", [this] { files.OpenRecords("pipe", kSize); },
       [this] { ::mkfifo(dir.File("pipe").c_str(), 0644); },
       "Runtime error 5: pipe in {dir} is not a plain file; only a plain file may stand under that name"},
      {"a damaged record no file is named for", [] { RunTimeError(kReadFailure); }, [] {},
       "Runtime error 100: a game file in {dir} holds what the game cannot use; run: gravlok-sysop check {dir}"},
      {"out of memory", [] { RunTimeError(kOutOfMemory); }, [] {},
       "Runtime error 203: the door ran out of memory; give the board's user more memory, then the next visit "
       "mends the world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.Disarm();
    c.fault();
    ProgramExit e = ExitOf(c.operation);
    std::string expected = c.account;
    for (size_t at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}", at + 1))
      expected.replace(at, 5, dir.path());
    EXPECT_EQ(ExplainExit(e, dir.path()), expected);
  }
  calls.Disarm();
  EXPECT_EQ(ExplainExit(ProgramExit{0, ""}, dir.path()), "") << "a visit that ended as it should";
}

TEST_F(FileLayer, AnUnopenableTextFileIsNoneAndNoError) {
  calls.Arm(Kind::kOpen, 1, EACCES);
  EXPECT_EQ(files.TryReadAll("text.txt"), std::nullopt);
  EXPECT_TRUE(calls.Fired());
  calls.Arm(Kind::kOpen, 1, EACCES);
  EXPECT_FALSE(files.Exists("text.txt"));
  EXPECT_TRUE(calls.Fired());
  EXPECT_EQ(files.TryReadAll("text.txt"), "hi");
}

TEST_F(FileLayer, InterruptedCallsAreMadeAgain) {
  auto record = files.OpenRecords("rec.dat", kSize);
  calls.Arm(Kind::kWrite, 1, EINTR);
  record->Write(1, std::vector<uint8_t>{5, 6, 7, 8});
  calls.Arm(Kind::kRead, 1, EINTR);
  EXPECT_EQ(record->Read(1), (std::vector<uint8_t>{5, 6, 7, 8}));
  EXPECT_EQ(calls.Seen(), 2) << "the interrupted read and the one that read";
  calls.Arm(Kind::kWrite, 1, EINTR);
  files.WriteTextFile("text.txt", "again");
  calls.Arm(Kind::kRead, 1, EINTR);
  EXPECT_EQ(files.TryReadAll("text.txt"), "again");
  EXPECT_TRUE(calls.Fired());
  calls.Arm(Kind::kSync, 1, EINTR);
  record->Sync();
  EXPECT_EQ(calls.Seen(), 2) << "the interrupted fsync and the one that synced";
}

TEST_F(FileLayer, FaultsCountFromArmingAndAFullDiskStaysFull) {
  auto record = files.OpenRecords("rec.dat", kSize);
  record->Write(1, kRecord);  // before arming: not counted
  calls.Arm(Kind::kWrite, 2, ENOSPC, true);
  record->Read(0);  // another kind: not counted
  record->Write(2, kRecord);
  EXPECT_FALSE(calls.Fired());
  EXPECT_EQ(ExitOf([&] { record->Write(3, kRecord); }).code, 101);
  EXPECT_EQ(ExitOf([&] { record->Write(3, kRecord); }).code, 101) << "the disk is still full";
  EXPECT_EQ(calls.Failures(), 2);
  EXPECT_EQ(record->RecordCount(), 3);

  calls.Arm(Kind::kWrite, 1, ENOSPC);
  EXPECT_EQ(ExitOf([&] { record->Write(3, kRecord); }).code, 101);
  record->Write(3, kRecord);  // one failure only
  calls.Disarm();
  record->Write(4, kRecord);
  EXPECT_EQ(record->RecordCount(), 5);
}

TEST_F(FileLayer, SyncReachesTheDiskAndAFailureNamesTheFile) {
  auto record = files.OpenRecords("rec.dat", kSize);
  record->Write(1, kRecord);
  calls.Arm(Kind::kSync, 2, EIO);
  record->Sync();
  EXPECT_EQ(calls.Seen(), 1) << "one fsync of the file";
  EXPECT_FALSE(calls.Fired());

  calls.Arm(Kind::kSync, 1, EIO);
  ProgramExit e = ExitOf([&] { record->Sync(); });
  EXPECT_EQ(e.code, 101);
  EXPECT_EQ(e.detail, "sync rec.dat");
  calls.Disarm();
  record->Close();
  e = ExitOf([&] { record->Sync(); });
  EXPECT_EQ(e.code, 101) << "a closed file cannot be synced";
  EXPECT_EQ(e.detail, "sync rec.dat");
}

// Whatever is there instead of a regular file, nothing waits on it: a game
// file is refused (error 5) and a text file is as good as missing. A link
// to a regular file counts as the file.
TEST_F(FileLayer, ANameThatIsNoRegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    std::function<int(const std::string& path)> make;
    const char* outcome;
  };
  const std::string refused = "open 5, exists no, read none";
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644); }, refused.c_str()},
      {"a directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0755); }, refused.c_str()},
      {"a link to /dev/null", [](const std::string& p) { return ::symlink("/dev/null", p.c_str()); }, refused.c_str()},
      {"a link to /dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()); }, refused.c_str()},
      {"a link to a FIFO",
       [this](const std::string& p) {
         return ::mkfifo(dir.File("fifo").c_str(), 0644) == 0 ? ::symlink(dir.File("fifo").c_str(), p.c_str()) : -1;
       },
       refused.c_str()},
      {"a link to a regular file",
       [this](const std::string& p) { return ::symlink(dir.File("rec.dat").c_str(), p.c_str()); },
       "open ok, exists yes, read 4 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.File("fifo"));
    fs::remove_all(dir.File("odd"));
    ASSERT_EQ(c.make(dir.File("odd")), 0) << std::strerror(errno);
    std::string outcome = WithinDeadline([this] {
      const int code = ExitOf([this] { files.OpenRecords("odd", kSize); }).code;
      const bool exists = files.Exists("odd");
      const std::optional<std::string> text = files.TryReadAll("odd");
      return std::string("open ") + (code == -1 ? "ok" : std::to_string(code)) + ", exists " +
             (exists ? "yes" : "no") + ", read " + (text ? std::to_string(text->size()) + " bytes" : "none");
    });
    EXPECT_EQ(outcome, c.outcome);
  }
}

// A record write that fails part way: one that was to grow the file is
// taken back, so the file still ends on whole records with its old ones
// untouched; one over a record inside the file cannot be.
TEST_F(FileLayer, AWriteCutShortLeavesNoPartRecordAtTheEnd) {
  const std::vector<uint8_t> next = {5, 6, 7, 8};
  const std::vector<uint8_t> two = {1, 2, 3, 4, 9, 9, 9, 9};
  struct Case {
    const char* what;
    std::vector<uint8_t> before;
    std::function<void()> fault;
    int32_t record;
    std::vector<uint8_t> after;
    std::string detail;
  };
  const Case cases[] = {
      {"a short write, then the disk is full", kRecord, [this] { calls.FillDiskAfter(2); }, 1, kRecord,
       "write rec.dat record 1"},
      {"a short write, then an I/O error", kRecord,
       [this] {
         calls.FillDiskAfter(2);
         calls.Arm(Kind::kWrite, 2, EIO);
       },
       1, kRecord, "write rec.dat record 1"},
      {"a short write past the end", kRecord, [this] { calls.FillDiskAfter(3); }, 3, kRecord,
       "write rec.dat record 3"},
      {"the cut back interrupted and made again", kRecord,
       [this] {
         calls.FillDiskAfter(2);
         calls.Arm(Kind::kTruncate, 1, EINTR);
       },
       1, kRecord, "write rec.dat record 1"},
      {"the cut back fails too: the log says so", kRecord,
       [this] {
         calls.FillDiskAfter(2);
         calls.Arm(Kind::kTruncate, 1, EIO);
       },
       1, {1, 2, 3, 4, 5, 6}, "write rec.dat record 1, a part record left at its end"},
      {"a short write over the first of two records", two, [this] { calls.FillDiskAfter(2); }, 0,
       {5, 6, 3, 4, 9, 9, 9, 9}, "write rec.dat record 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.Disarm();
    WriteBytes(dir.File("rec.dat"), c.before);
    auto record = files.OpenRecords("rec.dat", kSize);
    c.fault();
    ProgramExit e = ExitOf([&] { record->Write(c.record, next); });
    EXPECT_EQ(e.code, 101);
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(ReadBytes(dir.File("rec.dat")), c.after);
  }
}

// The welcome screen is sent at login and the game files opened at start:
// a FIFO in either place used to wait there for a writer for ever.
TEST(VisitFailure, AFifoInTheGameDirectoryNeverHoldsUpTheVisit) {
  struct Case {
    const char* name;
    bool enrols;
    const char* outcome;
  };
  const Case cases[] = {
      {"gravlok.msg", true, "exit 0, node 1 visit end: quit, draws left 0"},
      {"player.dat", false, "exit 5, node 1 visit end: Runtime error 5 (open player.dat), draws left 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisitRig rig;
    rig.WriteWorld();
    rig.WriteDropFile("Caller", 1);
    fs::remove(rig.dir.File(c.name));
    ASSERT_EQ(::mkfifo(rig.dir.File(c.name).c_str(), 0644), 0) << std::strerror(errno);
    rig.link.keys.Type("Hue\ry\rq\ry\r");
    if (c.enrols) rig.random.Expect(2, 1);
    std::string outcome = WithinDeadline([&rig] {
      int code = rig.Run();
      std::vector<std::string> log = rig.LogEvents();
      return "exit " + std::to_string(code) + ", " + (log.empty() ? "no log" : log.back()) + ", draws left " +
             std::to_string(rig.random.Left());
    });
    EXPECT_EQ(outcome, c.outcome);
  }
}

// A new caller is appended to player.dat at login; the disk has room for
// half of his record, which goes to the journal first.
TEST(VisitFailure, ANewPlayerTheDiskCannotHoldIsNotHalfWritten) {
  VisitRig rig;
  rig.WriteWorld();
  rig.PutPlayer(testing::ReturningPlayer(0, "Ann", 1));
  rig.WriteDropFile("Newcomer");
  rig.Enrol();
  const std::vector<uint8_t> before = rig.Bytes("player.dat");
  rig.calls.FillDiskAfter(kPlayerRecordSize / 2);
  EXPECT_EQ(rig.Run(), 101);
  EXPECT_NE(rig.console.transcript.find("Newcomer known as Tester [N]? y\n\nRuntime error 101\n"), std::string::npos)
      << rig.console.transcript;
  EXPECT_EQ(rig.Bytes("player.dat"), before);
  std::vector<std::string> log = rig.LogEvents();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "node 1 visit end: Runtime error 101 (write gravlok.jnl)");
}

// GRAVLOK.SCR is replaced at the end of a visit: a failure at any step
// leaves the old board byte for byte and nothing else in the directory.
class ScoreboardReplace : public ::testing::Test {
 protected:
  ScoreboardReplace() {
    rig.WriteWorld();
    rig.PutPlayer(testing::ReturningPlayer(0, "Ann", 1));
    g.PlayerFile = rig.files.OpenRecords("player.dat", kPlayerRecordSize);
  }
  ProgramExit Replace() {
    return ExitOf([this] { WriteScoreboard(g, *g.PlayerFile, g.CurrentPlayer, 10, true); });
  }
  std::string Board() const {
    std::vector<uint8_t> b = rig.Bytes(kScoreboardFileName);
    return std::string(b.begin(), b.end());
  }
  VisitRig rig;
  Game& g = rig.game;
  const std::vector<uint8_t> old = {'o', 'l', 'd', '\r', '\n'};
};

TEST_F(ScoreboardReplace, AFailureAtAnyStepLeavesTheOldBoard) {
  struct Case {
    const char* what;
    std::function<void(FailingCalls&)> fault;
    int code;
    const char* detail;
  };
  const Case cases[] = {
      {"the temporary file cannot be made", [](FailingCalls& c) { c.Arm(Kind::kOpen, 1, EACCES); }, 5,
       "write GRAVLOK.SCR"},
      {"the first write fails", [](FailingCalls& c) { c.Arm(Kind::kWrite, 1, EIO); }, 101, "write GRAVLOK.SCR"},
      {"the disk fills part way", [](FailingCalls& c) { c.FillDiskAfter(100); }, 101, "write GRAVLOK.SCR"},
      {"the fsync fails", [](FailingCalls& c) { c.Arm(Kind::kSync, 1, EIO); }, 101, "sync GRAVLOK.SCR"},
      {"the rename fails", [](FailingCalls& c) { c.Arm(Kind::kRename, 1, EIO); }, 101, "rename GRAVLOK.SCR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.calls.Disarm();
    WriteBytes(rig.dir.File(kScoreboardFileName), old);
    const std::vector<std::string> names = NamesIn(rig.dir.path());
    c.fault(rig.calls);
    ProgramExit e = Replace();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(rig.Bytes(kScoreboardFileName), old);
    EXPECT_EQ(NamesIn(rig.dir.path()), names) << "no temporary file left";
  }
}

TEST_F(ScoreboardReplace, TheNewBoardTakesThePlaceOfWhateverWasThere) {
  struct Case {
    const char* what;
    std::function<int(const std::string& path)> make;
    const char* outcome;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) { return 0; }, "exit -1, a regular file"},
      {"an old board", [this](const std::string& p) { WriteBytes(p, old); return 0; }, "exit -1, a regular file"},
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644); }, "exit -1, a regular file"},
      {"a directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0755); }, "exit 5, no regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(rig.dir.File(kScoreboardFileName));
    ASSERT_EQ(c.make(rig.dir.File(kScoreboardFileName)), 0) << std::strerror(errno);
    std::vector<std::string> names = NamesIn(rig.dir.path());
    names.push_back(kScoreboardFileName);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string outcome = WithinDeadline([this] {
      const int code = Replace().code;
      return "exit " + std::to_string(code) + ", " +
             (fs::is_regular_file(rig.dir.File(kScoreboardFileName)) ? "a regular file" : "no regular file");
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(NamesIn(rig.dir.path()), names) << "no temporary file left";
    if (fs::is_regular_file(rig.dir.File(kScoreboardFileName))) {
      EXPECT_EQ(Board().rfind("\r\n(-=)(=-=)", 0), 0u) << Board();
      EXPECT_NE(Board().find("    1     > Ann"), std::string::npos) << Board();
    }
  }
}

// The whole-file reads and the size, cut and sync a repair works with.
TEST_F(FileLayer, BulkReadTornSizeCutAndSync) {
  WriteBytes(dir.File("rec.dat"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  auto record = files.OpenRecords("rec.dat", kSize);
  EXPECT_EQ(record->ByteSize(), 14);
  EXPECT_EQ(record->RecordCount(), 3) << "the torn tail is no record";

  std::vector<uint8_t> buf(2 * kSize);
  calls.Arm(Kind::kRead, 1, EINTR);
  record->ReadRecords(1, 2, buf.data());
  EXPECT_EQ(buf, (std::vector<uint8_t>{5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(calls.Seen(), 2) << "one interrupted pread and the one that read both records";
  EXPECT_EQ(ExitOf([&] { record->ReadRecords(2, 2, buf.data()); }).code, 100) << "record 3 is torn";
  calls.Arm(Kind::kRead, 1, EIO);
  EXPECT_EQ(ExitOf([&] { record->ReadRecords(0, 2, buf.data()); }).code, 100);

  calls.Arm(Kind::kTruncate, 1, EIO);
  EXPECT_EQ(ExitOf([&] { record->Truncate(3); }).code, 101);
  EXPECT_EQ(record->ByteSize(), 14) << "a failed cut cut nothing";
  record->Truncate(3);
  EXPECT_EQ(ReadBytes(dir.File("rec.dat")), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  calls.Arm(Kind::kSync, 1, EIO);
  EXPECT_EQ(ExitOf([&] { record->Sync(); }).code, 101);
  record->Sync();
  EXPECT_EQ(calls.Seen(), 2);
}

// A visit of Ann, a returning player (player 0, in city 1 of the rig's world,
// where each city has a road to the next), with 10 henchmen and nothing
// else to leave in a city.
void ReadyAnn(VisitRig& r) {
  r.WriteWorld();
  r.WriteDropFile("Ann");
  r.PutPlayer(testing::ReturningPlayer(0, "Ann", 1));
}

// The command X arms the fault, so it counts from there on; with hangUp the
// next prompt ends the visit through ShutDown, as a hang-up does.
void ArmAtX(VisitRig& r, Kind kind, int n, int err, bool hangUp) {
  r.game.Commands['X'] = [&r, kind, n, err, hangUp](Game&) {
    r.calls.Arm(kind, n, err);
    r.events.stop = hangUp;
  };
  r.console.keys.Type("x\r");
}

JoinHeader JoinHeaderOnDisk(const VisitRig& r) {
  std::vector<uint8_t> join = r.Bytes("joinfile.dat");
  join.resize(kJoinRecordSize);
  return DecodeJoinHeader(join);
}

// Ann starts parked in city 1, so login writes to the files before X. She
// leaves 4 henchmen in city 1 (at the prompt the journal, the city, then
// her record), goes to city 2 (the journal and her record at the prompt)
// and tries to leave 3 there: the sixth write after X, the journal's, finds
// the disk full.
TEST(VisitFailure, AFullDiskInPlayEndsTheVisitWhereItStood) {
  VisitRig rig;
  ReadyAnn(rig);
  CityRecord c1 = rig.CityOnDisk(1);
  c1.OccupantHead = 1;
  rig.PutCity(c1);
  std::vector<uint8_t> join = EncodeJoinHeader(JoinHeader{1, 0});
  std::vector<uint8_t> link = EncodeLink(OccupantLink{0, 0});
  join.insert(join.end(), link.begin(), link.end());
  WriteBytes(rig.dir.File("joinfile.dat"), join);
  const std::vector<uint8_t> playersBefore = rig.Bytes("player.dat");
  const CityRecord c2Before = rig.CityOnDisk(2);

  ArmAtX(rig, Kind::kWrite, 6, ENOSPC, false);
  rig.console.keys.Type("o\r4\r" "g\r2\r" "o\r3\r" "q\ry\r");
  rig.random.Expect(17, 0);
  EXPECT_EQ(rig.Run(), 101);
  EXPECT_TRUE(rig.calls.Fired());
  EXPECT_EQ(rig.calls.Seen(), 6) << "nothing was written after the failure";
  EXPECT_NE(rig.console.transcript.find("add how many? 3\n\n\nRuntime error 101\n"), std::string::npos)
      << rig.console.transcript;
  EXPECT_NE(rig.ScreenText().find("Runtime error 101"), std::string::npos) << rig.ScreenText();
  EXPECT_EQ(rig.console.transcript.find("Quit [N]?"), std::string::npos) << "the visit stopped at the failure";

  // Login took her out of city 1, and the first occupation reached the disk.
  CityRecord c1After = rig.CityOnDisk(1);
  EXPECT_EQ(c1After.OccupantHead, 0);
  EXPECT_EQ(c1After.Defender, 0);
  EXPECT_EQ(c1After.DefenseHenchmen, 4);
  EXPECT_EQ(JoinHeaderOnDisk(rig), (JoinHeader{1, 1})) << "her link went on the free list";
  // Neither the failed write nor anything ShutDown would have written is there.
  EXPECT_EQ(rig.CityOnDisk(2), c2Before);
  EXPECT_TRUE(rig.ParkedIn(1).empty());
  EXPECT_TRUE(rig.ParkedIn(2).empty());
  // Her record stands as at the last prompt: in city 2, her force in city 1
  // counted, so nothing of hers but the failed command is lost.
  PlayerRecord onDisk = rig.PlayerOnDisk(0);
  EXPECT_NE(rig.Bytes("player.dat"), playersBefore);
  EXPECT_EQ(onDisk.City, 2);
  EXPECT_EQ(onDisk.DeployedHenchmen, 4);
  EXPECT_EQ(onDisk.Henchmen, 6);
}

// A caller on the line when the disk fills in play reads that the game
// cannot go on, and nothing of why; the sysop reads why on the local screen.
TEST(VisitFailure, AFullDiskInPlayTellsTheSysopWhyAndTheCallerOnlyThatItStops) {
  VisitRig rig;
  rig.WriteWorld();
  rig.WriteDropFile("Ann", 1);
  rig.PutPlayer(testing::ReturningPlayer(0, "Ann", 1));
  rig.game.Commands['X'] = [&rig](Game&) { rig.calls.FillDiskAfter(0); };
  rig.link.keys.Type("x\ro\r4\r");
  EXPECT_EQ(rig.Run(), 101);
  EXPECT_NE(rig.console.transcript.find("\nRuntime error 101\nRuntime error 101: the disk is full writing "),
            std::string::npos)
      << rig.console.transcript;
  EXPECT_NE(rig.console.transcript.find("; free space, then the next visit mends the world\n"), std::string::npos)
      << rig.console.transcript;
  const std::string caller = "\r\nGravlok cannot go on right now; the sysop has been told.\r\n";
  ASSERT_GE(rig.link.sent.size(), caller.size());
  EXPECT_EQ(rig.link.sent.substr(rig.link.sent.size() - caller.size()), caller) << "the last the caller reads";
  for (const char* secret : {".dat", "Runtime error", "disk"})
    EXPECT_EQ(rig.link.sent.find(secret), std::string::npos) << secret;
  EXPECT_EQ(rig.link.deinits, 1) << "the line is closed once, after the line";
}

// ShutDown parks Ann in city 1 (the journal, then a new join header, a
// fresh link that holds her, written once, the city record); her record
// was saved at the prompt and has not changed since, so it is not written
// again. A
// failed journal leaves the world as it stood; after it, whatever failed,
// the next start writes the whole parking again.
TEST(VisitFailure, AFailureInShutDownLeavesTheParkingWholeOrNotBegun) {
  struct Case {
    int failingWrite;
    int code;
    JoinHeader header;
    size_t joinRecords;
    bool parked;
  };
  const Case cases[] = {
      {1, 101, {0, 0}, 1, false},  // the journal: nothing of the parking is anywhere
      {2, 101, {1, 0}, 2, true},   // the join header
      {3, 101, {1, 0}, 2, true},   // her link
      {4, 101, {1, 0}, 2, true},   // the city record
      {5, 0, {1, 0}, 2, true},     // there is no fifth write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("write " + std::to_string(c.failingWrite) + " fails");
    VisitRig r;
    ReadyAnn(r);
    ArmAtX(r, Kind::kWrite, c.failingWrite, EIO, true);
    EXPECT_EQ(r.Run(), c.code);
    EXPECT_EQ(r.calls.Fired(), c.code != 0);
    EXPECT_EQ(r.console.transcript.find("Runtime error 101\n") != std::string::npos, c.code != 0);
    r.calls.Disarm();
    PosixFileSystem disk(r.dir.path());
    RecoverWorld(disk);
    EXPECT_EQ(JoinHeaderOnDisk(r), c.header);
    EXPECT_EQ(r.Bytes("joinfile.dat").size(), static_cast<size_t>(kJoinRecordSize) * c.joinRecords);
    EXPECT_EQ(r.ParkedIn(1), c.parked ? std::vector<int16_t>{0} : std::vector<int16_t>{});
    EXPECT_EQ(r.PlayerOnDisk(0).LastDay, 22) << "today's visit was saved at the first prompt";
  }
}

// The sysop tool's init: every file is staged, synced and closed, then all
// are renamed into place, then the directory is synced.
class SysopInitFailure : public ::testing::Test {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs init with the fault armed; the error it reported.
  WorldError Init(Kind kind, int n, int err, bool force = false) {
    WorldOptions o;
    o.seed = 9;
    o.force = force;
    calls.Arm(kind, n, err);
    try {
      CreateWorld(dir.path(), o, calls);
    } catch (const WorldError& e) {
      return e;
    }
    return WorldError(WorldError::Kind::kBadValue, "init reported success");
  }
  TempDir dir;
  FailingCalls calls;
};

TEST_F(SysopInitFailure, AFailureBeforeTheFirstRenameLeavesTheDirectoryAsItWas) {
  struct Case {
    const char* what;
    Kind kind;
    int n;
    int err;
  };
  const Case cases[] = {
      {"the first file cannot be created", Kind::kOpen, 1, EACCES},
      {"the first write finds the disk full", Kind::kWrite, 1, ENOSPC},
      {"the last write fails", Kind::kWrite, 5, EIO},
      {"the first file's sync fails", Kind::kSync, 1, EIO},
      {"the last file's sync fails", Kind::kSync, 7, EIO},
      {"the first rename fails", Kind::kRename, 1, EXDEV},
  };
  for (bool force : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (force ? ", over an old world" : ", in an empty directory"));
      for (const std::string& name : Names()) fs::remove(dir.File(name));
      if (force) {
        WriteBytes(dir.File(kPlayerFileName), {'o', 'l', 'd'});
        WriteBytes(dir.File(kMapFileName), {'m', 'a', 'p'});
      }
      const std::vector<std::string> before = Names();
      WorldError e = Init(c.kind, c.n, c.err, force);
      EXPECT_TRUE(calls.Fired());
      EXPECT_EQ(e.kind(), WorldError::Kind::kIo) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::strerror(c.err)), std::string::npos) << e.what();
      EXPECT_EQ(Names(), before) << "no world file and no temporary file left";
      if (force) {
        EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(ReadBytes(dir.File(kMapFileName)), (std::vector<uint8_t>{'m', 'a', 'p'}));
      }
    }
  }
}

// Once a file is in place a later failed rename cannot leave the directory
// as it was: init says so, and the journal keeps the rest, which the next
// writer (here its recovery) puts in place, leaving no temporary file.
TEST_F(SysopInitFailure, ALaterFailedRenameReportsAnIncompleteWorldThatRecoveryFinishes) {
  WorldError e = Init(Kind::kRename, 4, EIO);
  EXPECT_TRUE(calls.Fired());
  EXPECT_EQ(e.kind(), WorldError::Kind::kIo);
  std::string what = e.what();
  EXPECT_NE(what.find(std::string("cannot put ") + dir.File(kWorldFileNames[3])), std::string::npos) << what;
  EXPECT_NE(what.find("incomplete"), std::string::npos) << what;
  for (size_t i = 3; i < kWorldFileNames.size(); ++i)
    EXPECT_FALSE(fs::exists(dir.File(kWorldFileNames[i]))) << kWorldFileNames[i] << " was not put in place";
  calls.Disarm();
  PosixFileSystem disk(dir.path());
  Recovery r = RecoverWorld(disk);
  EXPECT_EQ(r.renames, static_cast<int>(kWorldFileNames.size()) - 3);
  std::vector<std::string> names(kWorldFileNames.begin(), kWorldFileNames.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Names(), names) << "the whole new world, and nothing else";
}

}  // namespace
}  // namespace gravlok
