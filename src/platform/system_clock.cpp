#include <cerrno>
#include <ctime>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/stop_signal.h"

namespace gravlok {

namespace {

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return parts;
}

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

Date SystemClock::Today() {
  std::tm t = LocalNow();
  return Date{static_cast<int16_t>(t.tm_year + 1900), static_cast<int16_t>(t.tm_mon + 1),
              static_cast<int16_t>(t.tm_mday)};
}

TimeOfDay SystemClock::Now() {
  std::tm t = LocalNow();
  // A leap second shows as 60; the game's minute arithmetic wants 0..59.
  int second = t.tm_sec > 59 ? 59 : t.tm_sec;
  return TimeOfDay{static_cast<uint16_t>(t.tm_hour), static_cast<uint16_t>(t.tm_min),
                   static_cast<uint16_t>(second)};
}

void SystemClock::Sleep(int ms) { SleepFor(std::chrono::milliseconds(ms)); }

void SystemClock::SleepFor(std::chrono::microseconds t) {
  if (t.count() <= 0) return;
  timespec left{static_cast<time_t>(t.count() / 1000000), static_cast<long>(t.count() % 1000000) * 1000L};
  while (!StopSignalArrived()) {
    if (nanosleep(&left, &left) == 0) return;
    if (errno != EINTR) return;
  }
}

uint32_t SystemClock::SeedValue() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t x = Mix(static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec));
  x = Mix(x ^ static_cast<uint64_t>(getpid()));
  return static_cast<uint32_t>(x ^ (x >> 32));
}

std::chrono::steady_clock::time_point SystemClock::Monotonic() { return std::chrono::steady_clock::now(); }

Clock& MachineClock() {
  static SystemClock clock;
  return clock;
}

int64_t SystemClock::FileTimeNs() {
  timespec t{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &t) != 0) return 0;
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace gravlok
