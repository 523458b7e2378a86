#include "visit/board_start.h"

namespace gravlok {

namespace {

PortSettings SocketLine(int fd, bool telnet) {
  PortSettings line;
  line.way = LineWay::kTelnet;
  line.fd = fd;
  line.telnetProtocol = telnet;
  return line;
}

// The plan as the board's drop file and the line options make it.
BoardStart PlanLine(const DoorArgs& args, const std::optional<BoardDrop>& drop,
                    const std::function<bool(int fd)>& isSocket) {
  BoardStart start;
  if (drop && drop->node > 0) start.node = drop->node;
  if (args.node) start.node = *args.node;
  // An explicit socket is the caller's line, whatever else is said. A board
  // that waits for the door to connect has done the telnet itself.
  if (args.socketFd) start.line = SocketLine(*args.socketFd, args.telnet.value_or(true));
  if (args.connect) start.line = SocketLine(-1, args.telnet.value_or(false));
  if (!drop) return start;

  BoardCaller caller;
  caller.Name = drop->name;
  caller.Minutes = drop->minutes;
  caller.Colour = drop->colour;
  if (start.line) {
    caller.Remote = true;
  } else if (drop->kind == DropKind::kDoor32Sys && drop->handle >= 0 && isSocket(drop->handle)) {
    // Some boards write "local" beside the live socket of a remote caller.
    caller.Remote = true;
    start.line = SocketLine(drop->handle, args.telnet.value_or(true));
  } else if (!drop->local) {
    caller.Remote = true;
    start.line = PortSettings{};  // the board's pty or pipes on standard input and output
  }
  start.caller = caller;
  return start;
}

}  // namespace

BoardStart PlanBoardStart(const DoorArgs& args, const std::optional<BoardDrop>& drop,
                          const std::function<bool(int fd)>& isSocket) {
  BoardStart start = PlanLine(args, drop, isSocket);
  if (args.utf8) {
    start.charset = Charset::kUtf8;
    if (start.line) start.line->charset = Charset::kUtf8;
  }
  return start;
}

}  // namespace gravlok
