// The real door with a remote caller on a real line: a telnet connection on
// loopback, its standard input and output on a pty or on pipes, a pty as a
// serial device; and the line dropped in the middle of a visit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "files/courier_file.h"
#include "files/join_file.h"
#include "files/message_file.h"
#include "support/door_process.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::CallerEnd;
using testing::DoorFds;
using testing::DoorProcess;
using testing::Fd;
using testing::LoopbackConnection;
using testing::MakeRemoteDropFile;
using testing::MakeWorld;
using testing::RunProgram;
using testing::TelnetCaller;
using testing::VisitRig;
using testing::WriteBytes;
using SteadyClock = std::chrono::steady_clock;

void WriteFile(const std::string& path, std::string_view text) { WriteBytes(path, {text.begin(), text.end()}); }

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A game directory with a fresh world and a caller waiting on port 1.
struct Board {
  explicit Board(const std::string& caller = "Sam Caller") {
    MakeWorld(rig.dir.path());
    MakeRemoteDropFile(rig.dir.path(), caller);
  }
  void Settings(std::string_view text) { WriteFile(rig.dir.File("gravlok-line.cfg"), text); }
  const std::string& dir() const { return rig.dir.path(); }
  VisitRig rig;
};

// Welcome screens drawn in CP437 boxes, the colour one with ANSI colours,
// and how a terminal that takes UTF-8 must get them.
constexpr std::string_view kBoxCp437 = "\xC9\xCD\xCD\xBB\r\n\xBA\xB0\xDB\xBA\r\n\xC8\xCD\xCD\xBC\r\n";
constexpr std::string_view kBoxUtf8 =
    "\u2554\u2550\u2550\u2557\r\n\u2551\u2591\u2588\u2551\r\n\u255A\u2550\u2550\u255D\r\n";
constexpr std::string_view kColourOn = "\x1b[1;33m";
constexpr std::string_view kColourOff = "\x1b[0m";

void WriteWelcomeScreens(Board& board) {
  WriteFile(board.rig.dir.File("gravlok.msg"), std::string("Plain\r\n") + std::string(kBoxCp437));
  WriteFile(board.rig.dir.File("gravlok.clr"),
            std::string(kColourOn) + "Colour\r\n" + std::string(kBoxCp437) + std::string(kColourOff));
}

// ---------------------------------------------------------------- telnet

