// From the door's command line and the board's drop file to the caller, his
// line and the node.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "visit/board_start.h"

namespace gravlok {
namespace {

BoardDrop Drop(DropKind kind, bool local, int handle, int node = 0) {
  BoardDrop d;
  d.kind = kind;
  d.name = "Jane Caller";
  d.minutes = 45;
  d.colour = true;
  d.local = local;
  d.handle = handle;
  d.node = node;
  return d;
}

TEST(BoardStart, TheCallersLineIsWhatTheDescriptorReallyIs) {
  const std::set<int> sockets = {5, 7};
  auto isSocket = [&](int fd) { return sockets.count(fd) > 0; };
  enum class Line { kNone, kStdio, kSocket };
  struct Case {
    const char* name;
    std::optional<BoardDrop> drop;
    DoorArgs args;
    bool remote;
    Line line;
    int fd;
    bool telnet;
  };
  DoorArgs plain;
  DoorArgs socket7;
  socket7.socketFd = 7;
  DoorArgs telnetOff;
  telnetOff.telnet = false;
  const Case cases[] = {
      {"door32 telnet on a live socket", Drop(DropKind::kDoor32Sys, false, 5), plain, true, Line::kSocket, 5, true},
      {"door32 telnet, handle -1: stdio", Drop(DropKind::kDoor32Sys, false, -1), plain, true, Line::kStdio, -1, true},
      {"door32 telnet, handle 0 is a pty: stdio", Drop(DropKind::kDoor32Sys, false, 0), plain, true, Line::kStdio, -1, true},
      {"door32 'local' with a live socket", Drop(DropKind::kDoor32Sys, true, 5), plain, true, Line::kSocket, 5, true},
      {"door32 local, no socket", Drop(DropKind::kDoor32Sys, true, 3), plain, false, Line::kNone, -1, true},
      {"door32 socket, telnet off", Drop(DropKind::kDoor32Sys, false, 5), telnetOff, true, Line::kSocket, 5, false},
      {"-s wins over the drop file", Drop(DropKind::kDoor32Sys, true, 5), socket7, true, Line::kSocket, 7, true},
      {"door.sys COM1: stdio", Drop(DropKind::kDoorSys, false, -1), plain, true, Line::kStdio, -1, true},
      {"door.sys COM0: local", Drop(DropKind::kDoorSys, true, -1), plain, false, Line::kNone, -1, true},
      {"chain.txt remote: stdio", Drop(DropKind::kChainTxt, false, -1), plain, true, Line::kStdio, -1, true},
      {"no drop file, -s: the port's way", std::nullopt, socket7, false, Line::kSocket, 7, true},
      {"no drop file: the line settings", std::nullopt, plain, false, Line::kNone, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardStart s = PlanBoardStart(c.args, c.drop, isSocket);
    ASSERT_EQ(s.caller.has_value(), c.drop.has_value());
    if (s.caller) {
      EXPECT_EQ(s.caller->Remote, c.remote);
    }
    switch (c.line) {
      case Line::kNone:
        EXPECT_FALSE(s.line.has_value());
        break;
      case Line::kStdio:
        ASSERT_TRUE(s.line.has_value());
        EXPECT_EQ(s.line->way, LineWay::kStdio);
        break;
      case Line::kSocket:
        ASSERT_TRUE(s.line.has_value());
        EXPECT_EQ(s.line->way, LineWay::kTelnet);
        EXPECT_EQ(s.line->fd, c.fd);
        EXPECT_EQ(s.line->telnetProtocol, c.telnet);
        break;
    }
  }
}

// --utf8 holds for the line the board names and, without one, for the
// port of gravlok-line.cfg that opens.
TEST(BoardStart, Utf8GoesWithWhicheverLineOpens) {
  auto isSocket = [](int fd) { return fd == 5; };
  DoorArgs utf8;
  utf8.utf8 = true;
  DoorArgs utf8Socket = utf8;
  utf8Socket.socketFd = 5;
  struct Case {
    const char* name;
    DoorArgs args;
    std::optional<BoardDrop> drop;
    bool line;
  };
  const Case cases[] = {
      {"door32 socket", utf8, Drop(DropKind::kDoor32Sys, false, 5), true},
      {"door.sys stdio", utf8, Drop(DropKind::kDoorSys, false, -1), true},
      {"-s without a drop file", utf8Socket, std::nullopt, true},
      {"local caller", utf8, Drop(DropKind::kDoorSys, true, -1), false},
      {"Tmpfile.Tmp run", utf8, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardStart s = PlanBoardStart(c.args, c.drop, isSocket);
    EXPECT_EQ(s.charset, std::optional<Charset>(Charset::kUtf8));
    ASSERT_EQ(s.line.has_value(), c.line);
    if (s.line) {
      EXPECT_EQ(s.line->charset, Charset::kUtf8);
    }
  }
  BoardStart plain = PlanBoardStart(DoorArgs{}, Drop(DropKind::kDoor32Sys, false, 5), isSocket);
  EXPECT_FALSE(plain.charset.has_value());
  ASSERT_TRUE(plain.line.has_value());
  EXPECT_EQ(plain.line->charset, Charset::kCp437) << "CP437 unless told";
}

TEST(BoardStart, NameMinutesColourAndNode) {
  auto never = [](int) { return false; };
  DoorArgs args;
  BoardStart s = PlanBoardStart(args, Drop(DropKind::kDoorSys, false, -1, 3), never);
  ASSERT_TRUE(s.caller);
  EXPECT_EQ(s.caller->Name, "Jane Caller");
  EXPECT_EQ(s.caller->Minutes, 45);
  EXPECT_TRUE(s.caller->Colour);
  EXPECT_EQ(s.node, 3) << "from the drop file";

  args.node = 9;
  s = PlanBoardStart(args, Drop(DropKind::kDoorSys, false, -1, 3), never);
  EXPECT_EQ(s.node, 9) << "the command line wins";
  EXPECT_EQ(PlanBoardStart(DoorArgs{}, std::nullopt, never).node, 1) << "node 1 when nobody says";
}

// A file of count lines, the given ones set and the rest "0".
std::string Lines(int count, const std::map<int, std::string>& given) {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    auto line = given.find(n);
    text += (line != given.end() ? line->second : "0") + "\r\n";
  }
  return text;
}

// Each board kind's file as the door's command line reads it: by default
// and with --alias the caller's login name keys his player, with
// --real-name the real name; nothing else about the start changes.
TEST(BoardStart, TheCommandLineSaysWhichNameKeysThePlayer) {
  auto never = [](int) { return false; };
  struct Case {
    const char* name;
    DropKind kind;
    std::string text;
    const char* login;  // the name by default and with --alias
    const char* real;   // with --real-name
  };
  const Case cases[] = {
      {"DOOR32.SYS: line 7, or line 6", DropKind::kDoor32Sys,
       Lines(11, {{1, "2"}, {2, "-1"}, {6, "Alice Caller"}, {7, "mallory"}, {9, "60"}, {10, "1"}, {11, "2"}}),
       "mallory", "Alice Caller"},
      {"DOOR.SYS, 52 lines: line 36, or line 10", DropKind::kDoorSys,
       Lines(52, {{1, "COM1:"}, {10, "Alice Caller"}, {19, "60"}, {20, "GR"}, {36, "mallory"}}), "mallory",
       "Alice Caller"},
      {"DOOR.SYS, blank alias: line 10 either way", DropKind::kDoorSys,
       Lines(52, {{1, "COM1:"}, {10, "Alice Caller"}, {19, "60"}, {20, "GR"}, {36, ""}}), "Alice Caller",
       "Alice Caller"},
      {"DOOR.SYS, 31 lines: line 10 either way", DropKind::kDoorSys,
       Lines(31, {{1, "COM1:"}, {10, "mallory"}, {19, "60"}, {20, "GR"}}), "mallory", "mallory"},
      {"DORINFOx.DEF: lines 7 and 8 either way", DropKind::kDorInfo,
       Lines(13, {{4, "COM1"}, {7, "mallory"}, {8, ""}, {10, "1"}, {12, "60"}}), "mallory", "mallory"},
      {"CHAIN.TXT: line 2, or line 3", DropKind::kChainTxt,
       Lines(32, {{2, "mallory"}, {3, "Alice Caller"}, {14, "1"}, {15, "1"}, {16, "3600.0"}}), "mallory",
       "Alice Caller"},
  };
  const std::vector<std::string> lines[] = {{}, {"--alias"}, {"--real-name"}, {"--REAL-NAME", "-n", "2"}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& line : lines) {
      SCOPED_TRACE(std::string(c.name) + " with '" + (line.empty() ? "" : line.front()) + "'");
      std::optional<DoorArgs> args = ParseDoorArgs(line);
      ASSERT_TRUE(args);
      std::string error;
      std::optional<BoardDrop> drop = ParseBoardDrop(c.kind, c.text, "", DropNameOf(*args), &error);
      ASSERT_TRUE(drop) << error;
      BoardStart s = PlanBoardStart(*args, drop, never);
      ASSERT_TRUE(s.caller);
      EXPECT_EQ(s.caller->Name, args->realName ? c.real : c.login);
      EXPECT_EQ(s.caller->Minutes, 60);
      EXPECT_TRUE(s.caller->Remote);
    }
  }
}

// --connect: a socket the door connects itself, telnet off unless told,
// whatever the drop file says about the line.
TEST(BoardStart, ConnectIsASocketTheDoorOpens) {
  auto isSocket = [](int fd) { return fd == 5; };
  struct Case {
    const char* name;
    std::vector<std::string> line;
    std::optional<BoardDrop> drop;
    bool telnet;
  };
  const Case cases[] = {
      {"ENiGMA's drop file, telnet -1", {"--connect", "localhost:7001"}, Drop(DropKind::kDoor32Sys, false, -1), false},
      {"a live socket in the drop file", {"--connect", "[::1]:7001"}, Drop(DropKind::kDoor32Sys, false, 5), false},
      {"a drop file saying local", {"--connect=127.0.0.1:7001"}, Drop(DropKind::kDoorSys, true, -1), false},
      {"telnet on", {"--connect", "localhost:7001", "--telnet", "on"}, Drop(DropKind::kDoor32Sys, false, -1), true},
      {"no drop file", {"--connect", "localhost:7001"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<DoorArgs> args = ParseDoorArgs(c.line);
    ASSERT_TRUE(args);
    BoardStart s = PlanBoardStart(*args, c.drop, isSocket);
    ASSERT_TRUE(s.line);
    EXPECT_EQ(s.line->way, LineWay::kTelnet);
    EXPECT_EQ(s.line->fd, -1) << "until the door has connected";
    EXPECT_EQ(s.line->telnetProtocol, c.telnet);
    if (s.caller) {
      EXPECT_TRUE(s.caller->Remote);
    }
  }
}

}  // namespace
}  // namespace gravlok
