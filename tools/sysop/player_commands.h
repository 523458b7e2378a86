// The sysop's commands on players: players (the list), show, again (a
// second visit today), rename (a new board name), delete and purge.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_calls.h"

namespace gravlok {

// What a player command reads and writes besides the world: kept apart so a
// test can give it a terminal, a day and failing files.
struct PlayerCommandIo {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;    // the sysop's answer to a confirmation
  bool terminal;       // in is a terminal: delete and purge may ask
  Date today;
  FileCalls& calls;    // under every game file the command opens
};

bool IsPlayerCommand(const std::string& word);
// args[0] is the command word. Returns the exit code.
int RunPlayerCommand(const std::vector<std::string>& args, PlayerCommandIo& io);
// The lines the tool's usage text gives these commands.
std::string PlayerCommandsUsage();

// The alignment bar the player's own display draws: ">" for 0 and up, "<"
// below, as many as his alignment level (1 to 17).
std::string AlignmentBar(int16_t alignment);
// The day before, across month and year starts; nothing for a date that is
// no day of the calendar.
std::optional<Date> DayBefore(Date d);
// Days from a stored date to today (negative when it lies after today);
// nothing when the date is no day of the calendar.
std::optional<int64_t> DaysSince(int16_t year, int16_t month, int16_t day, Date today);
// A JSON string of game text: quotes and backslashes escaped, control bytes
// as \u00XX, bytes from 0x80 up as \uXXXX of their CP437 character, so the
// output is ASCII whatever a name holds.
std::string JsonString(std::string_view bytes);

}  // namespace gravlok
