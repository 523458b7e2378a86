#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <libtelnet.h>

#include "platform/event_wait.h"
#include "platform/fd_line.h"
#include "platform/line_layer.h"
#include "support/door_process.h"
#include "support/stdio_swap.h"

namespace gravlok {
namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    ASSERT_GT(n, 0) << "write to the test's end of the line";
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// What the test's end of a line receives within ms of quiet.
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

// What the door takes from its line: up to `want` bytes, waiting on the
// line's descriptor at most ms in all.
std::string Take(SerialLink& link, size_t want, int ms = 1000) {
  std::string got;
  auto deadline = SteadyClock::now() + Ms(ms);
  while (got.size() < want && SteadyClock::now() < deadline) {
    while (got.size() < want && link.InputReady()) got.push_back(static_cast<char>(link.Receive()));
    if (got.size() >= want || !link.Carrier()) break;
    pollfd p{link.InputFd(), POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return got;
}

// True when pred holds within ms, looked at every 10 ms.
template <class Pred>
bool Within(int ms, Pred pred) {
  auto deadline = SteadyClock::now() + Ms(ms);
  while (!pred()) {
    if (SteadyClock::now() >= deadline) return false;
    ::poll(nullptr, 0, 10);
  }
  return true;
}

// What the terminal routines do before the game waits for a key or the
// clock: the layer's buffer goes to the system, waited for while it will
// not take it all.
void PushAll(SerialLink& link) {
  auto deadline = SteadyClock::now() + std::chrono::seconds(20);
  while (!link.PushOutput() && link.Carrier() && SteadyClock::now() < deadline) link.WaitOutput(100);
}

// Sends like the terminal routines do: one byte, then wait while busy,
// and the push before the game waits. Returns how many times the output
// was found busy.
long SendPaced(SerialLink& link, std::string_view bytes) {
  long busy = 0;
  auto deadline = SteadyClock::now() + std::chrono::seconds(20);
  for (char c : bytes) {
    link.Send(static_cast<uint8_t>(c));
    while (link.Carrier() && link.OutputBusy() && SteadyClock::now() < deadline) {
      ++busy;
      link.WaitOutput(100);
    }
  }
  PushAll(link);
  return busy;
}

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Every byte but those the caller's keys are made of (LF, ESC, DEL and the
// 8-bit introducers): these reach the game as they were typed.
std::string PlainKeyBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) {
    if (i != 10 && i != 27 && i != 127 && i != 0x8F && i != 0x9B) s.push_back(static_cast<char>(i));
  }
  return s;
}

// SIGPIPE at its default, so a write that raised it would end the test run.
struct DefaultSigpipe {
  DefaultSigpipe() { old = std::signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { std::signal(SIGPIPE, old); }
  void (*old)(int);
};

bool SigpipeBlocked() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGPIPE);
}

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void ClosePeer() {
    ::close(fd[1]);
    fd[1] = -1;
  }
  int door() const { return fd[0]; }
  int peer() const { return fd[1]; }
  int fd[2] = {-1, -1};
};

PortSettings TelnetPort(int fd, bool negotiate = false) {
  PortSettings p;
  p.way = LineWay::kTelnet;
  p.fd = fd;
  p.negotiate = negotiate;
  return p;
}

PortSettings RawSocketPort(int fd) {
  PortSettings p = TelnetPort(fd);
  p.telnetProtocol = false;
  return p;
}

PortSettings SerialPort(std::string device) {
  PortSettings p;
  p.way = LineWay::kSerial;
  p.device = std::move(device);
  return p;
}

// ---------------------------------------------------------------- stdio

using testing::StdioSwap;

