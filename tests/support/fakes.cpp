#include "support/fakes.h"

#include <stdexcept>

namespace gravlok::testing {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

constexpr int64_t kDayMs = 86400000;

}  // namespace

FakeClock::FakeClock(int year, int month, int day, int hour, int minute, int second) {
  Set(year, month, day, hour, minute, second);
}

void FakeClock::Set(int year, int month, int day, int hour, int minute, int second) {
  ms_ = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDayMs +
        ((hour * 60 + minute) * 60 + second) * 1000LL;
}

void FakeClock::SetTime(int hour, int minute, int second) {
  int64_t day = ms_ / kDayMs;
  ms_ = day * kDayMs + ((hour * 60 + minute) * 60 + second) * 1000LL;
}

void FakeClock::Advance(int64_t ms) { ms_ += ms; }

Date FakeClock::Today() {
  int y, m, d;
  CivilFromDays(ms_ / kDayMs, y, m, d);
  return Date{static_cast<int16_t>(y), static_cast<int16_t>(m), static_cast<int16_t>(d)};
}

TimeOfDay FakeClock::Now() {
  int64_t s = (ms_ % kDayMs) / 1000;
  return TimeOfDay{static_cast<uint16_t>(s / 3600), static_cast<uint16_t>(s / 60 % 60), static_cast<uint16_t>(s % 60)};
}

void FakeClock::Sleep(int ms) {
  sleptMs += ms;
  Advance(ms);
}

int ScriptedRandom::Draw(int n) {
  if (script_.empty() && free_) return free_->Draw(n);
  if (script_.empty()) throw std::logic_error("draw(" + std::to_string(n) + ") out of script");
  auto [wantN, value] = script_.front();
  script_.pop_front();
  if (wantN != n)
    throw std::logic_error("draw(" + std::to_string(n) + ") where the script expects draw(" + std::to_string(wantN) + ")");
  if (value < 0 || value >= n)
    throw std::logic_error("scripted value " + std::to_string(value) + " out of range for draw(" + std::to_string(n) + ")");
  return value;
}

void KeyScript::Type(const std::string& keys) {
  for (char c : keys) items_.push_back(Item{false, 0, static_cast<uint8_t>(c)});
}

void KeyScript::Pause(int64_t ms) { items_.push_back(Item{true, ms, 0}); }

bool KeyScript::Waiting() {
  while (!items_.empty() && items_.front().pause) {
    if (pauseEnds_ < 0) pauseEnds_ = clock_.NowMs() + items_.front().ms;
    if (clock_.NowMs() < pauseEnds_) return false;
    pauseEnds_ = -1;
    items_.pop_front();
  }
  return !items_.empty();
}

uint8_t KeyScript::Take() {
  if (!Waiting()) throw std::logic_error("key taken while none is waiting");
  uint8_t c = items_.front().ch;
  items_.pop_front();
  return c;
}

void ScriptedConsole::PutChar(uint8_t c) {
  Console::PutChar(c);
  transcript.push_back(static_cast<char>(c));
}

void ScriptedConsole::LineEnd() {
  Console::LineEnd();
  transcript.push_back('\n');
}

bool FakeLink::Init(int port) {
  ++inits;
  initPort = port;
  return answers;
}

bool FakeLink::OutputBusy() {
  if (pending > 0) {
    --pending;
    return true;
  }
  return false;
}

void FakeEventWait::WaitForEvent(Console&, SerialLink*, int ms) {
  if (++waits > maxWaits) throw std::logic_error("the game kept waiting with no key to come");
  if (beforeWait) beforeWait();
  clock_.Advance(ms);
}

}  // namespace gravlok::testing
