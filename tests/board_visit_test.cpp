// The real door started as today's boards start it: a command line naming
// the board's own drop file, the caller on a socket, a pty or pipes; starts
// refused for a bad command line or drop file; and two nodes calling at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/gang_file.h"
#include "support/door_process.h"
#include "support/rig.h"
#include "support/world_checks.h"

namespace gravlok {
namespace {

using testing::CallerEnd;
using testing::DoorFds;
using testing::DoorProcess;
using testing::Fd;
using testing::LoopbackConnection;
using testing::MakeRemoteDropFile;
using testing::MakeWorld;
using testing::ReadBytes;
using testing::TelnetCaller;
using testing::TempDir;
using testing::WorldOnDisk;
using testing::WriteBytes;

constexpr const char* kStderrFile = "door-stderr.txt";  // DoorProcess keeps the door's stderr there
constexpr const char* kBusy = "Another caller is playing Gravlok right now. Please try again in a few minutes.";
constexpr const char* kBanner = "Gravlok Version 3.0";

void WriteFile(const std::string& path, std::string_view text) { WriteBytes(path, {text.begin(), text.end()}); }

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// gravlok.log's lines without their time stamps ("2026-12-23T15:04:05 ").
std::vector<std::string> LogLines(const std::string& dir) {
  std::vector<std::string> lines;
  std::ifstream in(dir + "/gravlok.log");
  for (std::string line; std::getline(in, line);) {
    size_t space = line.find(' ');
    lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return lines;
}

std::vector<std::string> LinesAfter(const std::vector<std::string>& lines, size_t from) {
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                  lines.end());
}

// Every file of a game directory with its bytes, but for the log (which a
// refused start writes to) and the test's copy of the door's stderr.
std::map<std::string, std::vector<uint8_t>> GameFiles(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name == kStderrFile || name == "gravlok.log") continue;
    files[name] = entry.is_regular_file() ? ReadBytes(entry.path().string()) : std::vector<uint8_t>{};
  }
  return files;
}

std::vector<const PlayerRecord*> PlayersNamed(const WorldOnDisk& w, const std::string& name) {
  std::vector<const PlayerRecord*> found;
  for (const PlayerRecord& p : w.players)
    if (p.PlayerNo != -1 && p.Name == name) found.push_back(&p);
  return found;
}

::testing::AssertionResult WorldIsSound(const WorldOnDisk& w) {
  for (auto check : {testing::RecordsInRange, testing::OccupantListsMatchPlayers, testing::CourierChainsCover,
                     testing::MissionCountsMatchChains, testing::GangFileInShape}) {
    ::testing::AssertionResult r = check(w);
    if (!r) return r;
  }
  if (!w.missing.empty()) return ::testing::AssertionFailure() << "missing game file " << w.missing.front();
  return testing::DeployedTotalsMatchMap(w);
}

// ---------------------------------------------------------------- lines

enum class Way { kSocket, kPtyTerminal, kPty, kPipes };

// The caller's end of his line and the descriptors the door gets for it.
class CallerLine {
 public:
  // socketFd: the number the door inherits a socket under.
  CallerLine(Way way, int socketFd) : way_(way) {
    if (way == Way::kSocket) {
      socket_.emplace();
      fds.extra = {{socket_->door.get(), socketFd}};
    } else if (way == Way::kPipes) {
      int in[2], out[2];
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
      doorIn_ = Fd(in[0]);
      keys_ = Fd(in[1]);
      screen_ = Fd(out[0]);
      doorOut_ = Fd(out[1]);
      fds.in = doorIn_.get();
      fds.out = doorOut_.get();
    } else {
      int m = -1, s = -1;
      if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
      keys_ = Fd(m);
      doorIn_ = Fd(s);
      fds.in = fds.out = doorIn_.get();
      fds.controllingTerminal = way == Way::kPtyTerminal;
    }
  }

  // Once the door holds its ends: the test lets go of them, so the line
  // ends when the door does, and makes the caller.
  std::unique_ptr<CallerEnd> Caller(const DoorProcess& door) {
    std::unique_ptr<CallerEnd> caller;
    if (way_ == Way::kSocket) {
      socket_->door.Close();
      caller = std::make_unique<TelnetCaller>(socket_->caller.get(), &door);
    } else if (way_ == Way::kPipes) {
      caller = std::make_unique<CallerEnd>(screen_.get(), keys_.get(), &door);
    } else {
      caller = std::make_unique<CallerEnd>(keys_.get(), &door);
    }
    doorIn_.Close();
    doorOut_.Close();
    return caller;
  }

  // A telnet client ends a line with CR LF, a terminal with CR.
  const char* Enter() const { return way_ == Way::kSocket ? "\r\n" : "\r"; }

  DoorFds fds;

 private:
  Way way_;
  std::optional<LoopbackConnection> socket_;
  Fd doorIn_, doorOut_, keys_, screen_;
};

// ---------------------------------------------------------------- visits

struct BoardVisit {
  const char* name;
  const char* dropName;  // in the node's folder
  const char* dropText;
  // "{node}" stands for the node's folder, "{world}" for the game folder.
  std::vector<std::string> args;
  bool startInNodeFolder;  // else in the game folder
  Way way;
  int socketFd;
  const char* player;  // the name the drop file gives for the player
  const char* alias;   // a new caller enrols under it; a returning one has it
  bool returning;
  int node;
  const char* logWay;
};

// A drop file of count lines: those in given as given, the rest filler.
std::string DropText(int count, const std::map<int, std::string>& given, std::string_view filler,
                     std::string_view end) {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    auto line = given.find(n);
    text += (line != given.end() ? line->second : std::string(filler)) + std::string(end);
  }
  return text;
}

std::string Door32(const std::string& commType, const std::string& handle, const std::string& name,
                   const std::string& alias, const std::string& minutes, const std::string& node,
                   std::string_view end) {
  return DropText(11,
                  {{1, commType}, {2, handle}, {3, "38400"}, {4, "Board 1.0"}, {5, "12"}, {6, name}, {7, alias},
                   {8, "50"}, {9, minutes}, {10, "1"}, {11, node}},
                  "", end);
}

// 31 lines, CRLF, a remote caller on COM1: on node 3.
std::string DoorSys(const std::string& name) {
  return DropText(31, {{1, "COM1:"}, {4, "3"}, {10, name}, {19, "126"}, {20, "GR"}}, "Y", "\r\n");
}

std::string DorInfo(const std::string& first, const std::string& last) {
  return DropText(13,
                  {{1, "Wasteland BBS"}, {2, "Sy"}, {3, "Sop"}, {4, "COM1"}, {5, "38400 BAUD,N,8,1"}, {7, first},
                   {8, last}, {9, "Tulsa"}, {10, "1"}, {11, "50"}, {12, "45"}, {13, "-1"}},
                  "0", "\r\n");
}

// As WWIV on Linux writes it: LF lines but for line 20.
std::string ChainTxt(const std::string& alias, const std::string& name) {
  return DropText(32, {{2, alias}, {3, name}, {14, "1"}, {15, "1"}, {16, "  3600.000"}, {20, "38400\r"}}, "0", "\n");
}

std::string FirstLines(const std::string& text, int count) {
  size_t at = 0;
  for (int n = 0; n < count && at != std::string::npos; ++n) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  return text.replace(text.find(from), from.size(), to);
}

const std::string kJane32 = Door32("2", "5", "Jane Caller", "jane", "58", "2", "\n");
const std::string kRickDoorSys = DoorSys("Rick Greer");
const std::string kRickDorInfo = DorInfo("Rick", "Greer");
const std::string kMaryChain = ChainTxt("mchain", "Mary Chain");
// Telnet with handle 0, the board's pty on standard input.
const std::string kSkipper32 = Door32("2", "0", "Mary Chain", "Skipper", "60", "5", "\r\n");
// Local beside a live socket, seconds for minutes.
const std::string kJaneWwiv = Door32("0", "3", "Jane Caller", "jane", "3600", "1", "\n");

