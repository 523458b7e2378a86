#include "door/terminal.h"

#include <chrono>

#include "door/door.h"
#include "door/fossil.h"
#include "platform/exit.h"

namespace gravlok {

namespace {

// How long one wait for a key may last; every limit is tested again after it.
constexpr int kPollMs = 1000;
constexpr int kOutputPollMs = 100;

void LocalLine(Door& d, std::string_view s) {
  for (char c : s) d.Sys.console.PutChar(static_cast<uint8_t>(c));
  d.Sys.console.LineEnd();
}

// Waits, polling, while the driver holds more than it can take.
void WaitWhileBusy(Door& d) {
  // Busy asked first: a line that is not gives the carrier test to the next
  // character, which makes it anyway.
  while (FossilOutputBusy(d) && CarrierPresent(d)) {
    if (d.Sys.events.StopRequested()) break;
    d.Sys.link.WaitOutput(kOutputPollMs);
  }
}

// A limit or a lost line cut the read short.
std::string GiveUp(Door& d, bool endVisit, const char* reason) {
  if (endVisit) {
    d.EndReason = reason;
    throw EndVisit{};
  }
  d.InputCutShort = true;
  return std::string();
}

}  // namespace

// Everything the game wrote reaches the line before the door waits for a
// key or the clock: the caller sees the prompt he is asked at.
void PushHeldOutput(Door& d) {
  if (d.LocalMode) return;
  while (CarrierPresent(d) && !FossilPushOutput(d)) {
    if (d.Sys.events.StopRequested()) break;
    d.Sys.link.WaitOutput(kOutputPollMs);
  }
}

bool CarrierPresent(Door& d) {
  if (FossilCarrier(d)) return true;
  FossilPurgeOutput(d);
  return false;
}

namespace {

// WriteText's part on the line.
void SendText(Door& d, std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  size_t at = 0;
  // As many characters at a time as the driver's buffer takes with no
  // wait; one by one, each waited for, when it takes no block. The carrier
  // is tested before each, and a lost one ends the sending.
  while (at < s.size() && CarrierPresent(d)) {
    size_t taken = FossilWriteBlock(d, bytes + at, s.size() - at);
    if (taken > 0) {
      // A block never leaves the driver busy.
      at += taken;
      continue;
    }
    if (FossilCarrier(d)) FossilSend(d, bytes[at]);
    ++at;
    WaitWhileBusy(d);
  }
}

// NewLine's part on the line.
void SendLineEnd(Door& d) {
  if (CarrierPresent(d)) {
    static constexpr uint8_t kCrLf[] = {13, 10};
    // Both at once where the driver's buffer has room, else one by one.
    for (size_t at = FossilWriteBlock(d, kCrLf, 2); at < 2; ++at) FossilSend(d, kCrLf[at]);
  }
}

}  // namespace

void WriteText(Door& d, std::string_view s) {
  if (!d.RemoteOnly) d.Sys.console.PutText(s);
  if (!d.LocalMode) SendText(d, s);
}

void NewLine(Door& d) {
  d.Sys.console.LineEnd();
  if (!d.LocalMode) SendLineEnd(d);
}

void WriteLine(Door& d, std::string_view s) {
  if (d.RemoteOnly) {
    d.Sys.console.LineEnd();
  } else {
    d.Sys.console.PutLine(s);
  }
  if (d.LocalMode) return;
  // Most lines go to the driver's buffer whole, in one call; the others
  // the way a text and a line end go.
  if (d.Sys.link.SendLine(reinterpret_cast<const uint8_t*>(s.data()), s.size())) return;
  SendText(d, s);
  SendLineEnd(d);
}

void WriteLines(Door& d, std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (d.RemoteOnly) {
      d.Sys.console.LineEnd();
    } else {
      d.Sys.console.PutLine(text.substr(at, end - at));
    }
    at = end + 2;
  }
  // The whole text at once: the carrier is tested before each block, as
  // for a line.
  if (!d.LocalMode) SendText(d, text);
}

void WriteLabeledNumber(Door& d, std::string_view label, int16_t n) {
  std::string line(label);
  line += std::to_string(n);
  WriteLine(d, line);
}

bool TimeExceeded(Door& d, TimeOfDay start, int16_t limit) {
  TimeOfDay now = d.Sys.clock.Now();
  unsigned hour = now.hour;
  if (hour < start.hour) hour += 24;
  uint16_t elapsed = static_cast<uint16_t>((hour - start.hour) * 60 + now.minute - start.minute);
  return limit < 0 || elapsed > limit;
}

