// The caller's keys and character set on every kind of line: what the
// editor receives for what today's terminals send, the lone ESC let go by
// the game's own wait, telnet subnegotiations that never end or never stop,
// and CP437 as UTF-8 both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/console.h"
#include "platform/event_wait.h"
#include "platform/key_decoder.h"
#include "platform/line_layer.h"
#include "support/fakes.h"

namespace gravlok {
namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 2000) <= 0) {
      ADD_FAILURE() << "the door's line takes no more bytes";
      return;
    }
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) {
      ADD_FAILURE() << "write to the caller's end of the line";
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::string ReadQuiet(int fd, int ms) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  char buf[4096];
  while (::poll(&p, 1, ms) > 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// What the editor receives: every key the door takes within ms.
std::string Take(SerialLink& link, int ms) {
  std::string got;
  auto deadline = SteadyClock::now() + Ms(ms);
  while (SteadyClock::now() < deadline) {
    while (link.InputReady()) got.push_back(static_cast<char>(link.Receive()));
    pollfd p{link.InputFd(), POLLIN, 0};
    ::poll(&p, 1, 5);
  }
  return got;
}

// Keys until at least `want` came and the line holds back nothing, then
// whatever follows at once; at most a second.
std::string TakeKeys(SerialLink& link, size_t want) {
  std::string got;
  auto deadline = SteadyClock::now() + Ms(1000);
  while (SteadyClock::now() < deadline) {
    while (link.InputReady()) got.push_back(static_cast<char>(link.Receive()));
    if (got.size() >= want && link.InputDueMs() < 0) return got + Take(link, 20);
    pollfd p{link.InputFd(), POLLIN, 0};
    ::poll(&p, 1, 5);
  }
  return got;
}

// One byte at a time, waiting while busy, then the push the terminal
// routines make before the game waits.
void SendPaced(SerialLink& link, std::string_view bytes) {
  auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  for (char c : bytes) {
    link.Send(static_cast<uint8_t>(c));
    while (link.Carrier() && link.OutputBusy() && SteadyClock::now() < deadline) link.WaitOutput(100);
  }
  while (!link.PushOutput() && link.Carrier() && SteadyClock::now() < deadline) link.WaitOutput(100);
}

std::string Bytes(int from, int to) {
  std::string s;
  for (int b = from; b <= to; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// The UTF-8 form of CP437 text, as the C library's own table has it.
std::string Cp437AsUtf8(const std::string& cp437) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "the C library cannot convert CP437";
    return "";
  }
  std::string in = cp437, out(cp437.size() * 4, '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1));
  out.resize(out.size() - outLeft);
  return out;
}

// ---------------------------------------------------------------- lines

enum class Kind { kStdio, kTelnet, kRawSocket, kSerial };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kStdio: return "Stdio";
    case Kind::kTelnet: return "Telnet";
    case Kind::kRawSocket: return "RawSocket";
    case Kind::kSerial: return "Serial";
  }
  return "?";
}

// One kind of line opened by the door, with the caller's end in the test's
// hands. For stdio the door's standard input and output are pipes for the
// life of the object: nothing may be printed meanwhile, so the tests check
// what they gathered once it is gone.
class CallerLine {
 public:
  // The line's time-outs run on clock.
  CallerLine(Kind kind, Charset charset, Clock& clock = MachineClock()) : kind_(kind) {
    PortSettings port;
    port.charset = charset;
    switch (kind) {
      case Kind::kStdio: {
        int toDoor[2], fromDoor[2];
        if (::pipe(toDoor) != 0 || ::pipe(fromDoor) != 0) return;
        typeFd_ = toDoor[1];
        shownFd_ = fromDoor[0];
        std::fflush(stdout);
        saved_[0] = ::dup(0);
        saved_[1] = ::dup(1);
        ::dup2(toDoor[0], 0);
        ::dup2(fromDoor[1], 1);
        ::close(toDoor[0]);
        ::close(fromDoor[1]);
        swapped_ = true;
        break;
      }
      case Kind::kTelnet:
      case Kind::kRawSocket: {
        int fd[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) return;
        doorFd_ = fd[0];
        typeFd_ = shownFd_ = fd[1];
        port.way = LineWay::kTelnet;
        port.fd = doorFd_;
        port.telnetProtocol = kind == Kind::kTelnet;
        break;
      }
      case Kind::kSerial: {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        typeFd_ = shownFd_ = master;
        port.way = LineWay::kSerial;
        port.device = ptsname(master);
        break;
      }
    }
    link_ = OpenPortLine(port, nullptr, clock);
  }
  ~CallerLine() {
    link_.reset();
    if (swapped_) {
      for (int i = 0; i < 2; ++i) {
        ::dup2(saved_[i], i);
        ::close(saved_[i]);
      }
    }
    for (int f : {typeFd_, shownFd_ != typeFd_ ? shownFd_ : -1, doorFd_})
      if (f >= 0) ::close(f);
  }
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  bool Opened() const { return link_ != nullptr; }
  SerialLink& door() { return *link_; }

  // Bytes as the caller's terminal sends them; a telnet client doubles 0xFF.
  void Type(std::string_view bytes) {
    std::string wire;
    for (char c : bytes) {
      wire.push_back(c);
      if (kind_ == Kind::kTelnet && c == '\xff') wire.push_back(c);
    }
    WriteAll(typeFd_, wire);
  }
  void TypeRaw(std::string_view bytes) { WriteAll(typeFd_, bytes); }

  // What reached the caller's screen; over telnet without the escaping.
  std::string Shown(int ms = 100) {
    std::string wire = ReadQuiet(shownFd_, ms), text;
    for (size_t i = 0; i < wire.size(); ++i) {
      text.push_back(wire[i]);
      if (kind_ == Kind::kTelnet && wire[i] == '\xff' && i + 1 < wire.size() && wire[i + 1] == '\xff') ++i;
    }
    return text;
  }

 private:
  Kind kind_;
  int typeFd_ = -1, shownFd_ = -1, doorFd_ = -1;
  int saved_[2] = {-1, -1};
  bool swapped_ = false;
  std::unique_ptr<SerialLink> link_;
};

// ---------------------------------------------------------------- keys

struct Typed {
  std::string bytes;
  int pauseMs = 0;  // how long the caller waits after them; the door reads on meanwhile
};

struct KeyCase {
  const char* name;
  std::vector<Typed> typed;
  std::string keys;  // what the editor receives
};

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Longer than the key wait, so a begun key has been let go.
constexpr int kLate = 150;

const std::vector<KeyCase>& Cp437Cases() {
  static const std::vector<KeyCase> cases = {
      {"letters and controls the editor knows", {{"ab\b\x18"}}, "ab\b\x18"},
      {"CR", {{"a\r"}}, "a\r"},
      {"CR LF", {{"a\r\nb"}}, "a\rb"},
      {"CR NUL", {{std::string("a\r\0b", 4)}}, "a\rb"},
      {"lone LF", {{"a\nb"}}, "a\rb"},
      {"LF LF and CR CR LF", {{"\n\n\r\r\n"}}, "\r\r\r\r"},
      {"CR LF split over two reads", {{"a\r", 30}, {"\nb"}}, "a\rb"},
      {"DEL is Backspace", {{"ab\x7f"}}, "ab\b"},
      {"cursor keys", {{"\x1b[A\x1b[B\x1b[C\x1b[D"}}, B({0, 0, 0, 0})},
      {"SS3 cursor and F1", {{"\x1bOA\x1bOP"}}, B({0, 0})},
      {"editing and function keys with parameters", {{"\x1b[3~\x1b[15~\x1b[1;5C"}}, B({0, 0, 0})},
      {"Linux console F1", {{"\x1b[[A"}}, B({0})},
      {"a key between letters", {{"a\x1b[Db"}}, std::string("a\0b", 3)},
      {"a key split over two reads", {{"\x1b[", 20}, {"1;2A"}}, B({0})},
      {"lone ESC after the wait", {{"\x1b", kLate}}, "\x1b"},
      {"ESC, then letters too late to be a key", {{"\x1b", kLate}, {"[A"}}, "\x1b[A"},
      {"ESC and a letter (Alt)", {{"\x1bx"}}, "\x1bx"},
      {"ESC ESC and a key", {{"\x1b\x1b[A"}}, B({27, 0})},
      {"unfinished key after the wait", {{"\x1b[1;", kLate}}, B({0})},
      {"key cut by Enter", {{"\x1b[1\r"}}, B({0, 13})},
      {"8-bit CSI and SS3 keys", {{"\x9b" "A\x8fP\x9b" "2~"}}, B({0, 0, 0})},
      {"cent alone is the letter", {{"\x9b", kLate}}, "\x9b"},
      {"A-ring, then a letter too late to be a key", {{"\x8f", kLate}, {"x"}}, "\x8fx"},
      {"other CP437 letters as they are", {{"\x80\xe1\xfe\xff"}}, "\x80\xe1\xfe\xff"},
  };
  return cases;
}

const std::vector<KeyCase>& Utf8Cases() {
  static const std::vector<KeyCase> cases = {
      {"ASCII, DEL and Enter as with CP437", {{"a\x7f\r\nb\n"}}, "a\b\rb\r"},
      {"a cursor key", {{"\x1b[A"}}, B({0})},
      {"letters CP437 has", {{"\xc3\xa9\xc3\x85\xc2\xa2\xc2\xa0"}}, "\x82\x8f\x9b\xff"},
      {"box drawing", {{"\xe2\x95\x94\xe2\x95\x90\xe2\x96\x88"}}, "\xc9\xcd\xdb"},
      {"characters CP437 lacks", {{"\xe2\x82\xac\xf0\x9f\x98\x80"}}, B({0, 0})},
      {"lower-half glyphs are no controls", {{"\xe2\x99\xaa\xe2\x97\x98\xe2\x86\x91"}}, B({0, 0, 0})},
      {"a character split over two reads", {{"\xe2\x95", 20}, {"\x94"}}, "\xc9"},
      {"a lead byte alone after the wait", {{"\xc3", kLate}}, B({0})},
      {"a character cut by a letter", {{"\xe2\x95z"}}, std::string("\0z", 2)},
      {"stray continuation bytes", {{"\x80\xbf"}}, B({0, 0})},
      {"overlong forms and a surrogate", {{"\xc0\xaf\xe0\x80\xaf\xed\xa0\x80"}}, B({0, 0, 0, 0})},
      {"bytes UTF-8 never uses", {{"\xf8\xfe\xff"}}, B({0, 0, 0})},
      {"CSI as a character is a key's start", {{"\xc2\x9b" "A"}}, B({0})},
      {"a bare 0x9B is no key's start", {{"\x9b" "A"}}, std::string("\0A", 2)},
  };
  return cases;
}

struct LineCase {
  Kind kind;
  Charset charset;
};

std::string LineName(const LineCase& c) {
  return std::string(KindName(c.kind)) + (c.charset == Charset::kUtf8 ? "Utf8" : "Cp437");
}
void PrintTo(const LineCase& c, std::ostream* os) { *os << LineName(c); }
std::string CaseName(const ::testing::TestParamInfo<LineCase>& c) { return LineName(c.param); }

class LineKeysTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineKeysTest, WhatTheEditorReceives) {
  const LineCase& lc = GetParam();
  const std::vector<KeyCase>& cases = lc.charset == Charset::kUtf8 ? Utf8Cases() : Cp437Cases();
  std::vector<std::string> got;
  bool opened = false;
  {
    CallerLine line(lc.kind, lc.charset);
    opened = line.Opened();
    if (opened) {
      for (const KeyCase& c : cases) {
        std::string keys;
        for (const Typed& t : c.typed) {
          line.Type(t.bytes);
          if (t.pauseMs > 0) keys += Take(line.door(), t.pauseMs);
        }
        size_t left = c.keys.size() > keys.size() ? c.keys.size() - keys.size() : 0;
        got.push_back(keys + TakeKeys(line.door(), left));
      }
    }
  }
  ASSERT_TRUE(opened);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].keys) << cases[i].name;
}