const BoardVisit kVisits[] = {
    {"Door32SysSocket", "door32.sys", kJane32.c_str(), {"-d", "{node}/door32.sys"}, false, Way::kSocket, 5,
     "jane", "Jane Doe", false, 2, "socket"},
    {"DoorSysPty", "DOOR.SYS", kRickDoorSys.c_str(), {"-d", "{node}"}, false, Way::kPtyTerminal, -1, "Rick Greer",
     "Rick", false, 3, "stdio"},
    {"DorInfoPipes", "DORINFO1.DEF", kRickDorInfo.c_str(), {"--dir", "{world}", "-d", "{node}/DORINFO1.DEF"}, true,
     Way::kPipes, -1, "Rick Greer", "Rick", true, 1, "stdio"},
    {"ChainTxtPtyRealName", "chain.txt", kMaryChain.c_str(),
     {"-n", "4", "--dir={world}", "--dropfile={node}", "--real-name"}, true, Way::kPty, -1, "Mary Chain", "Mary",
     false, 4, "stdio"},
    {"Door32SysAliasOnBoardPty", "DOOR32.SYS", kSkipper32.c_str(), {"--alias", "-d", "{node}"}, false,
     Way::kPtyTerminal, -1, "Skipper", "Captain", false, 5, "stdio"},
    {"Door32SysLocalWithLiveSocket", "door32.sys", kJaneWwiv.c_str(), {"-D", "{node}", "-N", "6"}, false,
     Way::kSocket, 3, "jane", "Jane Doe", true, 6, "socket"},
};

std::vector<std::string> Filled(const std::vector<std::string>& args, const std::string& node,
                                const std::string& world) {
  std::vector<std::string> out;
  for (std::string a : args) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{node}", node}, {"{world}", world}}) {
      size_t at = a.find(key);
      if (at != std::string::npos) a.replace(at, key.size(), value);
    }
    out.push_back(a);
  }
  return out;
}

// One world, its callers brought in one after another by each kind of drop
// file over each kind of line, as a board's nodes would. Each visit must
// find or enrol the caller the file names, play and quit, leave the board's
// drop file and a stale Tmpfile.Tmp alone, and log its start and end.
TEST(BoardVisit, EachDropFileBringsItsCallerIntoTheWorld) {
  testing::VisitRig rig;  // the game folder and its record helpers
  const std::string world = rig.dir.path();
  MakeWorld(world);
  MakeRemoteDropFile(world, "Stale Caller");
  const std::vector<uint8_t> staleDrop = rig.Bytes("Tmpfile.Tmp");
  size_t players = 0;

  for (const BoardVisit& v : kVisits) {
    SCOPED_TRACE(v.name);
    TempDir node;
    WriteFile(node.File(v.dropName), v.dropText);
    if (v.returning) {
      // A day has passed since he last played.
      WorldOnDisk before = testing::ReadWorld(world);
      std::vector<const PlayerRecord*> known = PlayersNamed(before, v.player);
      ASSERT_EQ(known.size(), 1u);
      PlayerRecord p = *known.front();
      p.LastYear = 2000;
      rig.PutPlayer(p);
    }
    size_t logBefore = LogLines(world).size();

    CallerLine line(v.way, v.socketFd);
    DoorProcess door(v.startInNodeFolder ? node.path() : world, line.fds, Filled(v.args, node.path(), world));
    ASSERT_TRUE(door.Started());
    std::unique_ptr<CallerEnd> caller = line.Caller(door);
    auto* telnet = dynamic_cast<TelnetCaller*>(caller.get());
    const std::string enter = line.Enter();

    ASSERT_TRUE(caller->WaitFor(kBanner));
    // A client's offer the door must turn down: the line speaks telnet.
    if (telnet) telnet->Negotiate(TELNET_WILL, TELNET_TELOPT_NAWS);
    if (v.returning) {
      ASSERT_TRUE(caller->WaitFor("The following transpired while you were away..."));
    } else {
      ASSERT_TRUE(caller->WaitFor("<<<] "));
      caller->Type(v.alias + enter);
      ASSERT_TRUE(caller->WaitFor(std::string(v.player) + " known as " + v.alias + " [N]? "));
      caller->Type("y" + enter);
      ASSERT_TRUE(caller->WaitFor("Starting you in city 1"));
    }
    ASSERT_TRUE(caller->WaitFor("Command [Help] "));
    caller->Type("d" + enter);
    ASSERT_TRUE(caller->WaitFor("Command [Help] "));
    EXPECT_NE(caller->Segment().find(std::string("Name              : ") + v.alias + "\r\n"), std::string::npos)
        << caller->Segment();
    caller->Type("p" + enter);
    ASSERT_TRUE(caller->WaitFor("Command [Help] "));
    caller->Type("q" + enter);
    ASSERT_TRUE(caller->WaitFor("Quit [N]? "));
    caller->Type("y" + enter);
    ASSERT_TRUE(caller->WaitFor("Scoreboard"));
    ASSERT_TRUE(caller->ReadToEnd());
    ASSERT_TRUE(door.WaitEnd(5000)) << door.Describe();
    EXPECT_TRUE(door.ExitedWith(0)) << door.Describe();
    EXPECT_EQ(door.StandardError(), "");

    // One Enter per line end, or the help menu would have come between.
    EXPECT_EQ(Count(caller->Text(), "Command [Help] "), 3u) << caller->Tail();
    if (telnet) {
      EXPECT_EQ(telnet->Negotiations(TELNET_DONT, TELNET_TELOPT_NAWS), 1);
    }

    WorldOnDisk w = testing::ReadWorld(world);
    if (!v.returning) ++players;
    std::vector<const PlayerRecord*> found = PlayersNamed(w, v.player);
    ASSERT_EQ(found.size(), 1u) << "players named " << v.player;
    EXPECT_EQ(found.front()->Alias, v.alias);
    EXPECT_NE(found.front()->LastYear, 2000) << "the visit was saved";
    EXPECT_EQ(std::count_if(w.players.begin(), w.players.end(), [](const PlayerRecord& p) { return p.PlayerNo != -1; }),
              static_cast<std::ptrdiff_t>(players));
    EXPECT_TRUE(WorldIsSound(w));

    std::string who = "node " + std::to_string(v.node) + " ";
    EXPECT_EQ(LinesAfter(LogLines(world), logBefore),
              (std::vector<std::string>{who + "visit start: " + v.player + " (" + v.logWay + ")",
                                        who + "visit end: quit"}));
    EXPECT_EQ(ReadBytes(node.File(v.dropName)), std::vector<uint8_t>(v.dropText, v.dropText + std::strlen(v.dropText)))
        << "the board's drop file stays as the board wrote it";
    EXPECT_EQ(rig.Bytes("Tmpfile.Tmp"), staleDrop);
    if (HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------- whose player

// One visit over a pair of pipes: a new player enrolled as enrolAs, or
// (enrolAs null) a known one coming back; then quit.
void PlayAndQuit(const std::string& world, const std::vector<std::string>& args, const char* enrolAs) {
  CallerLine line(Way::kPipes, -1);
  DoorProcess door(world, line.fds, args);
  ASSERT_TRUE(door.Started());
  std::unique_ptr<CallerEnd> caller = line.Caller(door);
  ASSERT_TRUE(caller->WaitFor(kBanner));
  if (enrolAs) {
    ASSERT_TRUE(caller->WaitFor("<<<] ")) << "a new player";
    caller->Type(std::string(enrolAs) + "\r");
    ASSERT_TRUE(caller->WaitFor(" known as " + std::string(enrolAs) + " [N]? "));
    caller->Type("y\r");
  } else {
    ASSERT_TRUE(caller->WaitFor("The following transpired while you were away...")) << "a known player";
  }
  ASSERT_TRUE(caller->WaitFor("Command [Help] "));
  caller->Type("q\r");
  ASSERT_TRUE(caller->WaitFor("Quit [N]? "));
  caller->Type("y\r");
  ASSERT_TRUE(caller->ReadToEnd());
  ASSERT_TRUE(door.WaitEnd(5000)) << door.Describe();
  EXPECT_TRUE(door.ExitedWith(0)) << door.Describe();
}

// Boards do not keep real names unique: a caller who signs up as "mallory"
// giving Alice's real name gets a player of his own, keyed on his login
// name. Only --real-name, for a board that does keep them unique, keys on
// the real name and so brings the second caller to the first one's player.
TEST(BoardVisit, TwoCallersWithOneRealNamePlayTwoPlayers) {
  testing::VisitRig rig;
  const std::string world = rig.dir.path();
  MakeWorld(world);
  TempDir alice, mallory;
  WriteFile(alice.File("door32.sys"), Door32("2", "-1", "Alice Caller", "alice", "60", "1", "\r\n"));
  WriteFile(mallory.File("door32.sys"), Door32("2", "-1", "Alice Caller", "mallory", "60", "1", "\r\n"));

  PlayAndQuit(world, {"-d", alice.path()}, "Ace");
  if (HasFatalFailure()) return;
  PlayAndQuit(world, {"-d", mallory.path(), "--alias"}, "Mal");
  if (HasFatalFailure()) return;
  WorldOnDisk w = testing::ReadWorld(world);
  ASSERT_EQ(PlayersNamed(w, "alice").size(), 1u);
  ASSERT_EQ(PlayersNamed(w, "mallory").size(), 1u);
  EXPECT_EQ(PlayersNamed(w, "alice").front()->Alias, "Ace");
  EXPECT_EQ(PlayersNamed(w, "mallory").front()->Alias, "Mal");
  EXPECT_TRUE(PlayersNamed(w, "Alice Caller").empty());
  std::vector<std::string> log = LogLines(world);
  EXPECT_NE(std::find(log.begin(), log.end(), "node 1 visit start: alice (stdio)"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "node 1 visit start: mallory (stdio)"), log.end());

  // The same two files read for the real name: one player.
  size_t logBefore = log.size();
  PlayAndQuit(world, {"-d", alice.path(), "--real-name"}, "Queen");
  if (HasFatalFailure()) return;
  w = testing::ReadWorld(world);
  ASSERT_EQ(PlayersNamed(w, "Alice Caller").size(), 1u);
  PlayerRecord p = *PlayersNamed(w, "Alice Caller").front();
  p.LastYear = 2000;  // a day has passed
  rig.PutPlayer(p);
  PlayAndQuit(world, {"-d", mallory.path(), "--real-name"}, nullptr);
  if (HasFatalFailure()) return;
  w = testing::ReadWorld(world);
  EXPECT_EQ(PlayersNamed(w, "Alice Caller").size(), 1u);
  EXPECT_EQ(std::count_if(w.players.begin(), w.players.end(), [](const PlayerRecord& r) { return r.PlayerNo != -1; }),
            3);
  std::vector<std::string> logged = LinesAfter(LogLines(world), logBefore);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "node 1 visit start: Alice Caller (stdio)"), 2);
  EXPECT_TRUE(WorldIsSound(w));
}

// ---------------------------------------------------------------- --connect

// A board's port the door is to connect to: loopback, a port of the
// system's choosing.
struct BoardPort {
  explicit BoardPort(int family) {
    fd = Fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(fd.get(), 1) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      fd.Close();
      return;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }

  // The door's connection, once it came within ms.
  Fd Accept(int ms) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return Fd();
    Fd conn(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    int one = 1;
    ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return conn;
  }

  Fd fd;
  int port = 0;
};

// A board in socket mode listens and waits for the door: the door connects
// to the address it is given, plays over that socket (telnet off unless
// told) and logs the visit as a socket's.
TEST(BoardVisit, ConnectPlaysOverTheSocketTheBoardListensOn) {
  struct Case {
    const char* name;
    int family;
    const char* host;  // "{port}" follows
    bool telnet;
  };
  const Case cases[] = {
      {"IPv4 literal", AF_INET, "127.0.0.1", false},
      {"localhost, the board on IPv4 only", AF_INET, "localhost", false},
      {"IPv6 literal", AF_INET6, "[::1]", false},
      {"telnet on", AF_INET, "localhost", true},
  };
  testing::VisitRig rig;
  const std::string world = rig.dir.path();
  MakeWorld(world);
  int visit = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardPort board(c.family);
    if (board.port == 0) {
      ASSERT_EQ(c.family, AF_INET6) << "cannot listen on IPv4 loopback";
      continue;  // a machine without IPv6 loopback
    }
    TempDir node;
    std::string login = "caller" + std::to_string(++visit);
    WriteFile(node.File("door32.sys"), Door32("2", "-1", "Same Name", login, "60", "3", "\r\n"));
    std::vector<std::string> args = {"-d", node.path(), "--connect", std::string(c.host) + ":" + std::to_string(board.port)};
    if (c.telnet) args.insert(args.end(), {"--telnet", "on"});
    size_t logBefore = LogLines(world).size();

    DoorProcess door(world, DoorFds{}, args);
    ASSERT_TRUE(door.Started());
    Fd conn = board.Accept(10000);
    ASSERT_GE(conn.get(), 0) << door.Describe();
    std::unique_ptr<CallerEnd> caller = c.telnet ? std::make_unique<TelnetCaller>(conn.get(), &door)
                                                 : std::make_unique<CallerEnd>(conn.get(), &door);
    ASSERT_TRUE(caller->WaitFor(kBanner));
    auto* telnet = dynamic_cast<TelnetCaller*>(caller.get());
    if (telnet) telnet->Negotiate(TELNET_WILL, TELNET_TELOPT_NAWS);
    ASSERT_TRUE(caller->WaitFor("<<<] "));
    caller->Type("Wire " + std::to_string(visit) + "\r\n");
    ASSERT_TRUE(caller->WaitFor(login + " known as Wire " + std::to_string(visit) + " [N]? "));
    caller->Type("y\r\n");
    ASSERT_TRUE(caller->WaitFor("Command [Help] "));
    caller->Type("q\r\n");
    ASSERT_TRUE(caller->WaitFor("Quit [N]? "));
    caller->Type("y\r\n");
    ASSERT_TRUE(caller->ReadToEnd());
    ASSERT_TRUE(door.WaitEnd(5000)) << door.Describe();
    EXPECT_TRUE(door.ExitedWith(0)) << door.Describe();
    EXPECT_EQ(door.StandardError(), "");
    if (telnet) {
      EXPECT_EQ(telnet->Negotiations(TELNET_DONT, TELNET_TELOPT_NAWS), 1) << "the door speaks telnet";
    } else {
      EXPECT_EQ(caller->Text().find('\xff'), std::string::npos) << "no telnet from the door: " << caller->Tail();
    }
    // One Enter per CR LF: the help menu came between no two prompts.
    EXPECT_EQ(Count(caller->Text(), "Command [Help] "), 1u) << caller->Tail();
    EXPECT_EQ(LinesAfter(LogLines(world), logBefore),
              (std::vector<std::string>{"node 3 visit start: " + login + " (socket)", "node 3 visit end: quit"}));
    ASSERT_EQ(PlayersNamed(testing::ReadWorld(world), login).size(), 1u);
  }
}

