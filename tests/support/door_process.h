// The real door run as a board runs it: in a game directory, with the
// descriptors the board hands over, and the caller's end of its line read
// and written by the test with bounded waits.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>  // libtelnet.h uses size_t without declaring it
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libtelnet.h>

namespace gravlok::testing {

// How long the tests wait for one prompt; the banner alone takes 1.8 s.
constexpr int kPromptMs = 5000;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void Close();
  // Gives the descriptor up to whoever closes it from now on.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Runs a program to its end within ms; its exit code, or -1 when it did
// not end (it is killed then) or did not exit normally.
int RunProgram(const std::vector<std::string>& argv, int ms = 20000);

// In a forked child before exec: the signals the test program handles or
// blocks go back to their defaults, so the program starts as a board starts it.
void DefaultSignalsInChild();

// A fresh world from the real sysop tool, and the drop file a board leaves
// for a caller on the first serial port.
void MakeWorld(const std::string& dir, unsigned seed = 7);
void MakeRemoteDropFile(const std::string& dir, const std::string& name);

// How the door finds its descriptors.
struct DoorFds {
  int in = -1;   // standard input; -1 for /dev/null
  int out = -1;  // standard output; -1 for /dev/null
  // (descriptor in the test, number the door gets it under), above 2.
  std::vector<std::pair<int, int>> extra;
  // Makes standard input the door's controlling terminal.
  bool controllingTerminal = false;
};

// One run of the door, in a new session of its own, started in dir with
// args as its command line. It is killed and reaped when the object goes,
// if it has not ended by then.
class DoorProcess {
 public:
  DoorProcess(const std::string& dir, const DoorFds& fds, const std::vector<std::string>& args = {});
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Readable once the door has ended.
  int EndFd() const { return pidFd_; }
  // Waits at most ms for the end and reaps the door; true when it ended.
  bool WaitEnd(int ms);
  bool Ended() const { return reaped_; }
  int Status() const { return status_; }
  // True when it ended by exit with this code.
  bool ExitedWith(int code) const;
  void Signal(int sig) const;
  // How it ended, and what it wrote on its standard error, for messages.
  std::string Describe() const;
  // What it wrote on its standard error (kept in dir/door-stderr.txt).
  std::string StandardError() const;

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string stderrPath_;
};

// The caller's end of the door's line: everything the door sent, kept as
// text, with the position of the last prompt found.
class CallerEnd {
 public:
  // fd is not owned. door, when given, cuts waits short once it has ended.
  CallerEnd(int fd, const DoorProcess* door) : CallerEnd(fd, fd, door) {}
  // Reads from one descriptor and types into another (a pair of pipes).
  CallerEnd(int readFd, int writeFd, const DoorProcess* door);
  virtual ~CallerEnd() = default;

  // Reads until text shows up after the last one found; the text between
  // the two is Segment() then.
  ::testing::AssertionResult WaitFor(std::string_view text, int ms = kPromptMs);
  // The same for whichever of two texts comes first; *which is then 0 for
  // first and 1 for second.
  ::testing::AssertionResult WaitForEither(std::string_view first, std::string_view second, int* which,
                                           int ms = kPromptMs);
  // Reads until the door ends and its line has nothing more, at most ms.
  ::testing::AssertionResult ReadToEnd(int ms = kPromptMs);
  // Keys as the caller types them.
  virtual void Type(std::string_view keys) { WriteRaw(keys); }
  void WriteRaw(std::string_view bytes);

  const std::string& Text() const { return text_; }
  const std::string& Segment() const { return segment_; }
  // The end of the text with control bytes shown, for failure messages.
  std::string Tail(size_t n = 600) const;

 protected:
  // Bytes read from the line; the plain way keeps them as they are.
  virtual void Take(const char* data, size_t n) { text_.append(data, n); }
  std::string text_;

 private:
  // One wait for the line or the door's end; false when nothing more can
  // come (the line closed, or the door ended and the line is empty).
  bool ReadOnce(int ms);
  ::testing::AssertionResult WaitForAny(const std::vector<std::string_view>& texts, int* which, int ms);

  int fd_;
  int writeFd_;
  const DoorProcess* door_;
  bool lineClosed_ = false;
  size_t from_ = 0;
  std::string segment_;
};

// A telnet client on the caller's end: answers the door's negotiation as a
// client in character mode does, and keeps the wire bytes besides the text.
class TelnetCaller : public CallerEnd {
 public:
  TelnetCaller(int fd, const DoorProcess* door);
  ~TelnetCaller() override;

  // Text goes out with 0xFF escaped, as a client sends it.
  void Type(std::string_view keys) override;
  void Command(unsigned char cmd);
  void Negotiate(unsigned char cmd, unsigned char option);
  void Subnegotiate(unsigned char option, std::string_view payload);

  const std::string& Wire() const { return wire_; }
  // How many times the door sent this negotiation (TELNET_WILL, ..., option).
  int Negotiations(unsigned char cmd, unsigned char option) const;

 protected:
  void Take(const char* data, size_t n) override;

 private:
  static void OnEvent(telnet_t*, telnet_event_t* ev, void* self);

  telnet_t* telnet_ = nullptr;
  std::string wire_;
  std::vector<std::pair<unsigned char, unsigned char>> negotiations_;
};

// A listening TCP socket on 127.0.0.1 and one connection through it: the
// door's end (to be handed over) and the caller's.
struct LoopbackConnection {
  LoopbackConnection();
  Fd door;
  Fd caller;
};

}  // namespace gravlok::testing
