// The door: one run serves one visit of one caller, in the game directory
// (the current one, or --dir). Started with no arguments it reads the
// caller from Tmpfile.Tmp; with -d from the board's own drop file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/board_drop.h"
#include "door/door_args.h"
#include "platform/line_settings.h"
#include "game/game.h"
#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/fd_line.h"
#include "platform/files.h"
#include "platform/exit.h"
#include "platform/line_layer.h"
#include "platform/random.h"
#include "platform/serial_link.h"
#include "platform/terminal_console.h"
#include "platform/visit_log.h"
#include "visit/board_start.h"
#include "visit/startup.h"

namespace {

constexpr int kBadStart = 2;
// A board waiting for the door is on this machine; this is only for one
// that has gone away without closing its port.
constexpr int kConnectWaitMs = 10'000;

// A start the door refuses before any game file is touched: one line on
// standard error and in the log.
int RefuseStart(gravlok::Clock& clock, int node, const std::string& what, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  gravlok::VisitLog(".", clock).Write(node, what + ": " + message);
  return kBadStart;
}

// Where the board named the caller's socket, for the sysop when it is none.
std::string LineOrigin(const gravlok::DoorArgs& args, const gravlok::BoardStart& start) {
  if (args.socketFd) return "-s " + std::to_string(*args.socketFd);
  if (start.line && start.line->way == gravlok::LineWay::kTelnet) return "DOOR32.SYS line 2";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace gravlok;
  // The handlers go in before anything else and stay to the end, so a
  // hang-up, or Ctrl-C at a console that is not raw yet or any more, ends
  // the visit as a stop does, never the process on the spot.
  PollEventWait events;
  SystemClock clock;
  std::string error;
  std::optional<DoorArgs> args = ParseDoorArgs(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!args) return RefuseStart(clock, 1, "bad command line", error);
  if (args->help) {
    std::fputs(DoorUsageText(), stdout);
    return 0;
  }
  if (args->version) {
    std::printf("%s\n", kDoorVersion);
    return 0;
  }
  int node = args->node.value_or(1);
  if (args->dir && SystemFileCalls().Chdir(args->dir->c_str()) != 0) {
    return RefuseStart(clock, node, "bad command line",
                       "gravlok: cannot enter the game folder " + *args->dir + ": " + std::strerror(errno));
  }
  std::optional<BoardDrop> drop;
  if (args->dropPath) {
    drop = LoadBoardDrop(*args->dropPath, DropNameOf(*args), &error);
    if (!drop) return RefuseStart(clock, node, "bad drop file", "gravlok: " + error);
  }
  BoardStart start = PlanBoardStart(*args, drop, ConnectedStreamSocket);

  std::string connectFailure;
  if (args->connect) {
    // A line that cannot be opened, as for any other: the line does not
    // open, the visit does not start and the sysop is told why.
    std::string why;
    start.line->fd = ConnectTcp(args->connect->host, args->connect->port, kConnectWaitMs, &why, clock);
    if (start.line->fd < 0) connectFailure = "cannot connect to " + args->connect->Written() + ": " + why;
  }
  std::unique_ptr<Console> console = OpenLocalConsole();
  // After the console, so the line's terminal is put back first.
  PosixFileSystem files(".");
  std::unique_ptr<SerialLink> link =
      OpenLineLayer(".", start.line, start.charset, LineOrigin(*args, start), connectFailure, clock, files);
  FixedRandom random;
  VisitLog log(files, ".", clock);
  Game game(Platform{*console, *link, clock, random, files, events});
  game.GameDir = AbsoluteFolder(".");
  game.Node = start.node;
  game.Log = &log;
  game.Board = start.caller;
  // A file the line layer found wrong has stopped the visit already.
  std::optional<LineSettings> lineSettings = LoadLineSettings(".", nullptr, files);
  game.OneVisit = args->oneVisit || (lineSettings && lineSettings->oneVisit);
  return RunVisit(game);
}