// Nobody listening: a line that cannot be opened. The log and the sysop's
// second line name the address and the system's reason, the door ends with
// exit 1 and no game file is touched.
TEST(BoardVisit, ConnectToNobodyIsALineThatCannotBeOpened) {
  TempDir world, node;
  MakeWorld(world.path());
  WriteFile(node.File("door32.sys"), Door32("2", "-1", "Jane Caller", "jane", "60", "4", "\r\n"));
  int port = 0;
  {
    BoardPort gone(AF_INET);  // a port just free again
    ASSERT_NE(gone.port, 0);
    port = gone.port;
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  auto before = GameFiles(world.path());
  size_t logBefore = LogLines(world.path()).size();

  DoorProcess door(world.path(), DoorFds{}, {"-d", node.path(), "--connect", address});
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(door.WaitEnd(15000)) << door.Describe();
  EXPECT_TRUE(door.ExitedWith(1)) << door.Describe();
  std::vector<std::string> logged = LinesAfter(LogLines(world.path()), logBefore);
  const std::string why = "cannot connect to " + address + ": " + std::strerror(ECONNREFUSED);
  EXPECT_EQ(logged, std::vector<std::string>{"node 4 visit not started: no fossil loaded (" + why + ")"});
  EXPECT_EQ(door.StandardError(), "no fossil loaded\nno fossil loaded: " + why + "\n");
  EXPECT_EQ(GameFiles(world.path()), before);
}

// ---------------------------------------------------------------- refused

struct RefusedStart {
  const char* name;
  std::vector<std::string> args;  // "{node}" stands for the node's folder
  const char* dropName;           // written to the node's folder; none when null
  std::string dropText;
  int node;
  const char* logged;  // what the log calls the refusal
  const char* says;    // part of the one line on stderr
};

void PrintTo(const RefusedStart& r, std::ostream* os) { *os << r.name; }

class RefusedBoardStart : public ::testing::TestWithParam<RefusedStart> {};

// Refused before anything else is done: exit 2, one line on stderr and the
// same one in the log, and no game file created, changed or deleted (the
// stale Tmpfile.Tmp included).
TEST_P(RefusedBoardStart, ExitsTwoWithOneLineAndTouchesNoGameFile) {
  const RefusedStart& r = GetParam();
  TempDir world, node;
  MakeWorld(world.path());
  MakeRemoteDropFile(world.path(), "Stale Caller");
  if (r.dropName) WriteFile(node.File(r.dropName), r.dropText);
  auto before = GameFiles(world.path());
  size_t logBefore = LogLines(world.path()).size();

  // A caller on the line, as the board would have connected him.
  LoopbackConnection conn;
  DoorProcess door(world.path(), DoorFds{.extra = {{conn.door.get(), 3}}}, Filled(r.args, node.path(), ""));
  ASSERT_TRUE(door.Started());
  conn.door.Close();
  CallerEnd caller(conn.caller.get(), &door);
  ASSERT_TRUE(caller.ReadToEnd(10000));
  ASSERT_TRUE(door.WaitEnd(10000)) << door.Describe();
  EXPECT_TRUE(door.ExitedWith(2)) << door.Describe();
  EXPECT_EQ(caller.Text(), "") << "the line was never opened";

  std::string err = door.StandardError();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  EXPECT_NE(err.find(r.says), std::string::npos) << err;
  std::string line = err.substr(0, err.size() - 1);
  EXPECT_EQ(LinesAfter(LogLines(world.path()), logBefore),
            std::vector<std::string>{"node " + std::to_string(r.node) + " " + r.logged + ": " + line});
  EXPECT_EQ(GameFiles(world.path()), before);
}

// DOOR32.SYS cut short after count lines.
std::string Door32Lines(int count, std::string_view end = "\n") {
  return FirstLines(Door32("2", "3", "Jane Caller", "jane", "60", "1", end), count);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RefusedBoardStart,
    ::testing::Values(
        RefusedStart{"UnknownOption", {"--colour"}, nullptr, "", 1, "bad command line", "unknown option '--colour'"},
        RefusedStart{"MissingValue", {"-d"}, nullptr, "", 1, "bad command line", "option '-d' needs a value"},
        RefusedStart{"ValueLookingLikeAnOption", {"-n", "--alias"}, nullptr, "", 1, "bad command line",
                     "option '-n' needs a value"},
        RefusedStart{"NodeOutOfRange", {"-n", "0"}, nullptr, "", 1, "bad command line", "wants a node 1..9999"},
        RefusedStart{"MissingGameFolder", {"--dir", "{node}/gone"}, nullptr, "", 1, "bad command line",
                     "cannot enter the game folder"},
        RefusedStart{"StrayArgument", {"{node}/door32.sys"}, "door32.sys", Door32Lines(11), 1, "bad command line",
                     "unexpected argument"},
        RefusedStart{"MissingDropFile", {"-d", "{node}/door32.sys"}, nullptr, "", 1, "bad drop file",
                     "door32.sys: no such file or folder"},
        RefusedStart{"MissingDropFolder", {"-n", "7", "-d", "{node}/gone"}, nullptr, "", 7, "bad drop file",
                     "gone: no such file or folder"},
        RefusedStart{"FolderWithoutDropFile", {"-d", "{node}"}, "notes.txt", "hello\n", 1, "bad drop file",
                     "no DOOR32.SYS, DOOR.SYS, DORINFOx.DEF or CHAIN.TXT in it"},
        RefusedStart{"Door32SysWithoutName", {"-d", "{node}"}, "DOOR32.SYS", Door32Lines(6, "\r\n"), 1, "bad drop file",
                     "DOOR32.SYS line 7 (login name): missing"},
        RefusedStart{"Door32SysBlankLoginName", {"-d", "{node}"}, "DOOR32.SYS",
                     Door32("2", "3", "Jane Caller", " ", "60", "1", "\n"), 1, "bad drop file",
                     "DOOR32.SYS line 7 (login name): blank"},
        RefusedStart{"Door32SysBlankRealName", {"--real-name", "-d", "{node}"}, "DOOR32.SYS",
                     Door32("2", "3", "", "jane", "60", "1", "\n"), 1, "bad drop file",
                     "DOOR32.SYS line 6 (real name): blank"},
        RefusedStart{"AliasAndRealName", {"--alias", "--real-name", "-d", "{node}"}, nullptr, "", 1,
                     "bad command line", "options --alias and --real-name name two names"},
        RefusedStart{"SocketAndConnect", {"-s", "3", "--connect", "localhost:7001"}, nullptr, "", 1,
                     "bad command line", "options -s and --connect name two lines"},
        RefusedStart{"ConnectWithoutPort", {"--connect", "localhost"}, nullptr, "", 1, "bad command line",
                     "option '--connect' wants HOST:PORT"},
        RefusedStart{"Door32SysWithoutMinutes", {"-d", "{node}", "-n", "3"}, "door32.sys", Door32Lines(8), 3,
                     "bad drop file", "DOOR32.SYS line 9 (minutes left): missing"},
        // The node a file gives is not known when it cannot be read.
        RefusedStart{"DoorSysWithoutMinutes", {"-d", "{node}/DOOR.SYS"}, "DOOR.SYS",
                     FirstLines(DoorSys("Rick Greer"), 18), 1, "bad drop file",
                     "DOOR.SYS line 19 (minutes left): missing"},
        RefusedStart{"DorInfoWithoutName", {"-d", "{node}"}, "DORINFO2.DEF", DorInfo("", ""), 1, "bad drop file",
                     "DORINFOx.DEF line 7 (user first name): blank"},
        RefusedStart{"ChainTxtSecondsNotANumber", {"-d", "{node}"}, "CHAIN.TXT",
                     Replaced(ChainTxt("mchain", "Mary Chain"), "3600.000", "lots"), 1, "bad drop file",
                     "CHAIN.TXT line 16 (seconds left): not a number of seconds"}),
    [](const ::testing::TestParamInfo<RefusedStart>& r) { return std::string(r.param.name); });


// ---------------------------------------------------------------- two at once

constexpr int kWorlds = 10;  // pairs started at the same time, each pair in a world of its own
constexpr int kRounds = 5;   // pairs one after another in each world

struct Node {
  TempDir folder;  // the board's node folder: its drop file, and the door starts there
  std::string name;
  std::unique_ptr<CallerLine> line;
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerEnd> caller;
};

struct NodePair {
  TempDir world;
  Node nodes[2];  // -n 1 and -n 2
  size_t logBefore = 0;
  int winner = -1;
};

// With one visit at a time (--one-visit): two callers on two nodes come in
// at once, fifty times, each time started in a random order. The first to
// take the lock plays; which one that is
// cannot be known beforehand, so the test reads it off the lines. The other
// is told who plays and sent back with exit 0, and the world stays whole
// and holds exactly the players who played.
TEST(BoardVisit, TwoNodesAtOnceOnePlaysTheOtherIsTurnedAway) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::unique_ptr<NodePair>> pairs;
  for (int w = 0; w < kWorlds; ++w) {
    pairs.push_back(std::make_unique<NodePair>());
    MakeWorld(pairs.back()->world.path(), static_cast<unsigned>(w + 1));
  }

  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (auto& pair : pairs) {
      const std::string world = pair->world.path();
      pair->logBefore = LogLines(world).size();
      pair->winner = -1;
      for (int k = 0; k < 2; ++k) {
        Node& n = pair->nodes[k];
        n.caller.reset();
        n.door.reset();
        n.name = std::string(k == 0 ? "Ann" : "Bob") + " Round" + std::to_string(round);
        WriteFile(n.folder.File("door32.sys"), Door32("2", "3", n.name, n.name, "60", std::to_string(k + 1), "\n"));
        n.line = std::make_unique<CallerLine>(Way::kSocket, 3);
      }
      int first = std::uniform_int_distribution<int>(0, 1)(random);
      for (int k : {first, 1 - first}) {
        Node& n = pair->nodes[k];
        n.door = std::make_unique<DoorProcess>(
            n.folder.path(), n.line->fds,
            std::vector<std::string>{"--dir", world, "-d", n.folder.path(), "-n", std::to_string(k + 1),
                                     "--one-visit"});
        ASSERT_TRUE(n.door->Started());
        n.caller = n.line->Caller(*n.door);
      }
    }

    // Each line shows the banner or the busy message first, whichever door
    // it is; the other line must show the other one.
    for (auto& pair : pairs) {
      int which = -1;
      ASSERT_TRUE(pair->nodes[0].caller->WaitForEither(kBusy, kBanner, &which, 10000));
      pair->winner = which == 0 ? 1 : 0;
      Node& loser = pair->nodes[1 - pair->winner];
      ASSERT_TRUE(pair->nodes[1].caller->WaitFor(which == 0 ? kBanner : kBusy, 10000));
      ASSERT_TRUE(loser.caller->WaitFor("(Node " + std::to_string(pair->winner + 1) + " is in the game.)", 10000));
    }
    for (auto& pair : pairs) {
      CallerEnd& caller = *pair->nodes[pair->winner].caller;
      ASSERT_TRUE(caller.WaitFor("<<<] ", 10000));
      caller.Type("Winner " + std::to_string(round) + "\r\n");
      ASSERT_TRUE(caller.WaitFor("[N]? ", 10000));
      caller.Type("y\r\n");
      ASSERT_TRUE(caller.WaitFor("Command [Help] ", 10000));
      caller.Type("q\r\n");
      ASSERT_TRUE(caller.WaitFor("Quit [N]? ", 10000));
      caller.Type("y\r\n");
    }
    for (auto& pair : pairs) {
      const std::string world = pair->world.path();
      const Node& winner = pair->nodes[pair->winner];
      const Node& loser = pair->nodes[1 - pair->winner];
      for (const Node* n : {&winner, &loser}) {
        ASSERT_TRUE(n->caller->ReadToEnd(10000));
        ASSERT_TRUE(n->door->WaitEnd(10000)) << n->door->Describe();
        EXPECT_TRUE(n->door->ExitedWith(0)) << n->door->Describe();
        EXPECT_EQ(n->door->StandardError(), "");
      }
      EXPECT_EQ(Count(loser.caller->Text(), kBanner), 0u) << loser.caller->Tail();
      EXPECT_EQ(Count(winner.caller->Text(), kBusy), 0u) << winner.caller->Tail();

      WorldOnDisk w = testing::ReadWorld(world);
      ASSERT_TRUE(WorldIsSound(w));
      EXPECT_EQ(std::count_if(w.players.begin(), w.players.end(),
                              [](const PlayerRecord& p) { return p.PlayerNo != -1; }),
                round);
      std::vector<const PlayerRecord*> played = PlayersNamed(w, winner.name);
      ASSERT_EQ(played.size(), 1u);
      EXPECT_EQ(played.front()->Alias, "Winner " + std::to_string(round));
      EXPECT_TRUE(PlayersNamed(w, loser.name).empty());

      std::string win = "node " + std::to_string(pair->winner + 1) + " ";
      std::string lose = "node " + std::to_string(2 - pair->winner) + " ";
      std::vector<std::string> logged = LinesAfter(LogLines(world), pair->logBefore);
      std::vector<std::string> expected = {win + "visit start: " + winner.name + " (socket)", win + "visit end: quit",
                                           lose + "turned away: " + loser.name + " (" + win + "is playing)"};
      std::sort(logged.begin(), logged.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(logged, expected);
      EXPECT_EQ(ReadBytes(world + "/gravlok.lck"), std::vector<uint8_t>{}) << "the last one out cleared it";
    }
    if (HasFailure()) return;
  }
}