TEST(RemoteVisitTelnet, EnrolsAndPlaysWithARealTelnetClient) {
  Board board;
  // Shown to the caller only; unescaped, its 0xFF would reach him as the
  // command IAC WILL ECHO.
  WriteFile(board.rig.dir.File("gravlok.msg"), "Welcome\xFF\xFB\x01 to the wastes\r\n");
  board.Settings("port0 = telnet fd 3\nport0.negotiate = on\n");
  LoopbackConnection conn;
  DoorProcess door(board.dir(), DoorFds{.extra = {{conn.door.get(), 3}}});
  ASSERT_TRUE(door.Started());
  conn.door.Close();
  TelnetCaller caller(conn.caller.get(), &door);

  ASSERT_TRUE(caller.WaitFor("Gravlok Version 3.0"));
  ASSERT_TRUE(caller.WaitFor("<<<] "));
  // The door spoke first and asked for character mode, once.
  EXPECT_EQ(caller.Negotiations(TELNET_WILL, TELNET_TELOPT_ECHO), 1);
  EXPECT_EQ(caller.Negotiations(TELNET_WILL, TELNET_TELOPT_SGA), 1);
  EXPECT_EQ(caller.Negotiations(TELNET_DO, TELNET_TELOPT_SGA), 1);
  EXPECT_NE(caller.Text().find("Welcome\xFF\xFB\x01 to the wastes"), std::string::npos);
  EXPECT_NE(caller.Wire().find("Welcome\xFF\xFF\xFB\x01"), std::string::npos);

  // The alias, with what a client sends besides keys in between: offers,
  // commands, subnegotiations (a window size of 80 x 24 would be 'P' and
  // Ctrl-X, which wipes the line, if it reached the editor) and a command
  // split over two segments. Enter is CR NUL.
  caller.Negotiate(TELNET_WILL, TELNET_TELOPT_NAWS);
  caller.Negotiate(TELNET_WILL, TELNET_TELOPT_TTYPE);
  caller.Type("ja");
  caller.Command(TELNET_NOP);
  caller.Type("ne");
  caller.Subnegotiate(TELNET_TELOPT_NAWS, std::string_view("\x00\x50\x00\x18", 4));
  caller.Type("  d");
  caller.Command(TELNET_AYT);
  caller.WriteRaw("o\xFF");
  ::poll(nullptr, 0, 50);
  caller.WriteRaw("\xF1" "e");
  caller.Subnegotiate(TELNET_TELOPT_TTYPE, std::string_view("\x00xterm", 6));
  caller.WriteRaw(std::string_view("\r\0", 2));
  ASSERT_TRUE(caller.WaitFor(" known as "));
  EXPECT_EQ(caller.Segment(), "jane  doe\r\n\r\nSam Caller") << "the echo shows exactly the keys typed";
  EXPECT_EQ(caller.Negotiations(TELNET_DONT, TELNET_TELOPT_NAWS), 1);
  EXPECT_EQ(caller.Negotiations(TELNET_DONT, TELNET_TELOPT_TTYPE), 1);
  ASSERT_TRUE(caller.WaitFor("Jane Doe [N]? "));
  caller.Type("y\r\n");
  ASSERT_TRUE(caller.WaitFor("Starting you in city 1"));
  ASSERT_TRUE(caller.WaitFor("Command [Help] "));

  caller.Type("d\r\n");
  ASSERT_TRUE(caller.WaitFor("Command [Help] "));
  EXPECT_TRUE(StartsWith(caller.Segment(), "d\r\n")) << caller.Segment();
  EXPECT_NE(caller.Segment().find("Name              : Jane Doe\r\n"), std::string::npos);
  EXPECT_NE(caller.Segment().find("City              : 1\r\n"), std::string::npos);
  caller.Type("p\r\n");
  ASSERT_TRUE(caller.WaitFor("Command [Help] "));
  EXPECT_TRUE(StartsWith(caller.Segment(), "p\r\n")) << caller.Segment();
  caller.Type("z\r\n");
  ASSERT_TRUE(caller.WaitFor("Command [Help] "));
  EXPECT_NE(caller.Segment().find("A - <A>ttack\r\n"), std::string::npos);
  EXPECT_NE(caller.Segment().find("T - <T>ype your missions\r\n"), std::string::npos);
  caller.Type("q\r\n");
  ASSERT_TRUE(caller.WaitFor("Quit [N]? "));
  caller.WriteRaw(std::string_view("y\r\0", 3));
  ASSERT_TRUE(caller.WaitFor("Scoreboard"));
  ASSERT_TRUE(caller.ReadToEnd());
  ASSERT_TRUE(door.WaitEnd(2000)) << door.Describe();
  EXPECT_TRUE(door.ExitedWith(0)) << door.Describe();

  // One Enter per line end: a second one would have brought the help menu.
  EXPECT_EQ(Count(caller.Text(), "Command [Help] "), 4u);
  EXPECT_EQ(Count(caller.Text(), "A - <A>ttack"), 1u);
  EXPECT_EQ(caller.Text().find("Carrier dropped"), std::string::npos);
  PlayerRecord p = board.rig.PlayerOnDisk(0);
  EXPECT_EQ(p.Name, "Sam Caller");
  EXPECT_EQ(p.Alias, "Jane Doe");
  EXPECT_EQ(board.rig.ParkedIn(1), std::vector<int16_t>{0});
}

