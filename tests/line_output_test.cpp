// The terminal routines over real lines, with the line layer's own output
// buffer between them and the system: what the caller gets, when he gets
// it, and what a lost line or a slow caller does to it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>  // libtelnet.h uses size_t without declaring it
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <libtelnet.h>

#include "door/door.h"
#include "door/terminal.h"
#include "door/text_screens.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/event_wait.h"
#include "platform/fd_line.h"
#include "platform/files.h"
#include "platform/line_layer.h"
#include "platform/random.h"
#include "support/door_process.h"
#include "support/rig.h"
#include "support/stdio_swap.h"

namespace gravlok {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

using testing::StdioSwap;

enum class Kind { kPipes, kPty, kTelnet, kRawSocket, kSerialPty };

// One caller's line of a kind: the door's side opened through the line
// layer, the caller's end for the test, and the door's terminal routines
// around it on a headless console.
class CallerLine {
 public:
  explicit CallerLine(Kind kind, Charset charset = Charset::kCp437) : kind_(kind) {
    PortSettings port;
    port.charset = charset;
    if (kind == Kind::kPipes) {
      int out[2], in[2];
      if (::pipe(out) != 0 || ::pipe(in) != 0) return;
      caller_ = out[0];
      typed_ = in[1];
      keep_[0] = in[0];
      keep_[1] = out[1];
      swap_ = std::make_unique<StdioSwap>(in[0], out[1]);
    } else if (kind == Kind::kPty || kind == Kind::kSerialPty) {
      int master = -1, slave = -1;
      if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
      caller_ = master;
      typed_ = ::dup(master);
      if (kind == Kind::kPty) {
        keep_[0] = slave;
        swap_ = std::make_unique<StdioSwap>(slave, slave);
      } else {
        port.way = LineWay::kSerial;
        port.device = ::ttyname(slave);
        keep_[0] = slave;
      }
    } else {
      testing::LoopbackConnection c;
      caller_ = c.caller.Release();
      keep_[0] = c.door.Release();
      typed_ = ::dup(caller_);
      port.way = LineWay::kTelnet;
      port.fd = keep_[0];
      port.telnetProtocol = kind == Kind::kTelnet;
    }
    link_ = OpenPortLine(port);
    if (!link_) return;
    door_ = std::make_unique<Door>(Platform{console_, *link_, clock_, random_, files_, events_});
    door_->LocalMode = false;
    door_->StartTime = clock_.Now();
    door_->TimeLimit = 60;
  }
  ~CallerLine() {
    door_.reset();
    link_.reset();
    swap_.reset();
    for (int fd : {caller_, typed_, keep_[0], keep_[1]})
      if (fd >= 0) ::close(fd);
  }