// ---------------------------------------------------------------- several at once

// One caller of a world that several nodes play at once (the default).
struct Player {
  Node n;
  int node = 0;

  Player(const std::string& world, int nodeNo, const std::string& name, std::vector<std::string> options = {})
      : node(nodeNo) {
    n.name = name;
    WriteFile(n.folder.File("door32.sys"), Door32("2", "3", name, name, "60", std::to_string(nodeNo), "\n"));
    n.line = std::make_unique<CallerLine>(Way::kSocket, 3);
    std::vector<std::string> args{"--dir", world, "-d", n.folder.path(), "-n", std::to_string(nodeNo)};
    args.insert(args.end(), options.begin(), options.end());
    n.door = std::make_unique<DoorProcess>(n.folder.path(), n.line->fds, args);
    if (n.door->Started()) n.caller = n.line->Caller(*n.door);
  }
  CallerEnd& caller() { return *n.caller; }
  // Types a line once the prompt shows.
  ::testing::AssertionResult Answer(std::string_view prompt, const std::string& line) {
    ::testing::AssertionResult r = n.caller->WaitFor(prompt, 10000);
    if (r) n.caller->Type(line + "\r\n");
    return r;
  }
  // A new caller enrols and comes to the command prompt.
  ::testing::AssertionResult Enrol(const std::string& alias) {
    if (auto r = Answer("<<<] ", alias); !r) return r;
    if (auto r = Answer("[N]? ", "y"); !r) return r;
    return n.caller->WaitFor("Command [Help] ", 10000);
  }
  ::testing::AssertionResult Quit() {
    n.caller->Type("q\r\n");
    if (auto r = Answer("Quit [N]? ", "y"); !r) return r;
    return Ended(0);
  }
  ::testing::AssertionResult Ended(int code) {
    if (!n.caller->ReadToEnd(10000)) return ::testing::AssertionFailure() << "line open: " << n.caller->Tail();
    if (!n.door->WaitEnd(10000) || !n.door->ExitedWith(code) || !n.door->StandardError().empty())
      return ::testing::AssertionFailure() << n.door->Describe();
    return ::testing::AssertionSuccess();
  }
};

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each player of the world in his city's list exactly once.
::testing::AssertionResult EveryPlayerParkedOnce(const std::string& world) {
  WorldOnDisk w = testing::ReadWorld(world);
  ::testing::AssertionResult sound = WorldIsSound(w);
  if (!sound) return sound;
  std::map<int, int> parked;
  for (const CityRecord& c : w.cities) {
    for (int16_t link = c.OccupantHead; link > 0;) {
      const OccupantLink& j = w.links.at(static_cast<size_t>(link));
      ++parked[j.Player];
      link = j.Next;
    }
  }
  for (const PlayerRecord& p : w.players) {
    if (p.PlayerNo == -1) continue;
    if (parked[p.PlayerNo] != 1)
      return ::testing::AssertionFailure() << p.Name << " parked " << parked[p.PlayerNo] << " times";
  }
  return ::testing::AssertionSuccess();
}