// What today's terminals send: Backspace as DEL, cursor keys as escape
// sequences, Enter as a bare LF. The door takes them over telnet, in CP437
// as before or with UTF-8 for the caller.
TEST(RemoteVisitTelnet, TodaysTerminalKeysAndCharset) {
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "CP437");
    Board board;
    WriteWelcomeScreens(board);
    board.Settings(std::string("port0 = telnet fd 3\nport0.negotiate = on\n") + (utf8 ? "port0.charset = utf8\n" : ""));
    LoopbackConnection conn;
    DoorProcess door(board.dir(), DoorFds{.extra = {{conn.door.get(), 3}}});
    ASSERT_TRUE(door.Started());
    conn.door.Close();
    TelnetCaller caller(conn.caller.get(), &door);

    ASSERT_TRUE(caller.WaitFor("Plain\r\n"));
    ASSERT_TRUE(caller.WaitFor("<<<] "));
    EXPECT_TRUE(StartsWith(caller.Segment(), utf8 ? kBoxUtf8 : kBoxCp437)) << caller.Tail();
    caller.Type("jx\x7f" "ane\x1b[D\x1bOB\x1b[3~\n");
    ASSERT_TRUE(caller.WaitFor(" known as "));
    EXPECT_EQ(caller.Segment(), "jx\b \bane\r\n\r\nSam Caller") << "DEL erased, the keys added nothing";
    ASSERT_TRUE(caller.WaitFor("Jane [N]? "));
    caller.Type("y\n");
    ASSERT_TRUE(caller.WaitFor("Command [Help] "));
    caller.Type("q\n");
    ASSERT_TRUE(caller.WaitFor("Quit [N]? "));
    caller.Type("y\n");
    ASSERT_TRUE(caller.WaitFor("Scoreboard"));
    ASSERT_TRUE(caller.ReadToEnd());
    ASSERT_TRUE(door.WaitEnd(2000)) << door.Describe();
    EXPECT_TRUE(door.ExitedWith(0)) << door.Describe();
    EXPECT_EQ(Count(caller.Text(), "Command [Help] "), 1u) << "one Enter for each LF";
    EXPECT_EQ(board.rig.PlayerOnDisk(0).Alias, "Jane");
  }
}

// ---------------------------------------------------------------- ptys

enum class PtyWay { kStdioControllingTerminal, kStdioNoTerminal, kSerialDevice };

struct PtyCase {
  const char* name;
  PtyWay way;
};

void PrintTo(const PtyCase& c, std::ostream* os) { *os << c.name; }

class PtyVisit : public ::testing::TestWithParam<PtyCase> {};

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