TEST(StdioLineTest, PtyIsRawForTheVisitAndRestoredAfter) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON) << "a new pty starts cooked";
  int flagsBefore = fcntl(slave, F_GETFL);

  termios during{};
  int flagsDuring = 0, fdDuring = -1;
  std::string typed, shown;
  termios after{};
  int flagsAfter = 0;
  {
    StdioSwap swap(slave, slave);
    std::unique_ptr<SerialLink> link = OpenPortLine(PortSettings{});
    ASSERT_TRUE(link);
    tcgetattr(slave, &during);
    flagsDuring = fcntl(slave, F_GETFL);
    fdDuring = link->InputFd();
    // Cooked mode would hold the line until Enter, turn CR into LF and
    // LF into CR LF, and echo.
    WriteAll(master, "ab\r");
    typed = Take(*link, 3);
    link->Send('x');
    link->Send('\n');
    PushAll(*link);
    shown = ReadQuiet(master, 100);
    link->Deinit();
    tcgetattr(slave, &after);
    flagsAfter = fcntl(slave, F_GETFL);
  }
  EXPECT_EQ(fdDuring, 0);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(during.c_oflag & OPOST);
  EXPECT_TRUE(flagsDuring & O_NONBLOCK);
  EXPECT_EQ(typed, "ab\r");
  EXPECT_EQ(shown, "x\n");
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(flagsAfter, flagsBefore) << "the board's descriptor is left blocking as it was";
  ::close(master);
  ::close(slave);
}

TEST(StdioLineTest, PtyHangUpDropsCarrier) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  bool before = false, after = false;
  {
    StdioSwap swap(slave, slave);
    std::unique_ptr<SerialLink> link = OpenPortLine(PortSettings{});
    ASSERT_TRUE(link);
    before = link->Carrier();
    ::close(master);
    after = Within(1000, [&] { return !link->Carrier(); });
  }
  EXPECT_TRUE(before);
  EXPECT_TRUE(after) << "carrier still there after the pty hung up";
  ::close(slave);
}

struct Pipes {
  Pipes() {
    EXPECT_EQ(pipe(toDoor), 0);
    EXPECT_EQ(pipe(fromDoor), 0);
  }
  ~Pipes() {
    for (int f : {toDoor[0], toDoor[1], fromDoor[0], fromDoor[1]})
      if (f >= 0) ::close(f);
  }
  static void Close(int& f) {
    ::close(f);
    f = -1;
  }
  int toDoor[2], fromDoor[2];
};

TEST(StdioLineTest, PipesPassBytesUnchangedAndEndOfInputDropsCarrierOnceTaken) {
  Pipes p;
  std::string got, out;
  bool carrierWithInputLeft = false, carrierAtEnd = true;
  {
    StdioSwap swap(p.toDoor[0], p.fromDoor[1]);
    std::unique_ptr<SerialLink> link = OpenPortLine(PortSettings{});
    ASSERT_TRUE(link);
    for (char c : AllBytes()) link->Send(static_cast<uint8_t>(c));
    PushAll(*link);
    out = ReadQuiet(p.fromDoor[0], 100);
    WriteAll(p.toDoor[1], PlainKeyBytes());
    Pipes::Close(p.toDoor[1]);
    // The input has ended, but what came before the end is still the caller's.
    ASSERT_TRUE(Within(1000, [&] { return link->InputReady(); }));
    carrierWithInputLeft = link->Carrier();
    got = Take(*link, 1000);
    carrierAtEnd = link->Carrier();
  }
  EXPECT_EQ(out, AllBytes());
  EXPECT_EQ(got, PlainKeyBytes());
  EXPECT_TRUE(carrierWithInputLeft);
  EXPECT_FALSE(carrierAtEnd);
}

TEST(StdioLineTest, PurgeDropsWhatTheSystemHasNotTaken) {
  Pipes p;
  bool busyWhenFull = false, busyAfterPurge = true;
  size_t sent = 0;
  std::string out;
  {
    StdioSwap swap(p.toDoor[0], p.fromDoor[1]);
    std::unique_ptr<SerialLink> link = OpenPortLine(PortSettings{});
    ASSERT_TRUE(link);
    // Nobody reads: the pipe fills and the rest stays in the layer, which
    // is busy once it holds more than its buffer.
    while (!link->OutputBusy() && sent < 1000000) {
      link->Send('a');
      ++sent;
    }
    busyWhenFull = link->OutputBusy();
    for (int i = 0; i < 100; ++i) link->Send('b');
    link->PurgeOutput();
    busyAfterPurge = link->OutputBusy();
    out = ReadQuiet(p.fromDoor[0], 50);
    link->Send('c');
    PushAll(*link);
    out += ReadQuiet(p.fromDoor[0], 50);
  }
  EXPECT_TRUE(busyWhenFull);
  EXPECT_FALSE(busyAfterPurge);
  // The pipe kept what it took; the buffer's worth and one byte left in the
  // layer, and the b's, are gone.
  ASSERT_GT(sent, FdLine::kOutputBuffer + 1);
  EXPECT_EQ(out, std::string(sent - FdLine::kOutputBuffer - 1, 'a') + "c");
}