// Answers each prompt of the occupy dialogue with amount until the command
// prompt shows.
::testing::AssertionResult FinishOccupy(Player& p, const std::string& amount) {
  for (;;) {
    int which = -1;
    if (auto r = p.caller().WaitForEither("add how many? ", "Command [Help] ", &which, 10000); !r)
      return r << p.caller().Tail();
    if (which == 1) return ::testing::AssertionSuccess();
    p.caller().Type(amount + "\r\n");
  }
}

::testing::AssertionResult OccupyWith(Player& p, const std::string& amount) {
  p.caller().Type("o\r\n");
  return FinishOccupy(p, amount);
}

// Two callers on two nodes play one world together: neither is turned away,
// each one's commands run while the other sits at a prompt, and both end
// parked, with the world whole and every lock file cleared.
TEST(SeveralNodes, TwoCallersPlayOneWorldAtOnce) {
  TempDir world;
  MakeWorld(world.path(), 7);
  Player ann(world.path(), 1, "Ann Several");
  Player bob(world.path(), 2, "Bob Several");
  ASSERT_TRUE(ann.n.door->Started() && bob.n.door->Started());
  ASSERT_TRUE(ann.Enrol("Ann Alias"));
  ASSERT_TRUE(bob.Enrol("Bob Alias"));
  // Both sit at the prompt; each command runs while the other waits there.
  ASSERT_TRUE(ann.Answer("", "d"));
  ASSERT_TRUE(ann.caller().WaitFor("Command [Help] ", 10000));
  ASSERT_TRUE(bob.Answer("", "r"));
  ASSERT_TRUE(bob.caller().WaitFor("Command [Help] ", 10000));
  EXPECT_NE(bob.caller().Segment().find("Ann Alias"), std::string::npos) << "Bob's ranking names Ann";
  ASSERT_TRUE(ann.Quit());
  ASSERT_TRUE(bob.Quit());
  for (Player* p : {&ann, &bob}) EXPECT_EQ(Count(p->caller().Text(), kBusy), 0u);

  EXPECT_TRUE(EveryPlayerParkedOnce(world.path()));
  WorldOnDisk w = testing::ReadWorld(world.path());
  ASSERT_EQ(PlayersNamed(w, "Ann Several").size(), 1u);
  ASSERT_EQ(PlayersNamed(w, "Bob Several").size(), 1u);
  EXPECT_EQ(PlayersNamed(w, "Bob Several").front()->Alias, "Bob Alias");
  std::vector<std::string> log = LogLines(world.path());
  for (const char* line : {"node 1 visit start: Ann Several (socket)", "node 2 visit start: Bob Several (socket)",
                           "node 1 visit end: quit", "node 2 visit end: quit"})
    EXPECT_TRUE(HasLine(log, line)) << line;
  for (const char* lock : {"gravlok.lck", "gravlok.1.lck", "gravlok.2.lck"})
    EXPECT_EQ(ReadBytes(world.File(lock)), std::vector<uint8_t>{}) << lock;
  EXPECT_FALSE(std::filesystem::exists(world.File("gravlok.jnl")));
  EXPECT_FALSE(std::filesystem::exists(world.File("gravlok.run")));
}

