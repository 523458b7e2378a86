// The sysop's commands on a whole world between visits: set (turns a day),
// reset (a new season), scores (the scoreboard for a board's bulletin) and
// status; and what init --force does beside CreateWorld.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace gravlok {

// What the commands take from outside the world: the clock (the date of an
// archived scoreboard, the scoreboard's stamp, a seed when none is given)
// and where reset asks for its confirmation.
struct SysopEnv {
  Clock& clock;
  std::istream& in;
  bool atTerminal = false;  // a person reads out and types into in: reset asks first
};

bool IsWorldCommand(const std::string& command);

// args[0] is the command. Results go to out, messages to err. Exit codes:
// 0 done, 1 a failure (named with its file and reason), 2 a bad command line.
int RunWorldCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, SysopEnv& env);
// The same on the system clock and standard input.
int RunWorldCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage lines of these commands, for the tool's --help.
std::string WorldCommandsUsage();

// Removes GRAVLOK.SCR from dir, so that a fresh world shows no old season's
// scores; false when there was none. Throws CommandError when it cannot.
bool RemoveScoreboard(const std::string& dir);

}  // namespace gravlok