  bool Opened() const { return door_ != nullptr; }
  // Where a file of the door's directory is.
  std::string File(const std::string& name) const { return dir_.File(name); }
  Door& door() { return *door_; }
  SerialLink& link() { return *link_; }
  HeadlessConsole& console() { return console_; }
  int caller() const { return caller_; }
  bool Telnet() const { return kind_ == Kind::kTelnet; }
  // Small socket buffers, so that a caller who reads nothing holds the
  // door up soon.
  void SmallSocketBuffers(int size = 32 * 1024) {
    for (int fd : {keep_[0], caller_}) {
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
  }
  void Type(const std::string& keys) { ASSERT_EQ(::write(typed_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  // The caller hangs up: a pipe's input ends, a pty's master closes, a
  // socket is shut down.
  void HangUp() {
    if (kind_ == Kind::kPipes) {
      ::close(typed_);
      typed_ = -1;
    } else if (kind_ == Kind::kPty || kind_ == Kind::kSerialPty) {
      ::close(typed_);
      ::close(caller_);
      typed_ = caller_ = -1;
    } else {
      // He sends no more; what is on its way to him can still be read.
      ::shutdown(caller_, SHUT_WR);
    }
  }

 private:
  Kind kind_;
  int caller_ = -1, typed_ = -1;
  int keep_[2] = {-1, -1};
  std::unique_ptr<StdioSwap> swap_;
  std::unique_ptr<SerialLink> link_;
  HeadlessConsole console_;
  SystemClock clock_;
  FixedRandom random_;
  testing::TempDir dir_;
  PosixFileSystem files_{dir_.path()};
  PollEventWait events_;
  std::unique_ptr<Door> door_;
};

// What reached the caller's end, read in a thread of its own as it comes;
// telnet is decoded as a client does.
class CallerScreen {
 public:
  CallerScreen(int fd, bool telnet) : fd_(fd) {
    static const telnet_telopt_t kNone[] = {{-1, 0, 0}};
    if (telnet) telnet_ = telnet_init(kNone, &OnEvent, 0, this);
    thread_ = std::thread([this] { Run(); });
  }
  ~CallerScreen() {
    stop_ = true;
    thread_.join();
    if (telnet_) telnet_free(telnet_);
  }
  // Waits until at least n bytes came, at most ms; what came so far.
  std::string WaitFor(size_t n, int ms) {
    auto deadline = SteadyClock::now() + Ms(ms);
    while (Size() < n && SteadyClock::now() < deadline) ::poll(nullptr, 0, 5);
    return Text();
  }
  // Waits until nothing more came for ms.
  std::string Quiet(int ms) {
    size_t before = Size();
    for (;;) {
      ::poll(nullptr, 0, ms);
      size_t now = Size();
      if (now == before) return Text();
      before = now;
    }
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.size();
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  void Pause(bool paused) { paused_ = paused; }

 private:
  static void OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
    if (ev->type == TELNET_EV_DATA) static_cast<CallerScreen*>(self)->text_.append(ev->data.buffer, ev->data.size);
  }
  void Run() {
    char buf[65536];
    while (!stop_) {
      if (paused_) {
        ::poll(nullptr, 0, 5);
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        ::poll(nullptr, 0, 5);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (telnet_) {
        telnet_recv(telnet_, buf, static_cast<size_t>(n));
      } else {
        text_.append(buf, static_cast<size_t>(n));
      }
    }
  }
  int fd_;
  telnet_t* telnet_ = nullptr;
  std::atomic<bool> stop_{false}, paused_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

std::string Utf8Of(const std::string& cp437) {
  std::string s;
  for (char c : cp437) {
    if (static_cast<uint8_t>(c) >= 0x80) {
      AppendCp437Utf8(s, static_cast<uint8_t>(c));
    } else {
      s.push_back(c);
    }
  }
  return s;
}

// A long text of every byte value, written as the game writes: lines of
// many lengths, single characters (an echo, a text screen), line ends.
struct Written {
  std::string bytes;  // what the caller should get, in the game's CP437
};

Written WriteLongText(Door& d, size_t size, unsigned seed) {
  Written w;
  std::mt19937 gen(seed);
  while (w.bytes.size() < size) {
    switch (gen() % 4) {
      case 0: {
        std::string line(gen() % 200, '\0');
        for (char& c : line) c = static_cast<char>(gen() & 0xff);
        WriteText(d, line);
        w.bytes += line;
        break;
      }
      case 1: {
        char c = static_cast<char>(gen() & 0xff);
        WriteText(d, std::string_view(&c, 1));
        w.bytes.push_back(c);
        break;
      }
      case 2:
        NewLine(d);
        w.bytes += "\r\n";
        break;
      default: {
        std::string line(gen() % 20000, 'x');
        WriteLine(d, line);
        w.bytes += line + "\r\n";
        break;
      }
    }
  }
  return w;
}

struct LineCase {
  const char* name;
  Kind kind;
  Charset charset;
};

const LineCase kLines[] = {
    {"pipes", Kind::kPipes, Charset::kCp437},
    {"pipes in UTF-8", Kind::kPipes, Charset::kUtf8},
    {"pty", Kind::kPty, Charset::kCp437},
    {"telnet", Kind::kTelnet, Charset::kCp437},
    {"telnet in UTF-8", Kind::kTelnet, Charset::kUtf8},
    {"plain socket", Kind::kRawSocket, Charset::kCp437},
    {"serial (a pty)", Kind::kSerialPty, Charset::kCp437},
};

// Every byte of a long output reaches the caller, in order, once the door
// is about to wait; the local screen got the same text.
TEST(LineOutput, ALongTextArrivesWholeAndInOrderOnEveryLine) {
  for (const LineCase& lc : kLines) {
    CallerLine line(lc.kind, lc.charset);
    ASSERT_TRUE(line.Opened()) << lc.name;
    CallerScreen screen(line.caller(), line.Telnet());
    Written w = WriteLongText(line.door(), 3 * 1024 * 1024 + 17, 11);
    Delay(line.door(), 0);  // the door waits for the clock next
    std::string want = lc.charset == Charset::kUtf8 ? Utf8Of(w.bytes) : w.bytes;
    std::string got = screen.WaitFor(want.size(), 20000);
    EXPECT_EQ(got.size(), want.size()) << lc.name;
    EXPECT_TRUE(got == want) << lc.name << ": bytes changed, lost or out of order";
    EXPECT_EQ(screen.Quiet(50).size(), want.size()) << lc.name << ": more came than was written";
  }
}

// A long screen file over every line, to a caller who stops reading now
// and then (so the door finds its line full, and writes that take only
// part): every byte arrives once and in order, each line end as CR LF,
// when ShowTextFile returns.
TEST(LineOutput, ALongScreenArrivesWholeToACallerWhoPauses) {
  std::mt19937 gen(5);
  std::string file, want;
  // First plain lines, more than the door's buffer holds (which go to the
  // system as they are), then lines of every byte but CR and Ctrl-Z.
  while (file.size() < 96 * 1024) {
    std::string line(gen() % 120, static_cast<char>('a' + gen() % 26));
    file += line + "\r\n";
    want += line + "\r\n";
  }
  while (file.size() < 1536 * 1024) {
    std::string line(gen() % 300, '\0');
    for (char& c : line) {
      do {
        c = static_cast<char>(gen() & 0xff);
      } while (c == '\r' || c == '\x1a');
    }
    // An LF first would join a bare CR before it into one line end.
    if (!line.empty() && line[0] == '\n') line[0] = 'L';
    file += line;
    want += line + "\r\n";
    // Now and then a line ended by a bare CR.
    file += gen() % 500 == 0 ? "\r" : "\r\n";
  }
  for (const LineCase& lc : kLines) {
    CallerLine line(lc.kind, lc.charset);
    ASSERT_TRUE(line.Opened()) << lc.name;
    // Smaller than the door's buffer, so a socket takes part of a write.
    line.SmallSocketBuffers(8 * 1024);
    testing::WriteBytes(line.File("gravlok.msg"), std::vector<uint8_t>(file.begin(), file.end()));
    CallerScreen screen(line.caller(), line.Telnet());
    screen.Pause(true);
    auto shown = std::async(std::launch::async, [&] { ShowTextFile(line.door(), "gravlok.msg"); });
    // A few of the caller's reads at a time, the line full in between.
    for (int i = 0; i < 2000 && shown.wait_for(Ms(3)) == std::future_status::timeout; ++i) {
      screen.Pause(false);
      ::poll(nullptr, 0, 1);
      screen.Pause(true);
    }
    screen.Pause(false);
    ASSERT_EQ(shown.wait_for(Ms(20000)), std::future_status::ready) << lc.name;
    const std::string expected = lc.charset == Charset::kUtf8 ? Utf8Of(want) : want;
    std::string got = screen.WaitFor(expected.size(), 20000);
    EXPECT_EQ(got.size(), expected.size()) << lc.name;
    EXPECT_TRUE(got == expected) << lc.name << ": bytes changed, lost or out of order";
  }
}

// Each prompt reaches the caller as soon as the door blocks for his key
// (its wait lasts a second a pass), and a line drawn before a pause before
// the pause is over.
TEST(LineOutput, WhatWasWrittenGoesOutBeforeTheDoorWaits) {
  for (const LineCase& lc : kLines) {
    CallerLine line(lc.kind, lc.charset);
    ASSERT_TRUE(line.Opened()) << lc.name;
    CallerScreen screen(line.caller(), line.Telnet());
    Door& d = line.door();
    std::string seen;
    for (const char* prompt : {"Command [Help] ", "Quit [N]? ", "Your alias <<<] "}) {
      auto answer = std::async(std::launch::async, [&] {
        WriteText(d, prompt);
        return ReadInput(d, false);
      });
      seen += prompt;
      EXPECT_EQ(screen.WaitFor(seen.size(), 500), seen) << lc.name << ": the prompt is not there while the door waits";
      EXPECT_EQ(answer.wait_for(Ms(0)), std::future_status::timeout) << lc.name;
      line.Type("q\r");
      ASSERT_EQ(answer.wait_for(Ms(5000)), std::future_status::ready) << lc.name;
      EXPECT_EQ(answer.get(), "q") << lc.name;
      seen += "q\r\n";
      EXPECT_EQ(screen.WaitFor(seen.size(), 500), seen) << lc.name << ": the echo and the line end";
    }
    auto paused = std::async(std::launch::async, [&] {
      WriteText(d, "Searching |");
      Delay(d, 1000);
    });
    seen += "Searching |";
    EXPECT_EQ(screen.WaitFor(seen.size(), 700), seen) << lc.name << ": not shown during the pause";
    EXPECT_EQ(paused.wait_for(Ms(0)), std::future_status::timeout) << lc.name;
    paused.wait();
  }
}

// Letting the world go takes its time (what others may change is noted,
// the world's note written): the answer the caller waits for is on its
// way before that, not after.
TEST(LineOutput, TheAnswerIsOnItsWayBeforeTheWorldIsLetGo) {
  struct Turns : WorldTurns {
    explicit Turns(CallerScreen& s) : screen(s) {}
    void LetGo() override { atLetGo = screen.WaitFor(8, 2000); }
    void TakeBack() override {}
    CallerScreen& screen;
    std::string atLetGo;
  };
  for (Kind kind : {Kind::kPipes, Kind::kPty, Kind::kTelnet}) {
    CallerLine line(kind);
    ASSERT_TRUE(line.Opened());
    CallerScreen screen(line.caller(), line.Telnet());
    Door& d = line.door();
    auto turns = std::make_unique<Turns>(screen);
    Turns& spy = *turns;
    d.Turns = std::move(turns);
    d.LetWorldGoAtWait = true;
    WriteLine(d, "answer");
    line.Type("q\r");
    EXPECT_EQ(ReadInput(d, false), "q");
    EXPECT_EQ(spy.atLetGo, "answer\r\n") << static_cast<int>(kind);
  }
}

double ThreadCpuMs(pthread_t thread) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A caller who reads nothing holds the game up at his line's pace, with the
// door asleep in its waits; once he reads, everything comes, in order.
TEST(LineOutput, ASlowCallerPacesTheGameWithoutSpinning) {
  for (Kind kind : {Kind::kPipes, Kind::kTelnet, Kind::kPty}) {
    CallerLine line(kind);
    ASSERT_TRUE(line.Opened());
    line.SmallSocketBuffers();
    CallerScreen screen(line.caller(), line.Telnet());
    screen.Pause(true);
    std::atomic<pthread_t> writer{};
    std::atomic<bool> started{false};
    Door& d = line.door();
    const std::string text(4 * 1024 * 1024, 'p');
    auto written = std::async(std::launch::async, [&] {
      writer = pthread_self();
      started = true;
      WriteLine(d, text);
      Delay(d, 0);
    });
    while (!started) ::poll(nullptr, 0, 1);
    ::poll(nullptr, 0, 300);  // the line is full by now
    double cpu0 = ThreadCpuMs(writer);
    ::poll(nullptr, 0, 700);
    double cpu1 = ThreadCpuMs(writer);
    EXPECT_EQ(written.wait_for(Ms(0)), std::future_status::timeout) << "the game ran ahead of its caller";
    ASSERT_GE(cpu0, 0);
    EXPECT_LT(cpu1 - cpu0, 70.0) << "the door used the processor while its line was full";
    screen.Pause(false);
    ASSERT_EQ(written.wait_for(Ms(20000)), std::future_status::ready);
    std::string got = screen.WaitFor(text.size() + 2, 10000);
    EXPECT_TRUE(got == text + "\r\n") << "got " << got.size() << " bytes";
  }
}

// The caller goes while the door is held up by his full line: the door
// stops writing at once, and what it held back never goes out, not even
// when the line is released.
TEST(LineOutput, AHangUpInTheMiddleOfALongOutputStopsItAndDropsWhatWasHeld) {
  enum class How { kHangUp, kHangUpSignal };
  struct Case {
    const char* name;
    Kind kind;
    How how;
    bool countsWhatCame;  // the caller's end can still be read after
  };
  const Case cases[] = {
      {"pipes: the input ends", Kind::kPipes, How::kHangUp, true},
      {"telnet: the connection ends", Kind::kTelnet, How::kHangUp, true},
      {"plain socket: the connection ends", Kind::kRawSocket, How::kHangUp, true},
      {"serial: the modem hangs up", Kind::kSerialPty, How::kHangUp, false},
      {"pipes: SIGHUP from the board", Kind::kPipes, How::kHangUpSignal, true},
  };
  const std::string text(16 * 1024 * 1024, 'h');
  for (const Case& c : cases) {
    CallerLine line(c.kind);
    ASSERT_TRUE(line.Opened()) << c.name;
    line.SmallSocketBuffers();
    CallerScreen screen(line.caller(), line.Telnet());
    screen.Pause(true);
    Door& d = line.door();
    auto written = std::async(std::launch::async, [&] {
      WriteLine(d, text);
      WriteLine(d, "after");
    });
    ::poll(nullptr, 0, 300);
    ASSERT_EQ(written.wait_for(Ms(0)), std::future_status::timeout) << c.name << ": the line never filled";
    if (c.how == How::kHangUp) {
      line.HangUp();
    } else {
      ::kill(::getpid(), SIGHUP);
    }
    ASSERT_EQ(written.wait_for(Ms(3000)), std::future_status::ready) << c.name << ": still writing after the hang-up";
    EXPECT_FALSE(d.Sys.link.Carrier()) << c.name;
    EXPECT_EQ(d.Sys.console.Screen().RowText(d.Sys.console.Screen().CursorRow() - 1), "after")
        << c.name << ": the local screen shows everything";
    if (!c.countsWhatCame) continue;
    screen.Pause(false);
    size_t came = screen.Quiet(200).size();
    d.Sys.link.Deinit();
    EXPECT_EQ(screen.Quiet(200).size(), came) << c.name << ": held output went out at the release";
    EXPECT_LT(came, size_t{2} * 1024 * 1024) << c.name << ": the output went on after the hang-up";
    EXPECT_EQ(screen.Text().find("after"), std::string::npos) << c.name;
  }
}

// A caller whose keys came ahead of the end of his input (a script, a
// client that closed its side) sees everything the door wrote while his
// keys lasted, up to the echo of the last one.
TEST(LineOutput, WhatWasWrittenBeforeTheInputEndedStillGoesOut) {
  for (Kind kind : {Kind::kPipes, Kind::kTelnet, Kind::kRawSocket}) {
    CallerLine line(kind);
    ASSERT_TRUE(line.Opened());
    CallerScreen screen(line.caller(), line.Telnet());
    Door& d = line.door();
    line.Type("q\ry\r");
    line.HangUp();
    WriteText(d, "Command [Help] ");
    EXPECT_EQ(ReadInput(d, false), "q");
    WriteText(d, "Quit [N]? ");
    EXPECT_EQ(ReadInput(d, false), "y");
    EXPECT_FALSE(d.Sys.link.Carrier());
    // The line end after the last key finds the carrier gone.
    EXPECT_EQ(screen.WaitFor(27, 2000), "Command [Help] q\r\nQuit [N]? y");
    EXPECT_EQ(screen.Quiet(100), "Command [Help] q\r\nQuit [N]? y");
  }
}

// A telnet caller who reads slowly and asks questions while the door is
// held up by his line: each answer goes out once, whole, and the game's
// text around them loses, repeats and reorders nothing, though parts of it
// waited in the door when the questions came.
TEST(LineOutput, NegotiationAnsweredWhileTheLineIsFullLeavesTheTextWhole) {
  CallerLine line(Kind::kTelnet);
  ASSERT_TRUE(line.Opened());
  line.SmallSocketBuffers();
  Door& d = line.door();
  std::string text;
  for (int n = 0; text.size() < 4 * 1024 * 1024; ++n) text += "Line " + std::to_string(n) + " of the long screen\r\n";
  std::atomic<bool> done{false};
  std::string raw;
  std::thread reader([&] {
    char buf[8192];
    while (!done) {
      pollfd p{line.caller(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        ssize_t n = ::read(line.caller(), buf, sizeof buf);
        if (n > 0) raw.append(buf, static_cast<size_t>(n));
      }
      ::poll(nullptr, 0, 1);  // a slow caller
    }
  });
  auto written = std::async(std::launch::async, [&] {
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\r', at);
      WriteLine(d, std::string_view(text).substr(at, end - at));
      at = end + 2;
    }
    Delay(d, 0);
  });
  int asked = 0;
  for (; written.wait_for(Ms(40)) == std::future_status::timeout; ++asked)
    line.Type("\xff\xfd\x18");  // DO TERMINAL-TYPE, which the door declines
  ::poll(nullptr, 0, 300);
  done = true;
  reader.join();
  ASSERT_GE(asked, 5) << "the text went too fast to ask anything";
  const std::string answer = "\xff\xfc\x18";
  const size_t start = raw.find('L');
  ASSERT_NE(start, std::string::npos);
  std::string got = raw.substr(start);
  int answers = 0;
  for (size_t at; (at = got.find(answer)) != std::string::npos; ++answers) got.erase(at, answer.size());
  EXPECT_GE(answers, 1) << "nothing answered while the text went";
  EXPECT_TRUE(got == text) << "the text came changed: " << got.size() << " bytes of " << text.size();
}

int NoDelay(int fd) {
  int on = -1;
  socklen_t len = sizeof on;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 ? on : -1;
}

// The layer writes whole buffers, so the kernel is told to send each at
// once (a prompt must not wait for the caller's acknowledgement of the last
// screen); the board gets its socket back as it handed it over.
TEST(LineOutput, ASocketSendsAtOnceWhileTheDoorHasItAndIsPutBackAfter) {
  for (bool telnet : {true, false}) {
    CallerLine line(telnet ? Kind::kTelnet : Kind::kRawSocket);
    ASSERT_TRUE(line.Opened());
    int fd = line.link().InputFd();
    EXPECT_NE(NoDelay(fd), 0) << (telnet ? "telnet" : "plain");
    line.link().Deinit();
    EXPECT_EQ(NoDelay(fd), 0) << (telnet ? "telnet" : "plain") << ": the option was left changed";
  }
}

}  // namespace
}  // namespace gravlok