// A caller already playing on one node who calls in on another is sent back
// from there with nothing of the world touched; his first visit goes on.
TEST(SeveralNodes, TheSameCallerOnASecondNodeIsTurnedAway) {
  TempDir world;
  MakeWorld(world.path(), 8);
  Player first(world.path(), 4, "Cy Twice");
  ASSERT_TRUE(first.Enrol("Cy Alias"));
  std::map<std::string, std::vector<uint8_t>> before = GameFiles(world.path());
  before.erase("gravlok.2.lck");

  Player again(world.path(), 2, "Cy Twice");
  ASSERT_TRUE(again.caller().WaitFor("You are already playing Gravlok on node 4.", 10000)) << again.caller().Tail();
  ASSERT_TRUE(again.Ended(0));
  EXPECT_EQ(Count(again.caller().Text(), kBanner), 0u);
  std::map<std::string, std::vector<uint8_t>> after = GameFiles(world.path());
  EXPECT_EQ(after["gravlok.2.lck"], std::vector<uint8_t>{}) << "the refused node's file cleared";
  after.erase("gravlok.2.lck");
  EXPECT_EQ(after, before);
  EXPECT_TRUE(HasLine(LogLines(world.path()), "node 2 turned away: Cy Twice (already playing on node 4)"));

  ASSERT_TRUE(first.Answer("", "d"));
  ASSERT_TRUE(first.caller().WaitFor("Command [Help] ", 10000));
  ASSERT_TRUE(first.Quit());
  EXPECT_EQ(PlayersNamed(testing::ReadWorld(world.path()), "Cy Twice").size(), 1u);
  EXPECT_TRUE(EveryPlayerParkedOnce(world.path()));
}

// Two callers enrol under the same alias at once: the one who confirms
// second is told it is taken, as when it was taken before he typed it, and
// chooses again.
TEST(SeveralNodes, TwoEnrolUnderOneAliasAndTheLaterIsToldItIsTaken) {
  TempDir world;
  MakeWorld(world.path(), 9);
  Player slow(world.path(), 1, "Dee Slow");
  Player quick(world.path(), 2, "Eve Quick");
  ASSERT_TRUE(slow.Answer("<<<] ", "Same Alias"));
  ASSERT_TRUE(slow.caller().WaitFor("known as Same Alias [N]? ", 10000));
  ASSERT_TRUE(quick.Enrol("Same Alias"));
  slow.caller().Type("y\r\n");
  ASSERT_TRUE(slow.caller().WaitFor("Someone already uses that alias.", 10000)) << slow.caller().Tail();
  ASSERT_TRUE(slow.Enrol("Other Alias"));
  ASSERT_TRUE(slow.Quit());
  ASSERT_TRUE(quick.Quit());

  WorldOnDisk w = testing::ReadWorld(world.path());
  ASSERT_EQ(PlayersNamed(w, "Dee Slow").size(), 1u);
  ASSERT_EQ(PlayersNamed(w, "Eve Quick").size(), 1u);
  EXPECT_EQ(PlayersNamed(w, "Dee Slow").front()->Alias, "Other Alias");
  EXPECT_EQ(PlayersNamed(w, "Eve Quick").front()->Alias, "Same Alias");
  EXPECT_NE(PlayersNamed(w, "Dee Slow").front()->PlayerNo, PlayersNamed(w, "Eve Quick").front()->PlayerNo);
  EXPECT_TRUE(EveryPlayerParkedOnce(world.path()));
}

// A visit killed while another plays: the next start on any node parks its
// player again (he left every list at his login), and the node's file is
// cleared; the world stays whole for the ones still playing.
TEST(SeveralNodes, AKilledNodesPlayerIsParkedByTheNextStart) {
  TempDir world;
  MakeWorld(world.path(), 10);
  Player killed(world.path(), 1, "Fay Killed");
  ASSERT_TRUE(killed.Enrol("Fay Alias"));
  Player stays(world.path(), 3, "Gus Stays");
  ASSERT_TRUE(stays.Enrol("Gus Alias"));
  killed.n.door->Signal(SIGKILL);
  ASSERT_TRUE(killed.n.door->WaitEnd(10000));

  Player next(world.path(), 2, "Hal Next");
  ASSERT_TRUE(next.Enrol("Hal Alias"));
  const int16_t fay = PlayersNamed(testing::ReadWorld(world.path()), "Fay Killed").front()->PlayerNo;
  EXPECT_TRUE(HasLine(LogLines(world.path()), "node 2 parked again after a visit on node 1 that did not end: player " +
                                                  std::to_string(fay) + " in city 1"))
      << ::testing::PrintToString(LogLines(world.path()));
  EXPECT_EQ(ReadBytes(world.File("gravlok.1.lck")), std::vector<uint8_t>{});
  ASSERT_TRUE(next.Quit());
  ASSERT_TRUE(stays.Quit());
  EXPECT_TRUE(EveryPlayerParkedOnce(world.path()));
}

// One visit at a time, asked for by the door option or the line settings,
// keeps the world from start to end with today's refusal; it waits for the
// visits sharing the world too, and they for it.
TEST(SeveralNodes, OneVisitAtATimeWhereTheSysopAsksForIt) {
  TempDir world;
  MakeWorld(world.path(), 11);
  auto turnedAway = [&](Player& p, int playing) -> ::testing::AssertionResult {
    if (auto r = p.caller().WaitFor(kBusy, 10000); !r) return r << p.caller().Tail();
    if (auto r = p.caller().WaitFor("(Node " + std::to_string(playing) + " is in the game.)", 10000); !r) return r;
    if (auto r = p.Ended(0); !r) return r;
    if (Count(p.caller().Text(), kBanner) != 0) return ::testing::AssertionFailure() << "a banner";
    return ::testing::AssertionSuccess();
  };
  {
    Player sharing(world.path(), 1, "Ida Sharing");
    ASSERT_TRUE(sharing.Enrol("Ida Alias"));
    Player alone(world.path(), 2, "Jon Alone", {"--one-visit"});
    EXPECT_TRUE(turnedAway(alone, 1));
    ASSERT_TRUE(sharing.Quit());
  }
  WriteFile(world.File("gravlok-line.cfg"), "visits = one\n");
  Player first(world.path(), 3, "Kim First");
  ASSERT_TRUE(first.Enrol("Kim Alias"));
  Player second(world.path(), 4, "Lou Second");
  EXPECT_TRUE(turnedAway(second, 3));
  ASSERT_TRUE(first.Quit());
  EXPECT_TRUE(EveryPlayerParkedOnce(world.path()));
}

// Two callers in one city both go to occupy it: the one who comes second
// finds it occupied, as if the other had occupied it before he came in, and
// the defence forces stay as the first left them.
TEST(SeveralNodes, TwoOccupyOneCityAndTheSecondFindsItOccupied) {
  TempDir world;
  MakeWorld(world.path(), 12);
  Player first(world.path(), 1, "Mia First");
  Player second(world.path(), 2, "Ned Second");
  ASSERT_TRUE(first.Enrol("Mia Alias"));
  ASSERT_TRUE(second.Enrol("Ned Alias"));
  // Both stand in city 1, at the prompt; the first occupies it.
  ASSERT_TRUE(OccupyWith(first, "1"));
  ASSERT_TRUE(second.Answer("", "o"));
  ASSERT_TRUE(second.caller().WaitFor("Command [Help] ", 10000));
  EXPECT_NE(second.caller().Segment().find("City already occupied by another player"), std::string::npos)
      << second.caller().Segment();
  EXPECT_EQ(second.caller().Segment().find("add how many? "), std::string::npos);
  ASSERT_TRUE(first.Quit());
  ASSERT_TRUE(second.Quit());

  WorldOnDisk w = testing::ReadWorld(world.path());
  EXPECT_TRUE(EveryPlayerParkedOnce(world.path()));
  const PlayerRecord* mia = PlayersNamed(w, "Mia First").front();
  EXPECT_EQ(w.cities.at(0).Defender, mia->PlayerNo);
  EXPECT_GT(mia->DeployedHenchmen + mia->DeployedMotorcycles + mia->DeployedCars, 0);
  EXPECT_EQ(PlayersNamed(w, "Ned Second").front()->DeployedHenchmen, 0);
}


// ---------------------------------------------------------------- hard pairs

// Sums the numbers that follow label on the lines of text.
int SumAfter(const std::string& text, const std::string& label) {
  int sum = 0;
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
    sum += std::atoi(text.c_str() + at + label.size());
  return sum;
}


