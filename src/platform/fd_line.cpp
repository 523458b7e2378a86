#include "platform/fd_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/cp437.h"
#include "platform/stop_signal.h"

namespace gravlok {

namespace {

using SteadyClock = std::chrono::steady_clock;

void TakeBackSigpipe() {
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  timespec now{0, 0};
  while (sigtimedwait(&pipeSet, nullptr, &now) == SIGPIPE) {
  }
}

bool IsSocket(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Puts one descriptor back as it was found, and closes it when it is ours.
void PutBack(LineFd& f) {
  if (f.fd < 0) return;
  if (f.savedNoDelay != -1) ::setsockopt(f.fd, IPPROTO_TCP, TCP_NODELAY, &f.savedNoDelay, sizeof f.savedNoDelay);
  if (f.termiosSaved) ::tcsetattr(f.fd, TCSANOW, &f.savedTermios);
  if (f.savedFlags != -1) ::fcntl(f.fd, F_SETFL, f.savedFlags);
  if (f.own) ::close(f.fd);
  f = LineFd{};
}

// Sets raw mode on a tty descriptor, remembering how it was.
bool SetRaw(LineFd& f, bool keepLineFormat) {
  termios t{};
  if (::tcgetattr(f.fd, &t) != 0) return false;
  f.savedTermios = t;
  f.termiosSaved = true;
  MakeRaw(t, keepLineFormat);
  return ::tcsetattr(f.fd, TCSANOW, &t) == 0;
}

// Makes reads and writes on a descriptor return at once. A socket keeps its
// flags, which it shares with whoever handed it over: every call on it says
// MSG_DONTWAIT instead.
bool SetNonBlocking(LineFd& f, int flags) {
  if (f.socket || (flags & O_NONBLOCK)) return true;
  if (::fcntl(f.fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  f.savedFlags = flags;
  return true;
}

// Only the ends of a line qualify: a tty device of the kernel's tty class
// or a pseudo-terminal, never the controlling terminal, the console or the
// pseudo-terminal multiplexer, and never a device of another kind (opening
// some of those does something by itself).
bool IsLineDevice(dev_t dev) {
  unsigned maj = major(dev), min = minor(dev);
  if (maj == 5) return false;                 // /dev/tty, /dev/console, /dev/ptmx
  if (maj >= 136 && maj <= 143) return true;  // pseudo-terminal slaves
  char path[64];
  std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/subsystem", maj, min);
  char target[256];
  ssize_t n = ::readlink(path, target, sizeof target - 1);
  if (n > 0) {
    std::string_view t(target, static_cast<size_t>(n));
    return t.size() >= 4 && t.substr(t.size() - 4) == "/tty";
  }
  if (::access("/sys/dev/char", F_OK) == 0) return false;
  // No sysfs to ask: the serial majors that are fixed.
  return maj == 4 || maj == 166 || maj == 188 || maj == 204;
}

// The way the board already translated: bytes as they are over a socket.
class PlainLine : public FdLine {
 public:
  PlainLine(LineFd in, LineFd out) : FdLine(in, out) {}
};

// A tty device: carrier is the modem's DCD, where the device has modem
// lines; a pseudo-terminal has none, and its carrier lasts while it is open
// and not hung up.
class SerialLine : public FdLine {
 public:
  explicit SerialLine(LineFd f) : FdLine(f, f) {}
  ~SerialLine() override { DrainAndRelease(); }

 protected:
  void LookAtDevice() override {
    if (!modemLines_ || Broken()) return;
    int bits = 0;
    if (::ioctl(DeviceFd(), TIOCMGET, &bits) == 0) {
      SetDeviceCarrier((bits & TIOCM_CAR) != 0);
    } else if (errno == ENOTTY || errno == EINVAL) {
      modemLines_ = false;
    } else {
      Break();
    }
  }

 private:
  bool modemLines_ = true;
};

// The reason given for a line that did not open, when one is asked for.
std::nullptr_t NoLine(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return nullptr;
}

}  // namespace

std::unique_ptr<FdLine> OpenStdio(std::string* why) {
  LineFd in{}, out{};
  in.fd = 0;
  out.fd = 1;
  int inFlags = ::fcntl(0, F_GETFL);
  if (inFlags < 0) return NoLine(why, "standard input is not open");
  int outFlags = ::fcntl(1, F_GETFL);
  if (outFlags < 0) return NoLine(why, "standard output is not open");
  in.socket = IsSocket(0);
  out.socket = IsSocket(1);
  struct stat inSt {}, outSt {};
  ::fstat(0, &inSt);
  ::fstat(1, &outSt);
  // Both flags are read before either is changed: the two descriptors may
  // share one open file, and what is restored must be what was found.
  bool ok = true;
  if (::isatty(0)) ok = SetRaw(in, false);
  if (ok && ::isatty(1) && !(S_ISCHR(inSt.st_mode) && inSt.st_rdev == outSt.st_rdev)) ok = SetRaw(out, false);
  ok = ok && SetNonBlocking(in, inFlags) && SetNonBlocking(out, outFlags);
  if (ok && out.socket) SendAtOnce(out);
  if (!ok) {
    int err = errno;
    PutBack(out);
    PutBack(in);
    return NoLine(why, std::string("standard input and output cannot be set up as a line: ") + std::strerror(err));
  }
  return std::make_unique<PlainLine>(in, out);
}

std::unique_ptr<FdLine> OpenSocket(int fd, std::string* why) {
  std::string problem = SocketProblem(fd);
  if (!problem.empty()) return NoLine(why, problem);
  LineFd f{};
  f.fd = fd;
  f.socket = true;
  SendAtOnce(f);
  return std::make_unique<PlainLine>(f, f);
}

std::unique_ptr<FdLine> OpenSerial(const std::string& device, std::string* why) {
  if (device.empty() || device.front() != '/') return NoLine(why, "'" + device + "' is not an absolute path");
  struct stat before;
  if (::stat(device.c_str(), &before) != 0) return NoLine(why, device + ": " + std::strerror(errno));
  if (!S_ISCHR(before.st_mode) || !IsLineDevice(before.st_rdev)) return NoLine(why, device + " is not a serial line");
  LineFd f{};
  f.fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (f.fd < 0) return NoLine(why, "cannot open " + device + ": " + std::strerror(errno));
  f.own = true;
  struct stat after;
  // The name must still lead to the device that was checked.
  bool ok = ::fstat(f.fd, &after) == 0 && S_ISCHR(after.st_mode) && after.st_rdev == before.st_rdev &&
            ::isatty(f.fd) && SetRaw(f, true);
  if (!ok) {
    int err = errno;
    PutBack(f);
    return NoLine(why, device + " cannot be set up as a line: " + std::strerror(err));
  }
  return std::make_unique<SerialLine>(f);
}

void SendAtOnce(LineFd& f) {
  int found = 0;
  socklen_t len = sizeof found;
  // Not a TCP socket (a Unix one): nothing to set.
  if (::getsockopt(f.fd, IPPROTO_TCP, TCP_NODELAY, &found, &len) != 0 || found) return;
  int on = 1;
  if (::setsockopt(f.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) f.savedNoDelay = found;
}

void MakeRaw(termios& t, bool keepLineFormat) {
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IMAXBEL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CREAD;
  if (!keepLineFormat) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
  }
  // With the descriptor non-blocking, an empty read is EAGAIN and a read
  // of nothing means the line hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

std::string SocketProblem(int fd) {
  const std::string name = "descriptor " + std::to_string(fd);
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) return name + " is not open";
  if (!IsSocket(fd)) return name + " is not a socket";
  int type = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return name + " is not a stream socket";
  sockaddr_storage peer{};
  socklen_t peerLen = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return name + " is not connected";
  return "";
}

bool ConnectedStreamSocket(int fd) { return SocketProblem(fd).empty(); }

bool LineHolds(const SerialLink& link, int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  for (int lineFd : {link.InputFd(), link.OutputFd()}) {
    struct stat line;
    if (lineFd < 0 || ::fstat(lineFd, &line) != 0) continue;
    if (st.st_dev == line.st_dev && st.st_ino == line.st_ino) return true;
    // A terminal reached under another name (/dev/tty and its pts device).
    if (S_ISCHR(st.st_mode) && S_ISCHR(line.st_mode) && st.st_rdev == line.st_rdev) return true;
  }
  return false;
}

namespace {

// One address's connect, waited for with poll until deadline; 0 when
// connected, else the errno that says why not.
int ConnectOne(int fd, const sockaddr_storage& a, SteadyClock::time_point deadline, Clock& clock) {
  socklen_t len = a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), len) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.Monotonic()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno == EINTR) {
      if (StopSignalArrived()) return EINTR;
      continue;
    }
    if (ready < 0) return errno;
    if (ready == 0) continue;
    int err = 0;
    socklen_t errLen = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) return errno;
    return err;
  }
}

