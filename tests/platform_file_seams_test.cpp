// The file seam's locks, appends, folder listings, renames, folder syncs,
// folders and small settings files, each failed the way a disk fails: every
// caller answers with a clear message (or the visit with its run-time
// error), never a crash, and nothing is left half done.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/board_drop.h"
#include "platform/files.h"
#include "platform/line_settings.h"
#include "platform/visit_lock.h"
#include "platform/visit_log.h"
#include "support/failing_file.h"
#include "support/fakes.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::FailingCalls;
using testing::FakeClock;
using testing::ReadBytes;
using testing::TempDir;
using testing::VisitRig;
using testing::WriteBytes;
using Kind = FailingCalls::Kind;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(FileSeams, EachNewOperationFailsWithAClearMessage) {
  TempDir dir;
  FailingCalls calls;
  PosixFileSystem files(dir.path(), calls);
  FakeClock clock;
  const std::string eio = std::strerror(EIO);
  WriteBytes(dir.File("DOOR.SYS"), Bytes("COM0:\r\n"));
  WriteBytes(dir.File(kLineSettingsFile), Bytes("port0 = stdio\n"));
  WriteBytes(dir.File("old.txt"), Bytes("kept"));

  struct Case {
    const char* what;
    Kind kind;
    // What the caller made of the failure: its message, or "" for none.
    std::function<std::string()> operation;
    std::string expected;
  };
  const Case cases[] = {
      {"the lock file cannot be opened", Kind::kOpen,
       [&] { return TryLockVisit(VisitLockPlace{files, dir.path(), clock}, 1).message; },
       "cannot open " + dir.File(kVisitLockFile) + ": " + eio},
      {"the lock cannot be taken", Kind::kLock,
       [&] { return TryLockVisit(VisitLockPlace{files, dir.path(), clock}, 1).message; },
       "cannot lock " + dir.File(kVisitLockFile) + ": " + eio},
      {"the waiting lock cannot be taken", Kind::kLock,
       [&] { return LockVisitWaiting(VisitLockPlace{files, dir.path(), clock}, 1, 5).message; },
       "cannot lock " + dir.File(kVisitLockFile) + ": " + eio},
      {"the log's append", Kind::kWrite,
       [&] {
         VisitLog log(files, dir.path(), clock);
         log.Write(1, "visit start");
         return std::string(log.Failed() ? "failed" : "");
       },
       "failed"},
      {"a drop folder's listing", Kind::kList,
       [&] {
         std::string error;
         return FindBoardDropFile(dir.path(), &error, files) ? std::string() : error;
       },
       "drop folder " + dir.path() + ": " + eio},
      {"the drop file's read", Kind::kRead,
       [&] {
         std::string error;
         return LoadBoardDrop(dir.File("DOOR.SYS"), DropName::kReal, &error, files) ? std::string() : error;
       },
       dir.File("DOOR.SYS") + ": " + eio},
      {"the line settings' read", Kind::kRead,
       [&] {
         std::string error;
         return LoadLineSettings(dir.path(), &error, files) ? std::string() : error;
       },
       std::string(kLineSettingsFile) + ": " + eio},
      {"a rename", Kind::kRename, [&] { return std::string(std::strerror(files.Rename("old.txt", "new.txt"))); }, eio},
      {"a folder's sync", Kind::kSync, [&] { return std::string(std::strerror(files.SyncFolder(""))); }, eio},
      {"a new folder", Kind::kFolder,
       [&] { return std::string(std::strerror(MakeFolders(files, "inbound/done"))); }, eio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.Arm(c.kind, 1, EIO);
    EXPECT_EQ(c.operation(), c.expected);
    EXPECT_TRUE(calls.Fired()) << "the operation went through the seam";
    calls.Disarm();
  }
  EXPECT_EQ(ReadBytes(dir.File("old.txt")), Bytes("kept")) << "the failed rename moved nothing";
  EXPECT_FALSE(std::filesystem::exists(dir.File("inbound"))) << "the failed folder was not made";
  EXPECT_TRUE(ReadBytes(dir.File(kVisitLogFile)).empty()) << "the failed append left no line";
  // Nothing stays held after a failure: the lock is free again.
  EXPECT_TRUE(TryLockVisit(VisitLockPlace{files, dir.path(), clock}, 2).Acquired());
}

// A lock the system refuses at the start of a visit stops it with the
// run-time error before any game file is opened, and the log says so.
TEST(FileSeams, AVisitLockThatFailsIsTheVisitsRunTimeError) {
  VisitRig rig;
  rig.WriteWorld();
  rig.WriteDropFile("Ann Caller");
  const std::vector<uint8_t> players = rig.Bytes("player.dat");
  rig.calls.Arm(Kind::kLock, 1, EIO);
  const int code = rig.Run();
  EXPECT_TRUE(rig.calls.Fired());
  EXPECT_NE(code, 0);
  std::vector<std::string> log = rig.LogEvents();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "node 1 visit not started: Runtime error " + std::to_string(code) + " (cannot lock " +
                           rig.dir.File(kVisitLockFile) + ": " + std::strerror(EIO) + ")");
  EXPECT_EQ(rig.Bytes("player.dat"), players) << "no game file touched";
}

}  // namespace
}  // namespace gravlok