// A new caller enrols on node 3 and quits: he stays parked in city 1.
::testing::AssertionResult ParkNewPlayer(const std::string& world, const std::string& name, const std::string& alias) {
  Player p(world, 3, name);
  if (auto r = p.Enrol(alias); !r) return r;
  return p.Quit();
}

// Bob holds a neighbour of city 1 with 5 henchmen and plays on while Ann,
// from city 1, comes to its gate.
struct GatePair {
  TempDir world;
  std::unique_ptr<Player> ann, bob;
  int16_t city = 0;

  ::testing::AssertionResult SetUp(unsigned seed) {
    MakeWorld(world.path(), seed);
    city = testing::ReadWorld(world.path()).cities.at(0).RoadA;
    bob = std::make_unique<Player>(world.path(), 2, "Bob Gate");
    if (auto r = bob->Enrol("Bob Alias"); !r) return r;
    if (auto r = bob->Answer("", "m"); !r) return r;
    if (auto r = bob->Answer("Which city [None]? ", std::to_string(city)); !r) return r;
    if (auto r = bob->caller().WaitFor("Command [Help] ", 10000); !r) return r;
    if (auto r = OccupyWith(*bob, "5"); !r) return r;
    ann = std::make_unique<Player>(world.path(), 1, "Ann Gate");
    if (auto r = ann->Enrol("Ann Alias"); !r) return r;
    if (auto r = ann->Answer("", "m"); !r) return r;
    if (auto r = ann->Answer("Which city [None]? ", std::to_string(city)); !r) return r;
    return ann->caller().WaitFor("Command [A,R,?] ", 10000);
  }
  // Ann attacks the force with her 10 henchmen, kamikaze, once, and
  // retreats if it still stands; *destroyed: the henchmen she reports.
  ::testing::AssertionResult Assault(int* destroyed) {
    ann->caller().Type("a\r\n");
    if (auto r = ann->Answer("Enter attack type [None] ", "1"); !r) return r;
    if (auto r = ann->Answer("to attack with [0] ", "10"); !r) return r;
    if (auto r = ann->Answer("Enter [C,K, or return to quit] ", "k"); !r) return r;
    int which = -1;
    if (auto r = ann->caller().WaitForEither("Command [A,R,?] ", "Command [Help] ", &which, 10000); !r) return r;
    if (which == 0) {
      ann->caller().Type("r\r\n");
      if (auto r = ann->caller().WaitFor("Command [Help] ", 10000); !r) return r;
    }
    *destroyed = SumAfter(ann->caller().Text(), "   Henchmen    : ");
    return ::testing::AssertionSuccess();
  }
  const PlayerRecord& Bob(const WorldOnDisk& w) { return *PlayersNamed(w, "Bob Gate").front(); }
  const PlayerRecord& Ann(const WorldOnDisk& w) { return *PlayersNamed(w, "Ann Gate").front(); }
};

// Ann assaults the force of a city Bob defends while Bob plays: what she
// destroyed comes off his deployed henchmen, which his visit keeps with
// his own, and the city and his record agree at the end.
TEST(SeveralNodesPairs, AnAssaultOnACityWhoseDefenderPlaysIsBookedOnBoth) {
  GatePair pair;
  ASSERT_TRUE(pair.SetUp(13));
  Player& ann = *pair.ann;
  int destroyed = 0;
  ASSERT_TRUE(pair.Assault(&destroyed));
  ASSERT_TRUE(pair.bob->Answer("", "d"));
  ASSERT_TRUE(pair.bob->caller().WaitFor("Command [Help] ", 10000));
  ASSERT_TRUE(ann.Quit());
  ASSERT_TRUE(pair.bob->Quit());

  WorldOnDisk w = testing::ReadWorld(pair.world.path());
  EXPECT_TRUE(EveryPlayerParkedOnce(pair.world.path()));
  const PlayerRecord& bob = pair.Bob(w);
  const CityRecord& c = w.cities.at(static_cast<size_t>(pair.city - 1));
  EXPECT_EQ(bob.DeployedHenchmen, c.DefenseHenchmen);
  EXPECT_EQ(c.DefenseHenchmen, 5 - destroyed);
  EXPECT_EQ(bob.Henchmen, 5) << "his fleet as he left it";
  EXPECT_EQ(c.Defender, c.DefenseHenchmen > 0 ? bob.PlayerNo : int16_t{-1});
}

// Bob takes his force back while Ann stands at the gate: when she says
// attack, there is nothing left to fight, and she goes in, as if he had
// left before she came.
TEST(SeveralNodesPairs, AForceWithdrawnWhileTheAttackerIsAtTheGateLetsHimIn) {
  GatePair pair;
  ASSERT_TRUE(pair.SetUp(14));
  ASSERT_TRUE(OccupyWith(*pair.bob, "0"));
  Player& ann = *pair.ann;
  ann.caller().Type("a\r\n");
  ASSERT_TRUE(ann.caller().WaitFor("Command [Help] ", 10000));
  EXPECT_EQ(ann.caller().Segment().find("Enter attack type"), std::string::npos) << ann.caller().Segment();
  ASSERT_TRUE(ann.Quit());
  ASSERT_TRUE(pair.bob->Quit());

  WorldOnDisk w = testing::ReadWorld(pair.world.path());
  EXPECT_TRUE(EveryPlayerParkedOnce(pair.world.path()));
  EXPECT_EQ(pair.Ann(w).City, pair.city);
  EXPECT_EQ(pair.Bob(w).Henchmen, 10);
  EXPECT_EQ(pair.Bob(w).DeployedHenchmen, 0);
  EXPECT_EQ(w.cities.at(static_cast<size_t>(pair.city - 1)).Defender, -1);
}

// Ann assaults Bob's force while Bob, in the occupy dialogue, has taken it
// into his fleet (in his visit's memory only): what she destroyed is gone
// from what he takes, as if she had come before he started.
TEST(SeveralNodesPairs, AnAssaultWhileTheDefenderTakesHisForceBack) {
  GatePair pair;
  ASSERT_TRUE(pair.SetUp(18));
  Player& bob = *pair.bob;
  ASSERT_TRUE(bob.Answer("", "o"));
  ASSERT_TRUE(bob.caller().WaitFor("add how many? ", 10000));
  Player& ann = *pair.ann;
  int destroyed = 0;
  ASSERT_TRUE(pair.Assault(&destroyed));
  bob.caller().Type("0\r\n");
  ASSERT_TRUE(FinishOccupy(bob, "0"));
  ASSERT_TRUE(ann.Quit());
  ASSERT_TRUE(bob.Quit());

  WorldOnDisk w = testing::ReadWorld(pair.world.path());
  EXPECT_TRUE(EveryPlayerParkedOnce(pair.world.path()));
  const PlayerRecord& b = pair.Bob(w);
  const CityRecord& c = w.cities.at(static_cast<size_t>(pair.city - 1));
  EXPECT_EQ(b.Henchmen, 10 - destroyed);
  EXPECT_EQ(b.DeployedHenchmen, 0);
  EXPECT_EQ(c.DefenseHenchmen, 0);
  EXPECT_EQ(c.Defender, -1);
}

// Both callers in city 1 are in the occupy dialogue at once: the one who
// answers first holds the city, and the other is told it is occupied, as
// if he had come after; nobody's henchmen are lost or made twice.
TEST(SeveralNodesPairs, TwoInTheOccupyDialogueAtOnce) {
  TempDir world;
  MakeWorld(world.path(), 15);
  Player first(world.path(), 1, "Ola First");
  Player second(world.path(), 2, "Pia Second");
  ASSERT_TRUE(first.Enrol("Ola Alias"));
  ASSERT_TRUE(second.Enrol("Pia Alias"));
  ASSERT_TRUE(first.Answer("", "o"));
  ASSERT_TRUE(first.caller().WaitFor("add how many? ", 10000));
  ASSERT_TRUE(second.Answer("", "o"));
  ASSERT_TRUE(second.caller().WaitFor("add how many? ", 10000));
  first.caller().Type("5\r\n");
  ASSERT_TRUE(FinishOccupy(first, "0"));
  second.caller().Type("3\r\n");
  ASSERT_TRUE(second.caller().WaitFor("Command [Help] ", 10000));
  EXPECT_NE(second.caller().Segment().find("City already occupied by another player"), std::string::npos)
      << second.caller().Segment();
  ASSERT_TRUE(first.Quit());
  ASSERT_TRUE(second.Quit());

  WorldOnDisk w = testing::ReadWorld(world.path());
  EXPECT_TRUE(EveryPlayerParkedOnce(world.path()));
  const PlayerRecord& ola = *PlayersNamed(w, "Ola First").front();
  const PlayerRecord& pia = *PlayersNamed(w, "Pia Second").front();
  EXPECT_EQ(w.cities.at(0).Defender, ola.PlayerNo);
  EXPECT_EQ(w.cities.at(0).DefenseHenchmen, 5);
  EXPECT_EQ(ola.DeployedHenchmen, 5);
  EXPECT_EQ(ola.Henchmen, 5);
  EXPECT_EQ(pia.DeployedHenchmen, 0);
  EXPECT_EQ(pia.Henchmen, 10);
}