// The door on a pty the test drives from the master side: as its standard
// input and output (the pty its controlling terminal or not), or named as a
// serial device. The pty is a board's: cooked, at a speed of its own, and
// so it must be found after the visit.
TEST_P(PtyVisit, EnrolsPlaysAndPutsTheTerminalBack) {
  const PtyCase& c = GetParam();
  Board board("Pat Caller");
  int m = -1, s = -1;
  ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
  Fd master(m), slave(s);
  termios before{};
  ASSERT_EQ(tcgetattr(slave.get(), &before), 0);
  cfsetspeed(&before, B2400);
  ASSERT_EQ(tcsetattr(slave.get(), TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(slave.get(), &before), 0);
  int flagsBefore = fcntl(slave.get(), F_GETFL);

  DoorFds fds;
  if (c.way == PtyWay::kSerialDevice) {
    board.Settings(std::string("port0 = serial ") + ttyname(slave.get()) + "\n");
  } else {
    fds.in = fds.out = slave.get();
    fds.controllingTerminal = c.way == PtyWay::kStdioControllingTerminal;
  }
  DoorProcess door(board.dir(), fds);
  ASSERT_TRUE(door.Started());
  CallerEnd caller(master.get(), &door);

  ASSERT_TRUE(caller.WaitFor("   Gravlok Version 3.0\r\n"));
  // The local console keeps off the caller's line.
  EXPECT_EQ(caller.Segment(), "\r\n\r\n");
  ASSERT_TRUE(caller.WaitFor("<<<] "));
  caller.Type("pat  pty\r");
  ASSERT_TRUE(caller.WaitFor("Pat Caller known as Pat Pty [N]? "));
  EXPECT_EQ(caller.Segment(), "pat  pty\r\n\r\n") << "echoed once, by the door";
  caller.Type("y\r");
  ASSERT_TRUE(caller.WaitFor("Command [Help] "));
  caller.Type("d\r");
  ASSERT_TRUE(caller.WaitFor("Command [Help] "));
  EXPECT_TRUE(StartsWith(caller.Segment(), "d\r\n\r\nName              : Pat Pty\r\n")) << caller.Segment();
  caller.Type("q\r");
  ASSERT_TRUE(caller.WaitFor("Quit [N]? "));
  caller.Type("y\r");
  ASSERT_TRUE(caller.WaitFor("Scoreboard"));
  ASSERT_TRUE(caller.ReadToEnd());
  ASSERT_TRUE(door.WaitEnd(2000)) << door.Describe();
  EXPECT_TRUE(door.ExitedWith(0)) << door.Describe();

  termios after{};
  ASSERT_EQ(tcgetattr(slave.get(), &after), 0);
  EXPECT_TRUE(SameModes(after, before)) << "lflag " << std::hex << before.c_lflag << " -> " << after.c_lflag
                                        << ", iflag " << before.c_iflag << " -> " << after.c_iflag << ", oflag "
                                        << before.c_oflag << " -> " << after.c_oflag;
  EXPECT_EQ(fcntl(slave.get(), F_GETFL), flagsBefore) << "the board's descriptor is left blocking as it was";
  EXPECT_EQ(board.rig.PlayerOnDisk(0).Alias, "Pat Pty");
}

// The same keys on a pty, and a colour welcome screen in CP437 boxes that
// reaches a UTF-8 terminal as UTF-8 with its colours as they were.
TEST_P(PtyVisit, TodaysTerminalKeysAndUtf8) {
  const PtyCase& c = GetParam();
  Board board("Pat Caller");
  ASSERT_EQ(RunProgram({GRAVLOK_SYSOP_PATH, "dropfile", board.dir(), "--name", "Pat Caller", "--port", "1",
                        "--minutes", "30", "--colour"}),
            0);
  WriteWelcomeScreens(board);
  int m = -1, s = -1;
  ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
  Fd master(m), slave(s);
  DoorFds fds;
  if (c.way == PtyWay::kSerialDevice) {
    board.Settings(std::string("port0 = serial ") + ttyname(slave.get()) + "\nport0.charset = utf8\n");
  } else {
    board.Settings("port0 = stdio\nport0.charset = utf8\n");
    fds.in = fds.out = slave.get();
    fds.controllingTerminal = c.way == PtyWay::kStdioControllingTerminal;
  }
  DoorProcess door(board.dir(), fds);
  ASSERT_TRUE(door.Started());
  CallerEnd caller(master.get(), &door);

  ASSERT_TRUE(caller.WaitFor("Colour\r\n"));
  ASSERT_TRUE(caller.WaitFor("<<<] "));
  EXPECT_TRUE(StartsWith(caller.Segment(), std::string(kBoxUtf8) + std::string(kColourOff))) << caller.Tail();
  EXPECT_NE(caller.Text().find(std::string(kColourOn) + "Colour"), std::string::npos);
  caller.Type("pax\x7ft\x1b[A\x1bOD\n");
  ASSERT_TRUE(caller.WaitFor("Pat Caller known as Pat [N]? "));
  EXPECT_EQ(caller.Segment(), "pax\b \bt\r\n\r\n");
  caller.Type("y\n");
  ASSERT_TRUE(caller.WaitFor("Command [Help] "));
  caller.Type("q\n");
  ASSERT_TRUE(caller.WaitFor("Quit [N]? "));
  caller.Type("y\n");
  ASSERT_TRUE(caller.WaitFor("Scoreboard"));
  ASSERT_TRUE(caller.ReadToEnd());
  ASSERT_TRUE(door.WaitEnd(2000)) << door.Describe();
  EXPECT_TRUE(door.ExitedWith(0)) << door.Describe();
  EXPECT_EQ(Count(caller.Text(), "Command [Help] "), 1u) << "one Enter for each LF";
  EXPECT_EQ(board.rig.PlayerOnDisk(0).Alias, "Pat");
}

INSTANTIATE_TEST_SUITE_P(Ways, PtyVisit,
                         ::testing::Values(PtyCase{"StdioControllingTerminal", PtyWay::kStdioControllingTerminal},
                                           PtyCase{"StdioNoTerminal", PtyWay::kStdioNoTerminal},
                                           PtyCase{"SerialDevice", PtyWay::kSerialDevice}),
                         [](const ::testing::TestParamInfo<PtyCase>& c) { return std::string(c.param.name); });

// A board that closes the door's standard output mid-visit: the next echo
// finds nobody to take it. That is a lost carrier, not a death by SIGPIPE.
TEST(RemoteVisitStdio, OutputClosedUnderTheDoorIsALostCarrier) {
  Board board;
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  Fd doorIn(in[0]), keys(in[1]), screen(out[0]), doorOut(out[1]);
  DoorProcess door(board.dir(), DoorFds{.in = doorIn.get(), .out = doorOut.get(), .extra = {}});
  ASSERT_TRUE(door.Started());
  doorIn.Close();
  doorOut.Close();
  CallerEnd caller(screen.get(), keys.get(), &door);
  ASSERT_TRUE(caller.WaitFor("<<<] "));
  caller.Type("pipe\r");
  ASSERT_TRUE(caller.WaitFor("[N]? "));
  caller.Type("y\r");
  ASSERT_TRUE(caller.WaitFor("Command [Help] "));

  screen.Close();
  caller.Type("d\r");
  ASSERT_TRUE(door.WaitEnd(2000)) << door.Describe();
  EXPECT_TRUE(door.ExitedWith(0)) << door.Describe();
  EXPECT_EQ(board.rig.PlayerOnDisk(0).City, 1);
  EXPECT_EQ(board.rig.ParkedIn(1), std::vector<int16_t>{0}) << "ShutDown parked him";
}

// A configured line that is not there is a driver that does not answer; the
// sysop reads why on the door's terminal.
TEST(RemoteVisitStdio, MissingTelnetSocketIsNoFossilOnTheLocalScreen) {
  Board board;
  board.Settings("port0 = telnet fd 3\n");
  int m = -1, s = -1;
  ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
  Fd master(m), slave(s);
  DoorProcess door(board.dir(), DoorFds{.in = slave.get(), .out = slave.get(), .extra = {}, .controllingTerminal = true});
  ASSERT_TRUE(door.Started());
  CallerEnd console(master.get(), &door);
  ASSERT_TRUE(console.WaitFor("no fossil loaded"));
  ASSERT_TRUE(console.ReadToEnd());
  ASSERT_TRUE(door.WaitEnd(2000)) << door.Describe();
  EXPECT_TRUE(door.ExitedWith(1)) << door.Describe();
  EXPECT_EQ(board.rig.Bytes("player.dat").size(), 0u);
}

// ---------------------------------------------------------------- drops

constexpr int16_t kOldCity = 7;
constexpr int kWaitingMessages = 20;  // more than one page: a pause comes

std::vector<CourierRecord> CarriedMissions() {
  std::vector<CourierRecord> missions;
  for (int16_t i = 0; i < 3; ++i) {
    CourierRecord m;
    m.Level = static_cast<int16_t>(i + 1);
    m.Distance = static_cast<int16_t>(4 + i);
    m.Destination = static_cast<int16_t>(30 + 10 * i);
    m.TurnsRemaining = static_cast<int16_t>(9 - i);
    m.TurnsAllowed = 12;
    missions.push_back(m);
  }
  return missions;
}

// The chain from record first of courrier.dat, with the links cleared.
std::vector<CourierRecord> ChainOnDisk(const VisitRig& rig, int16_t first) {
  std::vector<uint8_t> bytes = rig.Bytes("courrier.dat");
  std::vector<CourierRecord> chain;
  for (int16_t n = first; n != 0 && chain.size() < 100;) {
    size_t at = static_cast<size_t>(n) * kCourierRecordSize;
    if (n < 0 || bytes.size() < at + kCourierRecordSize) {
      ADD_FAILURE() << "the chain leaves courrier.dat at record " << n;
      break;
    }
    CourierRecord r = DecodeCourier(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                         bytes.begin() + static_cast<std::ptrdiff_t>(at) + 12));
    n = r.NextRecord;
    r.NextRecord = 0;
    chain.push_back(r);
  }
  return chain;
}

