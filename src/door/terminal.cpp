#include "door/terminal.h"

#include "door/fossil.h"
#include "visit/game.h"
#include "visit/startup.h"

namespace gravlok {

namespace {

// How long one wait for a key may last; every limit is tested again after it.
constexpr int kPollMs = 1000;
constexpr int kOutputPollMs = 100;

void LocalLine(Game& g, std::string_view s) {
  for (char c : s) g.sys.console.PutChar(static_cast<uint8_t>(c));
  g.sys.console.LineEnd();
}

// A limit or a lost line cut the read short.
std::string GiveUp(Game& g, bool endVisit) {
  if (endVisit) ShutDown(g);
  g.InputCutShort = true;
  return std::string();
}

}  // namespace

bool CarrierPresent(Game& g) {
  if (FossilCarrier(g)) return true;
  FossilPurgeOutput(g);
  return false;
}

void WriteText(Game& g, std::string_view s) {
  for (char ch : s) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (!g.RemoteOnly) g.sys.console.PutChar(c);
    if (g.LocalMode || !CarrierPresent(g)) continue;
    if (FossilCarrier(g)) FossilSend(g, c);
    while (CarrierPresent(g) && FossilOutputBusy(g)) {
      if (g.sys.events.StopRequested()) break;
      g.sys.link.WaitOutput(kOutputPollMs);
    }
  }
}

void NewLine(Game& g) {
  g.sys.console.LineEnd();
  if (!g.LocalMode && CarrierPresent(g)) {
    FossilSend(g, 13);
    FossilSend(g, 10);
  }
}

void WriteLine(Game& g, std::string_view s) {
  WriteText(g, s);
  NewLine(g);
}

void WriteLabeledNumber(Game& g, std::string_view label, int16_t n) {
  std::string line(label);
  line += std::to_string(n);
  WriteLine(g, line);
}

bool TimeExceeded(Game& g, TimeOfDay start, int16_t limit) {
  TimeOfDay now = g.sys.clock.Now();
  unsigned hour = now.hour;
  if (hour < start.hour) hour += 24;
  uint16_t elapsed = static_cast<uint16_t>((hour - start.hour) * 60 + now.minute - start.minute);
  return limit < 0 || elapsed > limit;
}

void EditLine(Game& g, std::string& line, uint8_t c) {
  if (c == 8) {
    if (line.empty()) return;
    WriteText(g, "\b \b");
    line.pop_back();
  } else if (c >= 32 && c <= 126) {
    if (line.size() >= kMaxInputLength) return;
    line.push_back(static_cast<char>(c));
    WriteText(g, std::string_view(line).substr(line.size() - 1));
  } else if (c == 24) {
    for (size_t i = 0; i < line.size(); ++i) WriteText(g, "\b \b");
    line.clear();
  }
}

std::string ReadInput(Game& g, bool endVisit) {
  g.InputCutShort = false;
  std::string line;
  TimeOfDay lastKey = g.sys.clock.Now();
  if (TimeExceeded(g, g.StartTime, g.TimeLimit)) {
    WriteLine(g, "Your time has expired");
    return GiveUp(g, endVisit);
  }
  for (;;) {
    // A hang-up or termination signal ends the visit like a lost line.
    if (g.sys.events.StopRequested()) {
      if (!g.LocalMode) LocalLine(g, "Carrier dropped");
      return GiveUp(g, endVisit);
    }
    if (TimeExceeded(g, lastKey, kInactivityLimit)) {
      WriteLine(g, "Timing you out");
      return GiveUp(g, endVisit);
    }
    int local = -1;
    if (g.sys.console.KeyWaiting()) {
      lastKey = g.sys.clock.Now();
      local = g.sys.console.ReadKey();
      EditLine(g, line, static_cast<uint8_t>(local));
    }
    int remote = -1;
    if (local != 13 && !g.LocalMode) {
      if (!FossilCarrier(g)) {
        LocalLine(g, "Carrier dropped");
        return GiveUp(g, endVisit);
      }
      if (FossilInputReady(g)) {
        lastKey = g.sys.clock.Now();
        remote = FossilReceive(g);
        EditLine(g, line, static_cast<uint8_t>(remote));
      }
    }
    if (line.size() == kMaxInputLength || local == 13 || remote == 13) {
      NewLine(g);
      return line;
    }
    if (local < 0 && remote < 0) {
      g.sys.console.Flush();
      g.sys.events.WaitForEvent(g.sys.console, g.LocalMode ? nullptr : &g.sys.link, kPollMs);
    }
  }
}

void Delay(Game& g, int ms) {
  g.sys.console.Flush();
  g.sys.clock.Sleep(ms);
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

std::string RightAligned(long long n, int width) {
  std::string s = std::to_string(n);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

}  // namespace gravlok