// Ann is asked whether to attack Cal, parked in her city, and Cal logs in
// on another node before she answers: her yes finds nobody there, and
// Cal's record is as he left it.
TEST(SeveralNodesPairs, AnAttackOnAPlayerWhoLogsInWhileAskedComesToNothing) {
  TempDir world;
  MakeWorld(world.path(), 16);
  ASSERT_TRUE(ParkNewPlayer(world.path(), "Cal Parked", "Cal Alias"));
  ASSERT_EQ(testing::RunProgram({GRAVLOK_SYSOP_PATH, "again", world.path(), "Cal Parked"}), 0);
  Player ann(world.path(), 1, "Ann Asks");
  ASSERT_TRUE(ann.Enrol("Ann Alias"));
  ASSERT_TRUE(ann.Answer("", "a"));
  ASSERT_TRUE(ann.caller().WaitFor("Attack Cal Alias [N]? ", 10000)) << ann.caller().Tail();
  Player cal(world.path(), 3, "Cal Parked");
  ASSERT_TRUE(cal.caller().WaitFor("Command [Help] ", 10000)) << cal.caller().Tail();
  ann.caller().Type("y\r\n");
  ASSERT_TRUE(ann.caller().WaitFor("Command [Help] ", 10000));
  EXPECT_EQ(ann.caller().Segment().find(" has:"), std::string::npos) << ann.caller().Segment();
  ASSERT_TRUE(cal.Quit());
  ASSERT_TRUE(ann.Quit());

  WorldOnDisk w = testing::ReadWorld(world.path());
  EXPECT_TRUE(EveryPlayerParkedOnce(world.path()));
  const PlayerRecord& c = *PlayersNamed(w, "Cal Parked").front();
  EXPECT_EQ(c.Destroyed, 'N');
  EXPECT_EQ(c.Henchmen, 10);
}

// Two callers attack one parked player, Bob's attack coming between two
// rounds of Ann's: each round is fought against him as he stands then, so
// he loses what the three rounds destroyed, and each attacker is paid for
// his own.
TEST(SeveralNodesPairs, TwoAttackOneParkedPlayerRoundByRound) {
  TempDir world;
  MakeWorld(world.path(), 19);
  ASSERT_TRUE(ParkNewPlayer(world.path(), "Cal Target", "Cal Alias"));
  Player ann(world.path(), 1, "Ann Round");
  Player bob(world.path(), 2, "Bob Round");
  ASSERT_TRUE(ann.Enrol("Ann Alias"));
  ASSERT_TRUE(bob.Enrol("Bob Alias"));
  auto round = [](Player& p) -> ::testing::AssertionResult {
    if (auto r = p.Answer("Enter attack type [None] ", "1"); !r) return r;
    if (auto r = p.Answer("to attack with [0] ", "4"); !r) return r;
    return p.Answer("Enter [c,k,None] ", "k");
  };
  auto attack = [](Player& p) -> ::testing::AssertionResult {
    if (auto r = p.Answer("", "a"); !r) return r;
    return p.Answer("Attack Cal Alias [N]? ", "y");
  };
  ASSERT_TRUE(attack(ann));
  ASSERT_TRUE(round(ann));
  ASSERT_TRUE(ann.caller().WaitFor("Enter attack type [None] ", 10000));
  ASSERT_TRUE(attack(bob));
  ASSERT_TRUE(round(bob));
  ASSERT_TRUE(bob.Answer("Enter attack type [None] ", ""));
  ASSERT_TRUE(bob.caller().WaitFor("Command [Help] ", 10000));
  ann.caller().Type("1\r\n");
  ASSERT_TRUE(ann.Answer("to attack with [0] ", "4"));
  ASSERT_TRUE(ann.Answer("Enter [c,k,None] ", "k"));
  ASSERT_TRUE(ann.Answer("Enter attack type [None] ", ""));
  ASSERT_TRUE(ann.caller().WaitFor("Command [Help] ", 10000));
  ASSERT_TRUE(ann.Quit());
  ASSERT_TRUE(bob.Quit());

  WorldOnDisk w = testing::ReadWorld(world.path());
  EXPECT_TRUE(EveryPlayerParkedOnce(world.path()));
  const PlayerRecord& cal = *PlayersNamed(w, "Cal Target").front();
  ASSERT_EQ(cal.Destroyed, 'N');
  // What each attacker's round reports say he destroyed.
  struct Destroyed {
    int rounds = 0, henchmen = 0, motorcycles = 0, cars = 0, wheelers = 0;
  };
  auto destroyedBy = [](const std::string& text) {
    Destroyed d;
    for (size_t at = text.find("You DESTROYED"); at != std::string::npos; at = text.find("You DESTROYED", at + 1)) {
      const std::string report = text.substr(at, text.find("You lost", at) - at);
      ++d.rounds;
      d.henchmen += SumAfter(report, " Henchmen          ");
      d.motorcycles += SumAfter(report, " Motorcycles       ");
      d.cars += SumAfter(report, " Cars              ");
      d.wheelers += SumAfter(report, " Eighteen Wheelers ");
    }
    return d;
  };
  const Destroyed a = destroyedBy(ann.caller().Text()), b = destroyedBy(bob.caller().Text());
  EXPECT_EQ(a.rounds + b.rounds, 3);
  EXPECT_EQ(cal.Henchmen, 10 - a.henchmen - b.henchmen);
  EXPECT_EQ(cal.Motorcycles, 3 - a.motorcycles - b.motorcycles);
  EXPECT_EQ(cal.Cars, 1 - a.cars - b.cars);
  EXPECT_EQ(cal.EighteenWheelers, 1 - a.wheelers - b.wheelers);
  // Each is paid the bounty of what he destroyed, on the $100 he started with.
  auto bounty = [](const Destroyed& d) { return 100 + 2 * d.henchmen + 17 * d.motorcycles + 50 * d.cars + 125 * d.wheelers; };
  EXPECT_EQ(PlayersNamed(w, "Ann Round").front()->Money, bounty(a));
  EXPECT_EQ(PlayersNamed(w, "Bob Round").front()->Money, bounty(b));
}

// One gang of 200 in city 1, where both callers stand: the one who fights
// it second finds it as the first left it. Alone, a visit keeps its gangs in
// memory only, as ever: the second's fight, after the first has gone, does
// not reach the disk.
TEST(SeveralNodesPairs, BothFightOneGang) {
  TempDir world;
  MakeWorld(world.path(), 17);
  WriteBytes(world.File("npc.dat"), EncodeNpc(NpcRecord{"Rangers", 0, 200, 1, 1}));
  auto strengthOnDisk = [&] { return DecodeNpc(ReadBytes(world.File("npc.dat"))).Strength; };
  Player first(world.path(), 1, "Rae First");
  Player second(world.path(), 2, "Sam Second");
  ASSERT_TRUE(first.Enrol("Rae Alias"));
  ASSERT_TRUE(second.Enrol("Sam Alias"));
  auto fight = [](Player& p) -> ::testing::AssertionResult {
    int which = -1;
    p.caller().Type("f\r\n");
    if (auto r = p.caller().WaitForEither("Command [Help] ", "The scum anhilated you", &which, 10000); !r) return r;
    return which == 1 ? p.Ended(0) : p.Quit();
  };
  ASSERT_TRUE(fight(first));
  const int16_t left = strengthOnDisk();
  ASSERT_LT(left, 200) << "the first fight did some harm";
  ASSERT_TRUE(second.Answer("", "d"));
  ASSERT_TRUE(second.caller().WaitFor("Command [Help] ", 10000));
  EXPECT_NE(second.caller().Segment().find("Rangers of strength " + std::to_string(left) + "\r\n"), std::string::npos)
      << second.caller().Segment();
  ASSERT_TRUE(fight(second));
  EXPECT_EQ(strengthOnDisk(), left);
}

}  // namespace
}  // namespace gravlok