// The addresses host stands for. Names are not looked up: the door is
// linked statically, and a lookup would need the resolver modules of its
// own C library's version at run time; the board it connects to is on this
// machine anyway.
std::vector<sockaddr_storage> HostAddresses(const std::string& host) {
  std::vector<sockaddr_storage> out;
  auto v6 = [&](const std::string& text, uint32_t scope) {
    sockaddr_storage ss{};
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_scope_id = scope;
    if (::inet_pton(AF_INET6, text.c_str(), &a->sin6_addr) == 1) out.push_back(ss);
  };
  auto v4 = [&](const std::string& text) {
    sockaddr_storage ss{};
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    if (::inet_pton(AF_INET, text.c_str(), &a->sin_addr) == 1) out.push_back(ss);
  };
  std::string lower = host;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost") {
    v6("::1", 0);
    v4("127.0.0.1");
    return out;
  }
  // A link-local address names its interface after "%".
  size_t percent = host.find('%');
  if (percent == std::string::npos) {
    v6(host, 0);
  } else if (unsigned scope = ::if_nametoindex(host.c_str() + percent + 1); scope != 0) {
    v6(host.substr(0, percent), scope);
  }
  v4(host);
  return out;
}

}  // namespace

int ConnectTcp(const std::string& host, const std::string& port, int timeoutMs, std::string* why,
               Clock& clock) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return -1;
  };
  std::vector<sockaddr_storage> addresses = HostAddresses(host);
  if (addresses.empty()) return fail("not an IP address or localhost (the door looks up no other names)");
  char* end = nullptr;
  unsigned long number = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || number == 0 || number > 65535) return fail("no such port");
  for (sockaddr_storage& ss : addresses) {
    uint16_t net = htons(static_cast<uint16_t>(number));
    if (ss.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = net;
    } else {
      reinterpret_cast<sockaddr_in*>(&ss)->sin_port = net;
    }
  }
  const SteadyClock::time_point deadline = clock.Monotonic() + std::chrono::milliseconds(timeoutMs);
  int err = ECONNREFUSED;
  int fd = -1;
  for (const sockaddr_storage& a : addresses) {
    // A family the system lacks fails here, and the next address is tried.
    fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      err = errno;
      continue;
    }
    err = ConnectOne(fd, a, deadline, clock);
    if (err == 0) break;
    ::close(fd);
    fd = -1;
    if (err == ETIMEDOUT || err == EINTR) break;
  }
  if (fd < 0) return fail(err == EINTR ? "stopped by a signal" : std::strerror(err));
  // Blocking again, as a socket a board hands over is: the line reads and
  // writes it with MSG_DONTWAIT and leaves its flags as they are.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    err = errno;
    ::close(fd);
    return fail(std::strerror(err));
  }
  return fd;
}

