// What the real door says when it cannot go on: under "Runtime error N" or
// "no fossil loaded" the sysop reads what it was doing, on which file, the
// system's reason and what to do, on the local screen and on standard
// error; a caller on the line reads one line that names nothing.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "support/door_process.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::CallerEnd;
using testing::DoorFds;
using testing::DoorProcess;
using testing::Fd;
using testing::LoopbackConnection;
using testing::MakeWorld;
using testing::TempDir;
using testing::WriteBytes;

constexpr char kCallerLine[] = "\r\nGravlok cannot go on right now; the sysop has been told.\r\n";

void WriteDrop(const TempDir& dir, uint8_t portCode) {
  DropRecord d;
  d.PortCode = portCode;
  d.UserName = "Jane Caller";
  d.TimeLeft = 30;
  WriteBytes(dir.File(kDropFileName), EncodeDropRecord(d));
}

void WriteTextFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sysop's two lines for each common cause, as the door's standard error
// carries them when it is no terminal (a board logging it); {dir} is the
// game folder's absolute path.
TEST(StopAccount, EachCommonCauseTellsTheSysopWhatToDo) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setUp;
    std::vector<std::string> args;
    int code;
    const char* lines;
    bool needsNonRoot = false;
  };
  auto world = [](const TempDir& d) { MakeWorld(d.path()); };
  const Case cases[] = {
      {"no world",
       [](const TempDir& d) { WriteDrop(d, 0); },
       {},
       2,
       "Runtime error 2\n"
       "Runtime error 2: no world in {dir} (options.dat missing). Create one with: gravlok-sysop init {dir}\n"},
      {"a lost world file",
       [&](const TempDir& d) {
         world(d);
         WriteDrop(d, 0);
         std::filesystem::remove(d.File("map.dat"));
       },
       {},
       2,
       "Runtime error 2\n"
       "Runtime error 2: no map.dat in {dir}; restore it from a backup, or start a new world with: gravlok-sysop init "
       "{dir} --force\n"},
      // Root writes where permissions say no, but not where a folder
      // stands in the place of the lock.
      {"a folder where the lock goes",
       [&](const TempDir& d) {
         world(d);
         WriteDrop(d, 0);
         std::filesystem::remove(d.File("gravlok.lck"));
         std::filesystem::create_directory(d.File("gravlok.lck"));
       },
       {},
       5,
       "Runtime error 5\n"
       "Runtime error 5: cannot write gravlok.lck in {dir} (it is a folder); only a plain file may stand under that "
       "name\n"},
      {"a read-only game folder",
       [&](const TempDir& d) {
         world(d);
         WriteDrop(d, 0);
         ::chmod(d.path().c_str(), 0555);
       },
       {},
       5,
       "Runtime error 5\n"
       "Runtime error 5: cannot delete Tmpfile.Tmp in {dir} (permission denied); the board's user must be able to "
       "read and write the game folder and its files\n",
       true},
      {"no drop file",
       world,
       {},
       2,
       "Runtime error 2\n"
       "Runtime error 2: no Tmpfile.Tmp in {dir}; the board's door loader writes it for each caller (gravlok-sysop "
       "dropfile writes one by hand), or give the door the board's own drop file with -d\n"},
      {"a short drop file",
       [&](const TempDir& d) {
         world(d);
         WriteBytes(d.File(kDropFileName), std::vector<uint8_t>(12, 1));
       },
       {},
       100,
       "Runtime error 100\n"
       "Runtime error 100: Tmpfile.Tmp in {dir} is 12 bytes, not 29; delete it; the board's door loader must write "
       "all 29 bytes of it for each caller (gravlok-sysop dropfile writes one by hand)\n"},
      {"a drop file naming port code 7",
       [&](const TempDir& d) {
         world(d);
         WriteDrop(d, 7);
       },
       {},
       100,
       "Runtime error 100\n"
       "Runtime error 100: Tmpfile.Tmp in {dir} was damaged: port code 7 (0, 1 or 2 expected); it was removed; check "
       "how the board writes it\n"},
      {"a line setting that is no kind of line",
       [&](const TempDir& d) {
         world(d);
         WriteDrop(d, 1);
         WriteTextFile(d.File("gravlok-line.cfg"), "port0 = carrier pigeon\n");
       },
       {},
       1,
       "no fossil loaded\n"
       "no fossil loaded: gravlok-line.cfg line 1: 'carrier pigeon' is not a kind of line; write stdio, telnet fd N "
       "or serial /dev/DEVICE\n"},
      {"a configured socket that is not there",
       [&](const TempDir& d) {
         world(d);
         WriteDrop(d, 1);
         WriteTextFile(d.File("gravlok-line.cfg"), "# inherited from inetd\nport0 = telnet fd 40\n");
       },
       {},
       1,
       "no fossil loaded\n"
       "no fossil loaded: gravlok-line.cfg port0: descriptor 40 is not open\n"},
      {"a socket option naming no descriptor",
       [&](const TempDir& d) {
         world(d);
         WriteDrop(d, 1);
       },
       {"-s", "99"},
       1,
       "no fossil loaded\n"
       "no fossil loaded: -s 99: descriptor 99 is not open\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root writes in a folder with no write permission
    TempDir dir;
    c.setUp(dir);
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    // Standard error to a file outside the game folder, which may be read-only.
    TempDir outside;
    DoorProcess door(outside.path(), DoorFds{}, [&] {
      std::vector<std::string> args = {"--dir", dir.path()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      return args;
    }());
    ASSERT_TRUE(door.Started());
    ASSERT_TRUE(door.WaitEnd(10000)) << door.Describe();
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_TRUE(door.ExitedWith(c.code)) << door.Describe();
    std::string expected = c.lines;
    for (size_t at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}", at + folder.size()))
      expected.replace(at, 5, folder);
    EXPECT_EQ(door.StandardError(), expected);
  }
}

// The caller on the line is told the game stops, before the line closes,
// and nothing of why: no file, no folder, no reason.
TEST(StopAccount, TheCallerReadsOneLineThatNamesNothing) {
  TempDir dir;
  MakeWorld(dir.path());
  WriteDrop(dir, 1);
  std::filesystem::remove(dir.File("options.dat"));
  LoopbackConnection conn;
  DoorProcess door(dir.path(), DoorFds{.extra = {{conn.door.get(), 3}}}, {"-s", "3", "--telnet", "off"});
  ASSERT_TRUE(door.Started());
  conn.door.Close();
  CallerEnd caller(conn.caller.get(), &door);
  ASSERT_TRUE(caller.ReadToEnd(10000));
  ASSERT_TRUE(door.WaitEnd(10000)) << door.Describe();
  EXPECT_TRUE(door.ExitedWith(2)) << door.Describe();
  EXPECT_EQ(caller.Text(), kCallerLine);
  EXPECT_NE(door.StandardError().find("no world in"), std::string::npos) << door.StandardError();
}

// A board that runs the door on the caller's pty and gives it the same pty
// as standard error: the sysop's lines must not reach the caller that way.
TEST(StopAccount, NothingForTheSysopGoesToAStandardErrorThatIsTheCallersLine) {
  TempDir dir;
  MakeWorld(dir.path());
  WriteDrop(dir, 1);
  std::filesystem::remove(dir.File("options.dat"));
  int m = -1, s = -1;
  ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
  Fd master(m), slave(s);
  DoorProcess door(
      dir.path(),
      DoorFds{.in = slave.get(), .out = slave.get(), .extra = {{slave.get(), 2}}, .controllingTerminal = true});
  ASSERT_TRUE(door.Started());
  slave.Close();
  CallerEnd caller(master.get(), &door);
  ASSERT_TRUE(caller.WaitFor("the sysop has been told."));
  ASSERT_TRUE(caller.ReadToEnd(10000));
  ASSERT_TRUE(door.WaitEnd(10000)) << door.Describe();
  EXPECT_TRUE(door.ExitedWith(2)) << door.Describe();
  for (const char* secret : {"options.dat", "Runtime error", "gravlok-sysop", dir.path().c_str()})
    EXPECT_EQ(caller.Text().find(secret), std::string::npos) << secret << " reached the caller:\n" << caller.Tail();
  EXPECT_NE(ReadText(dir.File("gravlok.log")).find("Runtime error 2 (open options.dat)"), std::string::npos)
      << "the sysop still has it in the log";
}

}  // namespace
}  // namespace gravlok
