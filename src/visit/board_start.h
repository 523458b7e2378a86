// How a run was started: the door's command line and, when the board names
// one, its drop file, turned into the caller, his line and the node.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "door/board_drop.h"
#include "door/door_args.h"
#include "door/drop_file.h"
#include "platform/line_settings.h"

namespace gravlok {

struct BoardStart {
  // The caller from the board's drop file; none for a run on Tmpfile.Tmp.
  std::optional<BoardCaller> caller;
  // The caller's line when the board says how he is connected; none leaves
  // it to the ports of gravlok-line.cfg. With --connect, a socket whose
  // descriptor is -1 until the door has connected (and stays -1 when it
  // cannot, so that the line does not open).
  std::optional<PortSettings> line;
  // The caller's character set when the command line names it: it holds for
  // whichever port opens, this line or one of gravlok-line.cfg.
  std::optional<Charset> charset;
  int node = 1;
};

// drop is the board's file as read for DropNameOf(args). isSocket tells
// whether an inherited descriptor is a live connected socket: boards write
// -1, 0 (their pty) or a socket that is really there, whatever the drop
// file's connection type says.
BoardStart PlanBoardStart(const DoorArgs& args, const std::optional<BoardDrop>& drop,
                          const std::function<bool(int fd)>& isSocket);

// The name the command line keys the player on.
inline DropName DropNameOf(const DoorArgs& args) { return args.realName ? DropName::kReal : DropName::kLogin; }

}  // namespace gravlok