// ---------------------------------------------------------------- FdLine

FdLine::FdLine(LineFd in, LineFd out) : in_(in), out_(out), sameFd_(in.fd == out.fd) {
  outIsTty_ = ::isatty(out_.fd) != 0;
  if (!out_.socket) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipeSet, &old) == 0) holdsSigpipe_ = !sigismember(&old, SIGPIPE);
  }
}

FdLine::~FdLine() { DrainAndRelease(); }

void FdLine::Release() {
  if (released_) return;
  released_ = true;
  if (sameFd_) {
    // One descriptor: the output side holds nothing of its own to restore.
    PutBack(in_);
    out_ = LineFd{};
  } else {
    PutBack(out_);
    PutBack(in_);
  }
  DropHeld();
  if (holdsSigpipe_) {
    TakeBackSigpipe();
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeSet, nullptr);
    holdsSigpipe_ = false;
  }
}

void FdLine::Deinit() { DrainAndRelease(); }

void FdLine::DrainAndRelease() {
  if (released_) return;
  // The last line the game sent should reach a caller who is still there.
  full_ = false;
  Flush();
  auto deadline = clock_->Monotonic() + std::chrono::milliseconds(kDrainMs);
  while (Held() > 0 && Carrier()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_->Monotonic()).count();
    if (left <= 0) break;
    WaitOutput(static_cast<int>(std::min<long long>(left, 100)));
  }
  Release();
}

void FdLine::Break() {
  broken_ = true;
  DropHeld();
}

bool FdLine::Carrier() {
  if (released_ || broken_) return false;
  if (!StopSignalArrived()) {
    if (++quietAsks_ > 4) LookWhenDue();
    if (StillThere()) return true;
  }
  // The caller is gone. What the game wrote while he was there goes where
  // the system still takes it, as it would have had it gone out at once;
  // the purge drops the rest.
  if (!lossPushed_) {
    lossPushed_ = true;
    full_ = false;
    Flush();
  }
  return false;
}

void FdLine::LookWhenDue() {
  if (clock_->Monotonic() >= nextLook_) Look();
}