void EditLine(Door& d, std::string& line, uint8_t c) {
  if (c == 8) {
    if (line.empty()) return;
    WriteText(d, "\b \b");
    line.pop_back();
  } else if (c >= 32 && c <= 126) {
    if (line.size() >= kMaxInputLength) return;
    line.push_back(static_cast<char>(c));
    WriteText(d, std::string_view(line).substr(line.size() - 1));
  } else if (c == 24) {
    for (size_t i = 0; i < line.size(); ++i) WriteText(d, "\b \b");
    line.clear();
  }
}

void CommitWorld(Door& d) {
  if (!d.WorldJournal || !d.WorldJournal->Pending()) return;
  PushHeldOutput(d);
  d.Sys.console.Flush();
  d.WorldJournal->Commit();
}

namespace {

std::string ReadLine(Door& d, bool endVisit) {
  d.InputCutShort = false;
  std::string line;
  TimeOfDay lastKey = d.Sys.clock.Now();
  if (TimeExceeded(d, d.StartTime, d.TimeLimit)) {
    WriteLine(d, "Your time has expired");
    return GiveUp(d, endVisit, "time limit");
  }
  for (;;) {
    // A hang-up or termination signal ends the visit like a lost line.
    if (d.Sys.events.StopRequested()) {
      if (!d.LocalMode) LocalLine(d, "Carrier dropped");
      return GiveUp(d, endVisit, "signal");
    }
    if (TimeExceeded(d, lastKey, kInactivityLimit)) {
      WriteLine(d, "Timing you out");
      return GiveUp(d, endVisit, "inactivity");
    }
    int local = -1;
    if (d.Sys.console.KeyWaiting()) {
      lastKey = d.Sys.clock.Now();
      local = d.Sys.console.ReadKey();
      EditLine(d, line, static_cast<uint8_t>(local));
    }
    int remote = -1;
    if (local != 13 && !d.LocalMode) {
      if (!FossilCarrier(d)) {
        LocalLine(d, "Carrier dropped");
        return GiveUp(d, endVisit, "lost carrier");
      }
      if (FossilInputReady(d)) {
        lastKey = d.Sys.clock.Now();
        remote = FossilReceive(d);
        EditLine(d, line, static_cast<uint8_t>(remote));
      }
    }
    if (line.size() == kMaxInputLength || local == 13 || remote == 13) {
      NewLine(d);
      // The caller sees his line ended while the game works on the answer.
      PushHeldOutput(d);
      return line;
    }
    if (local < 0 && remote < 0) {
      PushHeldOutput(d);
      d.Sys.console.Flush();
      d.Sys.events.WaitForEvent(d.Sys.console, d.LocalMode ? nullptr : &d.Sys.link, kPollMs);
    }
  }
}

}  // namespace

std::string ReadInput(Door& d, bool endVisit) {
  // What the game did up to here is whole: on its way before the caller
  // is waited for, so a stop while he thinks loses nothing.
  WorldTurns* turns = d.LetWorldGoAtWait ? d.Turns.get() : nullptr;
  if (turns) {
    // Letting go takes its time (what others may change is noted, the
    // world's note written): the answer goes to the system first, as much
    // as it takes now, as a commit's does. Without waiting, so a slow line
    // never holds the world.
    if (!d.LocalMode) FossilPushOutput(d);
    turns->LetGo();
  } else {
    CommitWorld(d);
  }
  // A wait that ends the visit leaves the world to the shutdown to take.
  std::string line = ReadLine(d, endVisit);
  if (turns) turns->TakeBack();
  return line;
}

void Delay(Door& d, int ms) { DelayDoing(d, ms, [] {}); }

void DelayDoing(Door& d, int ms, const std::function<void()>& work) {
  PushHeldOutput(d);
  d.Sys.console.Flush();
  const std::chrono::steady_clock::time_point end = d.Sys.clock.Monotonic() + std::chrono::milliseconds(ms);
  work();
  d.Sys.clock.SleepFor(std::chrono::duration_cast<std::chrono::microseconds>(end - d.Sys.clock.Monotonic()));
}

char FirstLetter(std::string_view answer) {
  if (answer.empty()) return 0;
  char c = answer[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c;
}

std::optional<int16_t> ParseNumber(std::string_view answer) {
  size_t i = 0;
  while (i < answer.size() && answer[i] == ' ') ++i;
  bool negative = false;
  if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) negative = answer[i++] == '-';
  if (i == answer.size()) return std::nullopt;
  long value = 0;
  for (; i < answer.size(); ++i) {
    if (answer[i] < '0' || answer[i] > '9') return std::nullopt;
    value = value * 10 + (answer[i] - '0');
    if (value > 32768) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 32767 || value < -32768) return std::nullopt;
  return static_cast<int16_t>(value);
}

}  // namespace gravlok
