// The wall clock: today's date, the time of day, a reading for time-outs,
// and sleeping. Tests use a fake clock that moves only when the game sleeps
// or waits.
#pragma once

#include <chrono>
#include <cstdint>

namespace gravlok {

struct Date {
  int16_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
};

struct TimeOfDay {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date Today() = 0;
  virtual TimeOfDay Now() = 0;
  // Waits the given number of milliseconds.
  virtual void Sleep(int ms) = 0;
  // The same to the microsecond, where the clock can (else to the
  // millisecond above).
  virtual void SleepFor(std::chrono::microseconds t) {
    if (t.count() > 0) Sleep(static_cast<int>((t.count() + 999) / 1000));
  }
  // A value that differs from run to run, to seed draw(n).
  virtual uint32_t SeedValue() = 0;
  // A reading that only ever moves forward, whatever happens to the date or
  // the time of day: what time-outs and waits are measured on.
  virtual std::chrono::steady_clock::time_point Monotonic() = 0;
  // The time, in ns, the local file system gives a change made now (its
  // coarse clock); 0 where the clock cannot tell it.
  virtual int64_t FileTimeNs() { return 0; }
};

// The machine's local time.
class SystemClock : public Clock {
 public:
  Date Today() override;
  TimeOfDay Now() override;
  void Sleep(int ms) override;
  void SleepFor(std::chrono::microseconds t) override;
  uint32_t SeedValue() override;
  std::chrono::steady_clock::time_point Monotonic() override;
  int64_t FileTimeNs() override;
};

// The machine's clock, for the parts that are handed none.
Clock& MachineClock();

}  // namespace gravlok