void FdLine::Look() {
  nextLook_ = clock_->Monotonic() + kCarrierLook;
  Flush();
  ReadAhead();
  LookAtDevice();
}

void FdLine::ReadAhead() {
  if (released_ || broken_ || ended_) return;
  size_t queued = output_.size();
  uint8_t buf[4096];
  for (int reads = 0; reads < 16 && Buffered() < kInputLimit; ++reads) {
    ssize_t got = in_.socket ? ::recv(in_.fd, buf, sizeof buf, MSG_DONTWAIT) : ::read(in_.fd, buf, sizeof buf);
    if (got > 0) {
      readAt_ = clock_->Monotonic();
      Decode(buf, static_cast<size_t>(got));
      if (broken_) return;
      if (static_cast<size_t>(got) < sizeof buf) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of input, a hang-up (EIO) or a reset connection: a key begun
    // will not be finished.
    ended_ = true;
    keys_.Expire(input_);
    break;
  }
  // Decoding may have queued answers for the line (telnet negotiation).
  if (output_.size() > queued) Flush();
}

void FdLine::EncodeHeld() {
  if (gameSize_ == gameAt_ || broken_) return;
  // Marked encoded first; nothing writes the buffer while it is encoded.
  const char* from = game_.data() + gameAt_;
  const size_t n = gameSize_ - gameAt_;
  gameAt_ = gameSize_ = 0;
  if (charset_ == Charset::kUtf8) {
    std::string utf8;
    utf8.reserve(n + n / 2);
    for (size_t i = 0; i < n; ++i) {
      char ch = from[i];
      uint8_t c = static_cast<uint8_t>(ch);
      if (c >= 0x80) {
        AppendCp437Utf8(utf8, c);
      } else {
        utf8.push_back(ch);
      }
    }
    Encode(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
  } else {
    Encode(reinterpret_cast<const uint8_t*>(from), n);
  }
}

void FdLine::CompactGame() {
  if (gameAt_ == 0) return;
  std::memmove(game_.data(), game_.data() + gameAt_, gameSize_ - gameAt_);
  gameSize_ -= gameAt_;
  gameAt_ = 0;
}

// Writes from p as much as the system takes now; how much, or -1 when the
// line broke. A write that takes less than it was given, or nothing, found
// the system's buffer full: the line is full until a poll says otherwise,
// and another write before then would only be told so again.
ssize_t FdLine::WriteSome(const char* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = out_.socket ? ::send(out_.fd, p + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(out_.fd, p + done, n - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      if (done < n) {
        full_ = true;
        break;
      }
      continue;
    }
    if (put == 0) {
      full_ = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      full_ = true;
      break;
    }
    if (errno == EPIPE && !out_.socket) TakeBackSigpipe();
    // EPIPE, EIO, ECONNRESET: nobody is there to take it.
    Break();
    return -1;
  }
  return static_cast<ssize_t>(done);
}

void FdLine::Flush() {
  if (released_ || broken_) return;
  // A full line takes nothing until a poll finds room (WaitOutput): each
  // write in vain would also take the pipe's lock from the caller's read.
  if (full_) {
    LookWhenDue();
    return;
  }
  if (gameSize_ > gameAt_ && outputAt_ == output_.size() && charset_ == Charset::kCp437 &&
      PassesAsIs(reinterpret_cast<const uint8_t*>(game_.data() + gameAt_), gameSize_ - gameAt_)) {
    // Nothing encoded is waiting and these bytes need no encoding: they go
    // from the buffer itself, and what the system leaves stays there.
    ssize_t put = WriteSome(game_.data() + gameAt_, gameSize_ - gameAt_);
    if (put < 0) return;
    gameAt_ += static_cast<size_t>(put);
    if (gameAt_ == gameSize_) gameAt_ = gameSize_ = 0;
  } else {
    EncodeHeld();
    ssize_t put = WriteSome(output_.data() + outputAt_, output_.size() - outputAt_);
    if (put < 0) return;
    outputAt_ += static_cast<size_t>(put);
  }
  if (outputAt_ == output_.size()) {
    output_.clear();
    outputAt_ = 0;
  } else if (outputAt_ > kOutputBuffer) {
    output_.erase(0, outputAt_);
    outputAt_ = 0;
  }
  // A long output on a fast line writes and never waits: the looks at the
  // line come from here then.
  LookWhenDue();
}

bool FdLine::PushOutput() {
  if (released_ || broken_) return true;
  if (Held() > 0) Flush();
  return broken_ || Held() == 0;
}

bool FdLine::OutputBusy() {
  if (released_ || broken_) return false;
  if (Held() > kOutputBuffer) Flush();
  return Held() > kOutputBuffer;
}

bool FdLine::InputReady() {
  if (released_ || broken_) return false;
  if (Buffered() == 0) {
    ReadAhead();
    // A lone ESC whose wait is over: nothing more came for it.
    if (Buffered() == 0) keys_.Release(clock_->Monotonic(), input_);
  }
  LookWhenDue();
  return Buffered() > 0;
}

int FdLine::InputDueMs() const {
  if (released_ || broken_ || !keys_.Pending()) return -1;
  auto left = keys_.Deadline() - clock_->Monotonic();
  if (left <= SteadyClock::duration::zero()) return 0;
  // Rounded up, so the wait does not end just short of the deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void FdLine::SetCharset(Charset charset) {
  charset_ = charset;
  keys_ = KeyDecoder(charset);
}

void FdLine::Send(uint8_t c) {
  if (released_ || broken_) return;
  sentSincePurge_ = true;
  quietAsks_ = 0;
  if (gameSize_ == game_.size()) {
    if (gameAt_ > 0) {
      CompactGame();
    } else {
      EncodeHeld();
    }
  }
  game_[gameSize_++] = static_cast<char>(c);
  if (Held() >= kOutputBuffer) Flush();
}

size_t FdLine::SendBlock(const uint8_t* data, size_t n) {
  if (released_ || broken_) return 0;
  // A full buffer goes to the system first; what it will not take stays
  // and leaves no room.
  if (Held() >= kOutputBuffer) Flush();
  if (broken_ || Held() >= kOutputBuffer) return 0;
  size_t take = std::min(n, kOutputBuffer - Held());
  sentSincePurge_ = true;
  quietAsks_ = 0;
  size_t put = 0;
  if (take == kOutputBuffer && !full_ && charset_ == Charset::kCp437 && PassesAsIs(data, take)) {
    // A whole buffer's worth with nothing before it, which needs no
    // encoding: it would go out in one write as soon as it was gathered,
    // so the system gets it from the game's own memory, and only what it
    // leaves is copied here. Shorter texts are gathered as ever.
    ssize_t wrote = WriteSome(reinterpret_cast<const char*>(data), take);
    if (wrote < 0) return take;
    put = static_cast<size_t>(wrote);
    LookWhenDue();
    if (put == take || broken_) return take;
  }
  if (take - put > game_.size() - gameSize_) CompactGame();
  std::copy_n(data + put, take - put, reinterpret_cast<uint8_t*>(game_.data()) + gameSize_);
  gameSize_ += take - put;
  return take;
}

bool FdLine::SendLine(const uint8_t* text, size_t n) {
  // The carrier as Carrier() tells it between its looks at the line.
  if (released_ || Held() + n + 2 > kOutputBuffer || StopSignalArrived() || !StillThere()) return false;
  // Its own call, so that a line with room calls nothing.
  if (n + 2 > game_.size() - gameSize_) return SendLineAfterCompacting(text, n);
  TakeLine(text, n);
  return true;
}

[[gnu::noinline]] bool FdLine::SendLineAfterCompacting(const uint8_t* text, size_t n) {
  CompactGame();
  TakeLine(text, n);
  return true;
}

uint8_t FdLine::Receive() {
  if (Buffered() == 0) return 0;
  uint8_t c = static_cast<uint8_t>(input_[inputAt_++]);
  if (inputAt_ == input_.size()) {
    input_.clear();
    inputAt_ = 0;
  } else if (inputAt_ > 4096) {
    input_.erase(0, inputAt_);
    inputAt_ = 0;
  }
  return c;
}

void FdLine::PurgeOutput() {
  DropHeld();
  // What the system held was flushed too (a tty), or is the caller's to
  // read: the next write finds out.
  full_ = false;
  // The terminal routines purge for every character once the carrier is
  // gone; the device queue needs it only when something was sent since.
  if (!released_ && outIsTty_ && sentSincePurge_) ::tcflush(out_.fd, TCOFLUSH);
  sentSincePurge_ = false;
}

void FdLine::WaitOutput(int ms) {
  if (released_ || broken_ || Held() == 0) return;
  Flush();
  if (broken_ || Held() == 0) return;
  pollfd p{out_.fd, POLLOUT, 0};
  int ready = ::poll(&p, 1, ms < 0 ? 0 : ms);
  if (ready < 0) return;
  size_t before = Held();
  if (ready > 0) {
    // Room, or a hang-up that the write will tell.
    full_ = false;
    Flush();
  }
  // Hung up and taking nothing: a write would not tell us more.
  if (!broken_ && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && Held() == before) Break();
  LookWhenDue();
}

}  // namespace gravlok
