// Scripted stand-ins for the platform, so a whole visit runs headless: keys
// from both sides, a clock that moves only when the game waits, a fixed
// sequence of draws, and both screens captured.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event_wait.h"
#include "platform/random.h"
#include "platform/serial_link.h"

namespace gravlok::testing {

// A clock at a settable date and time; it moves only by Sleep, Advance and
// the fake event wait.
class FakeClock : public Clock {
 public:
  FakeClock(int year = 2026, int month = 12, int day = 22, int hour = 10, int minute = 0, int second = 0);
  void Set(int year, int month, int day, int hour, int minute, int second);
  void SetTime(int hour, int minute, int second);
  void Advance(int64_t ms);
  int64_t NowMs() const { return ms_; }

  Date Today() override;
  TimeOfDay Now() override;
  void Sleep(int ms) override;
  uint32_t SeedValue() override { return 12345; }
  // The same milliseconds as the date and time, so a wait measured on one
  // agrees with the other.
  std::chrono::steady_clock::time_point Monotonic() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_));
  }

  int64_t sleptMs = 0;

 private:
  int64_t ms_ = 0;  // milliseconds since 1970-01-01 00:00 local
};

// draw(n) from a script of (n, value) pairs; a draw out of script, with
// another n, or a value out of range fails the test loudly. Told to draw
// freely, it draws past its script as the game's own generator does, from
// the game's seed.
class ScriptedRandom : public Random {
 public:
  void Seed(uint32_t seed) override {
    if (free_) free_->Seed(seed);
  }
  int Draw(int n) override;
  void Expect(int n, int value) { script_.emplace_back(n, value); }
  void DrawFreely() { free_.emplace(); }
  bool Done() const { return script_.empty(); }
  size_t Left() const { return script_.size(); }

 private:
  std::deque<std::pair<int, int>> script_;
  std::optional<FixedRandom> free_;
};

// A key script: characters, and pauses that must pass on the clock before
// the next key arrives.
class KeyScript {
 public:
  explicit KeyScript(FakeClock& clock) : clock_(clock) {}
  void Type(const std::string& keys);
  void Pause(int64_t ms);
  bool Waiting();
  uint8_t Take();
  bool Empty() const { return items_.empty(); }

 private:
  struct Item {
    bool pause;
    int64_t ms;
    uint8_t ch;
  };
  FakeClock& clock_;
  std::deque<Item> items_;
  int64_t pauseEnds_ = -1;
};

class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(FakeClock& clock) : keys(clock) {}
  bool KeyWaiting() override { return keys.Waiting(); }
  uint8_t ReadKey() override { return keys.Take(); }
  void PutChar(uint8_t c) override;
  void LineEnd() override;

  // Everything written to the local screen, line ends as "\n".
  std::string transcript;
  KeyScript keys;
};

// The caller's line: what the game sent, and scripted keys from the caller.
class FakeLink : public SerialLink {
 public:
  explicit FakeLink(FakeClock& clock) : keys(clock) {}
  bool Init(int port) override;
  void Deinit() override { ++deinits; }
  bool Carrier() override { ++carrierTests; return carrier; }
  bool OutputBusy() override;
  bool InputReady() override { return keys.Waiting(); }
  void Send(uint8_t c) override { sent.push_back(static_cast<char>(c)); pending = busyPolls; }
  uint8_t Receive() override { return keys.Take(); }
  void PurgeOutput() override { ++purges; }
  void WaitOutput(int) override {}

  bool answers = true;
  bool carrier = true;
  int busyPolls = 0;  // OutputBusy holds this many polls after each send
  int pending = 0;
  int initPort = -1;
  int inits = 0, deinits = 0, purges = 0;
  long carrierTests = 0;
  std::string sent;
  KeyScript keys;
};

// Moves the fake clock by the time-out, as if nothing happened meanwhile;
// fails loudly if the game keeps waiting far past any limit. Each wait
// first calls beforeWait, when set: a caller who answers what he reads
// types there, while the game waits for a key.
class FakeEventWait : public EventWait {
 public:
  explicit FakeEventWait(FakeClock& clock) : clock_(clock) {}
  void WaitForEvent(Console&, SerialLink*, int ms) override;
  bool StopRequested() override { return stop; }

  std::function<void()> beforeWait;
  bool stop = false;
  long waits = 0;
  long maxWaits = 100000;

 private:
  FakeClock& clock_;
};

}  // namespace gravlok::testing