int UnreadFor(const VisitRig& rig, int16_t player) {
  std::vector<uint8_t> bytes = rig.Bytes("smallmsg.msg");
  int unread = 0;
  for (size_t at = 0; at + kMessageRecordSize <= bytes.size(); at += kMessageRecordSize) {
    MessageRecord m = DecodeMessage(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                         bytes.begin() + static_cast<std::ptrdiff_t>(at) +
                                                             kMessageRecordSize));
    if (m.Recipient == player && m.Unread == 1) ++unread;
  }
  return unread;
}

enum class DropAt { kMessagePause, kCommandPrompt };
enum class DropBy { kClosingTheConnection, kHangUpSignal, kTerminateSignal };

struct DropCase {
  const char* name;
  DropAt at;
  DropBy by;
  int unreadAfter;  // the first page was shown and marked read before the pause
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DroppedVisit : public ::testing::TestWithParam<DropCase> {
 protected:
  // Sam (player 0) comes back on a later day, parked in kOldCity with Ann
  // (player 1), carrying three missions, with a page and a bit of news.
  void SetUp() override {
    VisitRig& rig = board.rig;
    PlayerRecord sam;
    sam.PlayerNo = 0;
    sam.Name = "Sam Caller";
    sam.Alias = "Sam";
    sam.City = kOldCity;
    sam.Henchmen = 10;
    sam.Cars = 1;
    sam.EighteenWheelers = 1;
    sam.Money = 500;
    sam.TurnsLeft = 5;
    sam.MissionCount = 3;
    sam.FirstMission = 3;
    sam.LastDay = 1;
    sam.LastMonth = 1;
    sam.LastYear = 2000;
    rig.PutPlayer(sam);
    PlayerRecord ann = sam;
    ann.PlayerNo = 1;
    ann.Name = "Ann Other";
    ann.Alias = "Ann";
    ann.MissionCount = 0;
    ann.FirstMission = 0;
    rig.PutPlayer(ann);

    std::vector<uint8_t> join = EncodeJoinHeader(JoinHeader{2, 0});
    for (OccupantLink l : {OccupantLink{0, 2}, OccupantLink{1, 0}}) {
      std::vector<uint8_t> b = EncodeLink(l);
      join.insert(join.end(), b.begin(), b.end());
    }
    WriteBytes(rig.dir.File("joinfile.dat"), join);
    CityRecord city = rig.CityOnDisk(kOldCity);
    city.OccupantHead = 1;
    rig.PutCity(city);

    // Saved chains run from the last record back to the first.
    std::vector<uint8_t> courier = EncodeCourierHeader(CourierHeader{3, {}, 0});
    std::vector<CourierRecord> missions = CarriedMissions();
    for (int16_t n = 1; n <= 3; ++n) {
      CourierRecord r = missions[static_cast<size_t>(3 - n)];
      r.NextRecord = static_cast<int16_t>(n - 1);
      std::vector<uint8_t> b = EncodeCourier(r);
      courier.insert(courier.end(), b.begin(), b.end());
    }
    WriteBytes(rig.dir.File("courrier.dat"), courier);
    missionsBefore = ChainOnDisk(rig, sam.FirstMission);
    ASSERT_EQ(missionsBefore.size(), 3u);

    std::vector<uint8_t> news;
    for (int i = 0; i < kWaitingMessages + 1; ++i) {
      MessageRecord m;
      m.Text = "Raid number " + std::to_string(i);
      m.Recipient = static_cast<int16_t>(i == 0 ? 1 : 0);  // one for Ann, unseen
      m.Sender = 1;
      m.Month = 12;
      m.Day = 20;
      m.Year = 1999;
      m.Unread = 1;
      std::vector<uint8_t> b = EncodeMessage(m);
      news.insert(news.end(), b.begin(), b.end());
    }
    WriteBytes(rig.dir.File("smallmsg.msg"), news);
    board.Settings("port0 = telnet fd 3\n");
  }

  Board board;
  std::vector<CourierRecord> missionsBefore;
};

TEST_P(DroppedVisit, SavesAndParksInCityOneKeepingTheMissions) {
  const DropCase& c = GetParam();
  LoopbackConnection conn;
  DoorProcess door(board.dir(), DoorFds{.extra = {{conn.door.get(), 3}}});
  ASSERT_TRUE(door.Started());
  conn.door.Close();
  TelnetCaller caller(conn.caller.get(), &door);

  ASSERT_TRUE(caller.WaitFor("The following transpired while you were away..."));
  ASSERT_TRUE(caller.WaitFor("Raid number 15\r\n<Press enter>"));
  if (c.at == DropAt::kCommandPrompt) {
    caller.Type("\r\n");
    ASSERT_TRUE(caller.WaitFor("Raid number 20\r\n<Press enter>"));
    caller.Type("\r\n");
    ASSERT_TRUE(caller.WaitFor("Command [Help] "));
  }
  // Let the door settle into its wait for the key.
  ::poll(nullptr, 0, 100);

  auto dropped = SteadyClock::now();
  switch (c.by) {
    case DropBy::kClosingTheConnection:
      conn.caller.Close();
      break;
    case DropBy::kHangUpSignal:
      door.Signal(SIGHUP);
      break;
    case DropBy::kTerminateSignal:
      door.Signal(SIGTERM);
      break;
  }
  if (c.by != DropBy::kClosingTheConnection) {
    EXPECT_TRUE(caller.ReadToEnd(3000));
  }
  ASSERT_TRUE(door.WaitEnd(3000)) << door.Describe();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - dropped);
  EXPECT_TRUE(door.ExitedWith(0)) << door.Describe();
  EXPECT_LT(took.count(), 1000) << "the visit ends within a second of the drop";
  EXPECT_EQ(caller.Text().find("Carrier dropped"), std::string::npos) << "said on the local screen only";

