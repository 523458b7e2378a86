// Output to both sides (the local game window and the caller's line) and
// line input from both keyboards, under the time limit, the inactivity
// limit and the carrier.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace gravlok {

struct Door;

constexpr int kMaxInputLength = 80;
constexpr int kInactivityLimit = 3;  // minutes without a key from either side

void NewLine(Door& d);
void WriteText(Door& d, std::string_view s);
void WriteLine(Door& d, std::string_view s);
// WriteLine for each line of text, whose lines are each ended by CR LF: the
// same on both sides, the line getting them in as few blocks as its buffer
// takes.
void WriteLines(Door& d, std::string_view text);
void WriteLabeledNumber(Door& d, std::string_view label, int16_t n);

// One line of 0 to 80 characters. When the time limit, the inactivity limit
// or the line runs out, the visit ends (EndVisit is thrown) if endVisit is set;
// otherwise an empty line comes back with d.InputCutShort set.
std::string ReadInput(Door& d, bool endVisit);
// The world's changes since the last commit on their way as one unit
// (journal.h), once the caller has been sent all he was told of them, so
// that his screen is never behind the world. ReadInput does it first.
void CommitWorld(Door& d);
// Applies one character to the line being read.
void EditLine(Door& d, std::string& line, uint8_t c);

bool CarrierPresent(Door& d);
// Hands what the game wrote to the line, waiting while the line takes no
// more, until all of it is out, the carrier is gone or a stop is asked.
void PushHeldOutput(Door& d);
// True when more whole clock minutes than limit have passed since start.
bool TimeExceeded(Door& d, TimeOfDay start, int16_t limit);

// Waits ms milliseconds after showing what was drawn.
void Delay(Door& d, int ms);
// Delay, with work done in it: what was written is out first, the work
// done, and the pause still ends ms after it began.
void DelayDoing(Door& d, int ms, const std::function<void()>& work);

// Answers: the first character upper-cased, 0 for an empty line.
char FirstLetter(std::string_view answer);
// A signed decimal integer: leading blanks, an optional sign, digits only.
// Empty, anything else, or a value a signed 16-bit field cannot hold: none.
std::optional<int16_t> ParseNumber(std::string_view answer);

}  // namespace gravlok