TEST_P(LineKeysTest, Cp437AndUtf8BothWays) {
  const LineCase& lc = GetParam();
  const std::string upper = Bytes(128, 255);
  const std::string controls = "\x1b[1;33mA\x1b[0m\r\n\a\b\x7f";
  std::string shown, keys;
  bool opened = false;
  {
    CallerLine line(lc.kind, lc.charset);
    opened = line.Opened();
    if (opened) {
      SendPaced(line.door(), upper + controls);
      shown = line.Shown();
      line.Type(lc.charset == Charset::kUtf8 ? Cp437AsUtf8(upper) : upper);
      keys = Take(line.door(), 200);
    }
  }
  ASSERT_TRUE(opened);
  if (lc.charset == Charset::kUtf8) {
    EXPECT_EQ(shown, Cp437AsUtf8(upper) + controls) << "controls and escape sequences pass as they are";
  } else {
    EXPECT_EQ(shown, upper + controls) << "CP437 goes out byte for byte";
  }
  // In CP437 too: 0x8F and 0x9B followed by what cannot go on a key are
  // the letters they are.
  EXPECT_EQ(keys, upper);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineKeysTest,
                         ::testing::Values(LineCase{Kind::kStdio, Charset::kCp437},
                                           LineCase{Kind::kStdio, Charset::kUtf8},
                                           LineCase{Kind::kTelnet, Charset::kCp437},
                                           LineCase{Kind::kTelnet, Charset::kUtf8},
                                           LineCase{Kind::kRawSocket, Charset::kCp437},
                                           LineCase{Kind::kRawSocket, Charset::kUtf8},
                                           LineCase{Kind::kSerial, Charset::kCp437},
                                           LineCase{Kind::kSerial, Charset::kUtf8}),
                         CaseName);