  PlayerRecord sam = board.rig.PlayerOnDisk(0);
  EXPECT_EQ(sam.City, 1) << "the caller's screen ends:\n" << caller.Tail();
  EXPECT_NE(sam.LastYear, 2000) << "the visit was saved";
  EXPECT_EQ(sam.Alias, "Sam");
  EXPECT_EQ(board.rig.ParkedIn(1), std::vector<int16_t>{0});
  EXPECT_EQ(board.rig.ParkedIn(kOldCity), std::vector<int16_t>{1});
  EXPECT_EQ(ChainOnDisk(board.rig, sam.FirstMission), missionsBefore);
  EXPECT_EQ(UnreadFor(board.rig, 0), c.unreadAfter);
  EXPECT_EQ(UnreadFor(board.rig, 1), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, DroppedVisit,
    ::testing::Values(
        DropCase{"ConnectionClosedAtPause", DropAt::kMessagePause, DropBy::kClosingTheConnection, 5},
        DropCase{"HangUpAtPause", DropAt::kMessagePause, DropBy::kHangUpSignal, 5},
        DropCase{"TerminateAtPause", DropAt::kMessagePause, DropBy::kTerminateSignal, 5},
        DropCase{"ConnectionClosedAtPrompt", DropAt::kCommandPrompt, DropBy::kClosingTheConnection, 0},
        DropCase{"HangUpAtPrompt", DropAt::kCommandPrompt, DropBy::kHangUpSignal, 0},
        DropCase{"TerminateAtPrompt", DropAt::kCommandPrompt, DropBy::kTerminateSignal, 0}),
    [](const ::testing::TestParamInfo<DropCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace gravlok