TEST(StdioLineTest, WriteToAClosedPipeIsALostCarrierNotADeath) {
  DefaultSigpipe sigpipe;
  bool wasBlocked = SigpipeBlocked();
  Pipes p;
  bool carrier = true, blockedAfter = true;
  sigset_t pendingAtOnce, pending;
  {
    StdioSwap swap(p.toDoor[0], p.fromDoor[1]);
    std::unique_ptr<SerialLink> link = OpenPortLine(PortSettings{});
    ASSERT_TRUE(link);
    Pipes::Close(p.fromDoor[0]);
    link->Send('x');
    link->PushOutput();
    carrier = link->Carrier();
    sigpending(&pendingAtOnce);
    link->Deinit();
    blockedAfter = SigpipeBlocked();
    sigpending(&pending);
  }
  EXPECT_FALSE(carrier);
  EXPECT_EQ(blockedAfter, wasBlocked) << "the signal mask is left as found";
  // A raised SIGPIPE left pending would land as soon as anything unblocks it.
  EXPECT_FALSE(sigismember(&pendingAtOnce, SIGPIPE));
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(StdioLineTest, OutputToAnotherPtyIsRawToo) {
  Pipes p;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{}, after{};
  tcgetattr(slave, &before);
  std::string shown;
  {
    StdioSwap swap(p.toDoor[0], slave);
    std::unique_ptr<SerialLink> link = OpenPortLine(PortSettings{});
    ASSERT_TRUE(link);
    link->Send('\n');
    PushAll(*link);
    shown = ReadQuiet(master, 100);
    link->Deinit();
  }
  tcgetattr(slave, &after);
  EXPECT_EQ(shown, "\n") << "the output pty still turns LF into CR LF";
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ::close(master);
  ::close(slave);
}

// ---------------------------------------------------------------- telnet

// The client's end of a telnet connection, decoded with libtelnet: it agrees
// to what a telnet client agrees to when a server offers character mode.
class TelnetPeer {
 public:
  explicit TelnetPeer(int fd) : fd_(fd) { t_ = telnet_init(kOptions, &OnEvent, 0, this); }
  ~TelnetPeer() { telnet_free(t_); }
  TelnetPeer(const TelnetPeer&) = delete;
  TelnetPeer& operator=(const TelnetPeer&) = delete;

  // Bytes as they go on the wire, protocol and all.
  void SendRaw(std::string_view s) { WriteAll(fd_, s); }
  // Reads until ms pass without anything, or until `want` data bytes came.
  void Pump(int ms, size_t want = SIZE_MAX) {
    pollfd p{fd_, POLLIN, 0};
    char buf[4096];
    while (text.size() < want && ::poll(&p, 1, ms) > 0) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      wire.append(buf, static_cast<size_t>(n));
      telnet_recv(t_, buf, static_cast<size_t>(n));
    }
  }

  std::string text;  // data the door sent, decoded
  std::string wire;  // everything the door sent
  std::vector<std::pair<int, int>> heard;  // (WILL/WONT/DO/DONT, option)

 private:
  static constexpr telnet_telopt_t kOptions[] = {
      {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
      {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
      {-1, 0, 0},
  };
  static void OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
    auto* peer = static_cast<TelnetPeer*>(self);
    switch (ev->type) {
      case TELNET_EV_DATA:
        peer->text.append(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_SEND:
        WriteAll(peer->fd_, std::string_view(ev->data.buffer, ev->data.size));
        break;
      case TELNET_EV_WILL:
        peer->heard.emplace_back(TELNET_WILL, ev->neg.telopt);
        break;
      case TELNET_EV_WONT:
        peer->heard.emplace_back(TELNET_WONT, ev->neg.telopt);
        break;
      case TELNET_EV_DO:
        peer->heard.emplace_back(TELNET_DO, ev->neg.telopt);
        break;
      case TELNET_EV_DONT:
        peer->heard.emplace_back(TELNET_DONT, ev->neg.telopt);
        break;
      default:
        break;
    }
  }
  int fd_;
  telnet_t* t_;
};

std::string Iac(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(TelnetLineTest, FirstToTalkAsksForCharacterModeAndSettlesQuietly) {
  SocketPair s;
  std::unique_ptr<SerialLink> link = OpenPortLine(TelnetPort(s.door(), true));
  ASSERT_TRUE(link);
  TelnetPeer peer(s.peer());
  peer.Pump(100);
  using P = std::pair<int, int>;
  EXPECT_EQ(peer.heard, (std::vector<P>{{TELNET_WILL, TELNET_TELOPT_ECHO},
                                         {TELNET_WILL, TELNET_TELOPT_SGA},
                                         {TELNET_DO, TELNET_TELOPT_SGA}}));
  // The client's agreement is taken in and answered with nothing more.
  EXPECT_EQ(Take(*link, 1, 200), "");
  std::string before = peer.wire;
  peer.Pump(100);
  EXPECT_EQ(peer.wire, before);
  EXPECT_TRUE(link->Carrier());
}

TEST(TelnetLineTest, DoorThatDoesNotTalkFirstSendsNothing) {
  SocketPair s;
  std::unique_ptr<SerialLink> link = OpenPortLine(TelnetPort(s.door(), false));
  ASSERT_TRUE(link);
  EXPECT_EQ(ReadQuiet(s.peer(), 100), "");
}

TEST(TelnetLineTest, CommandsNeverReachTheGameAndEnterIsOneCr) {
  SocketPair s;
  std::unique_ptr<SerialLink> link = OpenPortLine(TelnetPort(s.door()));
  ASSERT_TRUE(link);
  TelnetPeer peer(s.peer());
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // separate writes, as separate packets
    std::string delivered;
  };
  const Case cases[] = {
      {"negotiation between letters",
       {"a" + Iac({255, 251, 31}) + "b" + Iac({255, 253, 24}) + "c"}, "abc"},
      {"subnegotiation", {"d" + Iac({255, 250, 31, 0, 80, 0, 24, 255, 240}) + "e"}, "de"},
      {"commands", {"f" + Iac({255, 246}) + Iac({255, 244}) + Iac({255, 241}) + "g"}, "fg"},
      {"escaped 0xFF", {Iac({255, 255})}, "\xff"},
      {"CR LF", {"h\r\n"}, "h\r"},
      {"CR NUL", {std::string("i\r\0", 3)}, "i\r"},
      {"CR LF cut between packets", {"j\r", "\n"}, "j\r"},
      {"CR then a letter", {"\rk"}, "\rk"},
      {"two Enters", {"\r\n\r\n"}, "\r\r"},
      {"bare LF", {"l\n"}, "l\r"},
      {"command cut between packets", {"m" + Iac({255}), Iac({251, 1}) + "n"}, "mn"},
  };
  for (const Case& c : cases) {
    for (const std::string& w : c.writes) {
      peer.SendRaw(w);
      ::poll(nullptr, 0, 5);
    }
    EXPECT_EQ(Take(*link, c.delivered.size() + 1, 50), c.delivered) << c.name;
  }
  // Every option the client offered or asked for was refused.
  peer.Pump(50);
  for (std::string refusal : {Iac({255, 254, 31}), Iac({255, 252, 24}), Iac({255, 254, 1})}) {
    EXPECT_NE(peer.wire.find(refusal), std::string::npos) << "no refusal for option " << int(uint8_t(refusal[2]));
  }
  EXPECT_EQ(peer.text, "");
}

TEST(TelnetLineTest, OutputHasEveryByteWith0xFFEscaped) {
  SocketPair s;
  std::unique_ptr<SerialLink> link = OpenPortLine(TelnetPort(s.door()));
  ASSERT_TRUE(link);
  TelnetPeer peer(s.peer());
  SendPaced(*link, AllBytes());
  peer.Pump(100);
  EXPECT_EQ(peer.text, AllBytes());
  EXPECT_EQ(peer.wire, AllBytes() + "\xff") << "0xFF goes out as IAC IAC";
}

TEST(TelnetLineTest, ClosedConnectionDropsCarrier) {
  testing::LoopbackConnection t;
  std::unique_ptr<SerialLink> link = OpenPortLine(TelnetPort(t.door.get()));
  ASSERT_TRUE(link);
  WriteAll(t.caller.get(), "q\r\n");
  EXPECT_EQ(Take(*link, 2), "q\r");
  EXPECT_TRUE(link->Carrier());
  t.caller.Close();
  EXPECT_TRUE(Within(1000, [&] { return !link->Carrier(); }));
}

TEST(TelnetLineTest, WritingToAPeerThatIsGoneRaisesNoSigpipe) {
  DefaultSigpipe sigpipe;
  for (bool telnet : {true, false}) {
    SocketPair s;
    std::unique_ptr<SerialLink> link = OpenPortLine(telnet ? TelnetPort(s.door()) : RawSocketPort(s.door()));
    ASSERT_TRUE(link);
    s.ClosePeer();
    // Nothing was read, so only the failed write can tell.
    link->Send('x');
    link->PushOutput();
    EXPECT_FALSE(link->Carrier()) << (telnet ? "telnet" : "raw");
    link->Send('y');
    EXPECT_FALSE(link->OutputBusy());
  }
}

TEST(TelnetLineTest, LongBurstFlowsWithTheReaderAndLosesNothing) {
  testing::LoopbackConnection t;
  // Buffers well below the burst, so that the reader, not the system,
  // sets the pace.
  int size = 16 * 1024;
  setsockopt(t.door.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(t.caller.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  std::unique_ptr<SerialLink> link = OpenPortLine(TelnetPort(t.door.get()));
  ASSERT_TRUE(link);

  std::string burst(200 * 1024, '\0');
  std::mt19937 gen(7);
  for (char& c : burst) c = static_cast<char>(gen() % 8 == 0 ? 0xff : gen() & 0xff);

  std::atomic<bool> doorWaited{false};
  std::string received;
  std::thread reader([&] {
    TelnetPeer peer(t.caller.get());
    // Reads only once the door had to wait: it must hold back, not drop.
    Within(5000, [&] { return doorWaited.load(); });
    peer.Pump(2000, burst.size());
    received = peer.text;
  });
  long busy = 0;
  auto deadline = SteadyClock::now() + std::chrono::seconds(20);
  for (char c : burst) {
    link->Send(static_cast<uint8_t>(c));
    while (link->Carrier() && link->OutputBusy() && SteadyClock::now() < deadline) {
      ++busy;
      doorWaited = true;
      link->WaitOutput(100);
    }
  }
  PushAll(*link);
  reader.join();
  EXPECT_GT(busy, 0) << "the output never had to wait for the reader";
  ASSERT_EQ(received.size(), burst.size());
  EXPECT_TRUE(received == burst) << "bytes changed on the way";
}

TEST(RawSocketLineTest, BytesPassAsTheyAre) {
  SocketPair s;
  std::unique_ptr<SerialLink> link = OpenPortLine(RawSocketPort(s.door()));
  ASSERT_TRUE(link);
  // Telnet commands are no commands here; Enter is one CR on every line.
  std::string in = PlainKeyBytes() + Iac({255, 251, 1}) + "\r\n" + std::string("\r\0", 2);
  WriteAll(s.peer(), in);
  std::string keys = PlainKeyBytes() + Iac({255, 251, 1}) + "\r\r";
  EXPECT_EQ(Take(*link, in.size()), keys);
  SendPaced(*link, AllBytes());
  EXPECT_EQ(ReadQuiet(s.peer(), 100), AllBytes());
}

// ---------------------------------------------------------------- serial

// The far end of a pty pair stands for the modem; the near end is opened
// by path like /dev/ttyS0.
struct PtyModem {
  PtyModem() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    device = ptsname(master);
    // Our own handle on the device, to look at its modes.
    slave = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
  }
  ~PtyModem() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  void HangUp() {
    ::close(master);
    master = -1;
  }
  int master = -1, slave = -1;
  std::string device;
};

TEST(SerialLineTest, RawAtTheSpeedFoundAndPutBackAfter) {
  PtyModem m;
  termios set{};
  ASSERT_EQ(tcgetattr(m.slave, &set), 0);
  cfsetispeed(&set, B2400);
  cfsetospeed(&set, B2400);
  set.c_cflag |= CSTOPB;
  set.c_iflag |= IXON;
  ASSERT_EQ(tcsetattr(m.slave, TCSANOW, &set), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(m.slave, &before), 0);

  std::unique_ptr<SerialLink> link = OpenPortLine(SerialPort(m.device));
  ASSERT_TRUE(link);
  termios during{};
  ASSERT_EQ(tcgetattr(m.slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(during.c_iflag & (ICRNL | ISTRIP));
  EXPECT_FALSE(during.c_oflag & OPOST);
  EXPECT_EQ(cfgetospeed(&during), B2400);
  EXPECT_EQ(cfgetispeed(&during), B2400);
  EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CSTOPB), before.c_cflag & (CSIZE | PARENB | CSTOPB));
  EXPECT_EQ(during.c_iflag & (IXON | IXOFF), before.c_iflag & (IXON | IXOFF)) << "flow control as found";

  EXPECT_TRUE(link->Carrier()) << "a pty has no DCD: carrier while open";
  WriteAll(m.master, "go\r" + Iac({255, 0}));
  EXPECT_EQ(Take(*link, 5), "go\r" + Iac({255, 0}));
  SendPaced(*link, "ok\r\n\xff");
  EXPECT_EQ(ReadQuiet(m.master, 100), "ok\r\n\xff");

  link->Deinit();
  EXPECT_FALSE(link->Carrier());
  termios after{};
  ASSERT_EQ(tcgetattr(m.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST(SerialLineTest, HangUpDropsCarrier) {
  PtyModem m;
  std::unique_ptr<SerialLink> link = OpenPortLine(SerialPort(m.device));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->Carrier());
  m.HangUp();
  EXPECT_TRUE(Within(1000, [&] { return !link->Carrier(); }));
}

// ---------------------------------------------------------------- opening

TEST(LineOpenTest, RefusesAnythingButTheNamedLine) {
  char pattern[] = "/tmp/gravlok-line-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string regular = dir + "/plain";
  std::ofstream(regular) << "x";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
  int datagram[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, datagram), 0);
  int closed = ::dup(pipeFds[0]);
  ::close(closed);

  // Each says why, for the sysop.
  struct Case {
    const char* name;
    PortSettings port;
    std::string why;
  };
  const Case cases[] = {
      {"descriptor not open", TelnetPort(closed), "descriptor " + std::to_string(closed) + " is not open"},
      {"pipe as a socket", TelnetPort(pipeFds[0]), "descriptor " + std::to_string(pipeFds[0]) + " is not a socket"},
      {"socket not connected", TelnetPort(unconnected),
       "descriptor " + std::to_string(unconnected) + " is not connected"},
      {"connected datagram socket", TelnetPort(datagram[0]),
       "descriptor " + std::to_string(datagram[0]) + " is not a stream socket"},
      {"raw way, not connected", RawSocketPort(unconnected),
       "descriptor " + std::to_string(unconnected) + " is not connected"},
      {"no such device", SerialPort("/dev/gravlok-no-such-tty"), "/dev/gravlok-no-such-tty: No such file or directory"},
      {"regular file", SerialPort(regular), regular + " is not a serial line"},
      {"directory", SerialPort(dir), dir + " is not a serial line"},
      {"character device that is no tty", SerialPort("/dev/null"), "/dev/null is not a serial line"},
      {"the controlling terminal", SerialPort("/dev/tty"), "/dev/tty is not a serial line"},
      {"pty multiplexer", SerialPort("/dev/ptmx"), "/dev/ptmx is not a serial line"},
      {"relative path", SerialPort("dev/ttyS0"), "'dev/ttyS0' is not an absolute path"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(OpenPortLine(c.port, &why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
  std::ifstream check(regular);
  std::string content;
  check >> content;
  EXPECT_EQ(content, "x") << "the file was not touched";

  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(unconnected);
  ::close(datagram[0]);
  ::close(datagram[1]);
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- the layer

class LineLayerTest : public ::testing::Test {
 protected:
  LineLayerTest() {
    char pattern[] = "/tmp/gravlok-line-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~LineLayerTest() override { std::filesystem::remove_all(dir); }
  void Settings(const std::string& text) { std::ofstream(dir + "/" + kLineSettingsFile) << text; }
  std::string dir;
};

TEST_F(LineLayerTest, InitOpensTheWayConfiguredForThePort) {
  SocketPair s;
  Settings("port1 = telnet fd " + std::to_string(s.door()) + "\nport1.telnet = off\n");
  std::unique_ptr<SerialLink> layer = OpenLineLayer(dir);
  EXPECT_FALSE(layer->Carrier()) << "no line before Init";
  ASSERT_TRUE(layer->Init(1));
  EXPECT_EQ(layer->InputFd(), s.door());
  EXPECT_TRUE(layer->Carrier());
  layer->Send('z');
  PushAll(*layer);
  EXPECT_EQ(ReadQuiet(s.peer(), 100), "z");
  WriteAll(s.peer(), "k");
  EXPECT_EQ(Take(*layer, 1), "k");
  layer->Deinit();
  EXPECT_FALSE(layer->Carrier());
  EXPECT_EQ(layer->InputFd(), -1);
  EXPECT_NE(fcntl(s.door(), F_GETFD), -1) << "an inherited socket stays open for the board";
}

TEST_F(LineLayerTest, WithoutTheFileBothPortsAreStdio) {
  Pipes p;
  bool port0 = false, port1 = false;
  int fd0 = -2;
  {
    StdioSwap swap(p.toDoor[0], p.fromDoor[1]);
    std::unique_ptr<SerialLink> layer = OpenLineLayer(dir);
    port0 = layer->Init(0);
    fd0 = layer->InputFd();
    layer->Deinit();
    port1 = layer->Init(1);
    layer->Deinit();
  }
  EXPECT_TRUE(port0);
  EXPECT_TRUE(port1);
  EXPECT_EQ(fd0, 0);
}

TEST_F(LineLayerTest, DriverDoesNotAnswer) {
  SocketPair s;
  struct Case {
    const char* name;
    std::string settings;
    int port;
  };
  const Case cases[] = {
      {"malformed file", "port0 = telnet fd three\n", 0},
      {"port that cannot be opened", "port0 = serial /dev/gravlok-no-such-tty\n", 0},
      {"a good port does not save a bad file", "port1 = telnet fd " + std::to_string(s.door()) + "\nnonsense\n", 1},
      {"port number out of range", "", 2},
      {"negative port number", "", -1},
  };
  for (const Case& c : cases) {
    Settings(c.settings);
    std::unique_ptr<SerialLink> layer = OpenLineLayer(dir);
    EXPECT_FALSE(layer->Init(c.port)) << c.name;
    EXPECT_FALSE(layer->Carrier()) << c.name;
  }
}

TEST(LineStopTest, HangUpSignalIsALostCarrier) {
  SocketPair s;
  PollEventWait events;
  std::unique_ptr<SerialLink> link = OpenPortLine(RawSocketPort(s.door()));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->Carrier());
  ::raise(SIGHUP);
  EXPECT_FALSE(link->Carrier());
}

}  // namespace
}  // namespace gravlok