// The game waits for a key in one poll() of up to a second; an ESC held
// back must not sit there that long, nor may the wait spin until it goes.
TEST(LineKeysWait, LoneEscIsLetGoByTheGamesOwnWait) {
  CallerLine line(Kind::kTelnet, Charset::kCp437);
  ASSERT_TRUE(line.Opened());
  PollEventWait events;
  HeadlessConsole console;
  line.Type("\x1b");
  ::poll(nullptr, 0, 20);
  EXPECT_FALSE(line.door().InputReady()) << "the ESC waits for what may follow it";
  EXPECT_GT(line.door().InputDueMs(), 0);
  auto start = SteadyClock::now();
  int waits = 0;
  while (!line.door().InputReady() && waits < 5) {
    events.WaitForEvent(console, &line.door(), 1000);
    ++waits;
  }
  auto took = std::chrono::duration_cast<Ms>(SteadyClock::now() - start).count();
  EXPECT_EQ(waits, 1);
  EXPECT_LT(took, 500);
  ASSERT_TRUE(line.door().InputReady());
  EXPECT_EQ(line.door().Receive(), 27);
  EXPECT_EQ(line.door().InputDueMs(), -1) << "nothing more is held back";
}

// --utf8 with no line named by the board: the port of gravlok-line.cfg
// that opens speaks UTF-8.
TEST(LineKeysLayer, CharsetGivenToTheLayerHoldsForThePortThatOpens) {
  char pattern[] = "/tmp/gravlok-keys-XXXXXX";
  std::string dir = mkdtemp(pattern);
  int fd[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
  {
    FILE* f = std::fopen((dir + "/" + kLineSettingsFile).c_str(), "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "port1 = telnet fd %d\nport1.telnet = off\n", fd[0]);
    std::fclose(f);
  }
  for (bool utf8 : {false, true}) {
    std::unique_ptr<SerialLink> layer =
        OpenLineLayer(dir, std::nullopt, utf8 ? std::optional(Charset::kUtf8) : std::nullopt);
    ASSERT_TRUE(layer->Init(1));
    SendPaced(*layer, "\xc9");
    EXPECT_EQ(ReadQuiet(fd[1], 100), utf8 ? "\xe2\x95\x94" : "\xc9");
    WriteAll(fd[1], "\xc3\xa9");
    EXPECT_EQ(Take(*layer, 100), utf8 ? "\x82" : "\xc3\xa9");
    layer->Deinit();
  }
  ::close(fd[0]);
  ::close(fd[1]);
  std::remove((dir + "/" + kLineSettingsFile).c_str());
  ::rmdir(dir.c_str());
}

// ---------------------------------------------------------------- telnet

std::string Subnegotiation(size_t payload, bool ended) {
  std::string s = B({255, 250, 39});  // NEW-ENVIRON, which the door never agreed to
  // Letters, Enter and an escaped 0xFF: any of them leaking would be keys.
  for (size_t i = 0; i < payload; ++i) s.push_back(i % 97 == 96 ? '\r' : static_cast<char>('a' + i % 26));
  s += B({255, 255});
  if (ended) s += B({255, 240});
  return s;
}

TEST(TelnetSubnegotiation, OneOf200000BytesIsDroppedWhole) {
  CallerLine line(Kind::kTelnet, Charset::kCp437);
  ASSERT_TRUE(line.Opened());
  std::string sb = Subnegotiation(200000, true);
  // More than the socket holds: the caller writes while the door reads.
  std::thread caller([&] { line.TypeRaw("<" + sb + ">"); });
  std::string keys = Take(line.door(), 500);
  caller.join();
  keys += Take(line.door(), 50);
  EXPECT_EQ(keys, "<>");
}

TEST(TelnetSubnegotiation, UnfinishedOneIsGivenUpAfterTwoSeconds) {
  testing::FakeClock clock;
  CallerLine line(Kind::kTelnet, Charset::kCp437, clock);
  ASSERT_TRUE(line.Opened());
  line.TypeRaw("<" + Subnegotiation(1000, false));
  EXPECT_EQ(Take(line.door(), 100), "<");
  // Still inside it by the protocol's rules, just short of the two seconds:
  // these are its bytes.
  clock.Advance(1999);
  line.TypeRaw("xyz");
  EXPECT_EQ(Take(line.door(), 100), "");
  clock.Advance(1);
  line.TypeRaw("ok\r");
  EXPECT_EQ(Take(line.door(), 100), "ok\r") << "the keys after it are lost";
}

TEST(TelnetSubnegotiation, UnfinishedOnePastFourKiBIsGivenUpAtThePause) {
  CallerLine line(Kind::kTelnet, Charset::kCp437);
  ASSERT_TRUE(line.Opened());
  auto start = SteadyClock::now();
  line.TypeRaw("<" + Subnegotiation(5000, false));
  EXPECT_EQ(Take(line.door(), 400), "<");
  line.TypeRaw("ok\r");
  EXPECT_EQ(Take(line.door(), 100), "ok\r");
  EXPECT_LT(std::chrono::duration_cast<Ms>(SteadyClock::now() - start).count(), 1500) << "before the two seconds";
}

}  // namespace
}  // namespace gravlok
