// Waiting for something to happen without spinning: a local key, a byte from
// the line, a stop signal, or the time-out. Tests replace it with a wait that
// moves the fake clock.
#pragma once

namespace gravlok {

class Console;
class SerialLink;

class EventWait {
 public:
  virtual ~EventWait() = default;
  // Returns when a key or a line byte may be waiting, a stop was requested,
  // or ms milliseconds have passed.
  virtual void WaitForEvent(Console& console, SerialLink* link, int ms) = 0;
  // True once SIGHUP, SIGTERM or SIGINT arrived: the visit must end.
  virtual bool StopRequested() = 0;
};

// poll() on the keyboard and the line, woken early by SIGHUP, SIGTERM and SIGINT;
// SIGWINCH wakes it too, and the console is fitted to the terminal's new size.
class PollEventWait : public EventWait {
 public:
  PollEventWait();
  ~PollEventWait() override;
  void WaitForEvent(Console& console, SerialLink* link, int ms) override;
  bool StopRequested() override;
};

}  // namespace gravlok
