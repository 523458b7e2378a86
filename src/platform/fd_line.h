// The common part of every line backend: non-blocking descriptors, output
// gathered in a buffer of the layer's own and handed to the system in large
// writes (when the buffer is full, when the game is about to wait, at the
// end), input read ahead into the
// layer and turned into the editor's keys (key_decoder.h), the caller's
// character set, and the carrier as far as the descriptors tell it.
// Backends add what their way needs (telnet decoding, tty modes, the
// modem's DCD).
#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <termios.h>

#include "platform/clock.h"
#include "platform/line_copy.h"
#include "platform/key_decoder.h"
#include "platform/line_settings.h"
#include "platform/serial_link.h"

namespace gravlok {

// One descriptor of a line and how it was found, so it can be put back.
struct LineFd {
  int fd = -1;
  bool socket = false;     // non-blocking per call (MSG_DONTWAIT): its flags stay as found
  bool own = false;        // opened by the layer: closed on release
  int savedFlags = -1;     // file status flags to restore, -1 when untouched
  bool termiosSaved = false;
  termios savedTermios{};
  int savedNoDelay = -1;   // TCP_NODELAY to restore, -1 when untouched
};

// A socket the line writes to: the layer hands it whole buffers, and the
// kernel should send each at once rather than wait for the caller's
// acknowledgement of the last (Nagle's rule would hold back a prompt).
// The option is put back on release.
void SendAtOnce(LineFd& f);

class FdLine : public SerialLink {
 public:
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  // Final, so the layer above calls them directly: the terminal routines
  // make several of these calls for every line they write.
  bool Init(int) final { return !released_; }
  void Deinit() final;
  bool Carrier() final;
  bool OutputBusy() final;
  bool InputReady() final;
  void Send(uint8_t c) final;
  uint8_t Receive() final;
  void PurgeOutput() final;
  void WaitOutput(int ms) final;
  size_t SendBlock(const uint8_t* data, size_t n) final;
  bool SendLine(const uint8_t* text, size_t n) final;
  bool PushOutput() final;
  int InputFd() const final { return released_ ? -1 : in_.fd; }
  int OutputFd() const final { return released_ ? -1 : out_.fd; }
  int InputDueMs() const final;

  // CP437 by default, byte for byte; with UTF-8 the game's bytes 128-255
  // go out as their UTF-8 forms and the caller's characters come back as
  // CP437. Set before the first byte is read.
  void SetCharset(Charset charset);
  // The clock the line's time-outs and key waits are measured on (the
  // machine's unless set), which must outlive the line.
  void SetClock(Clock& clock) { clock_ = &clock; }

  // Most bytes read ahead of the game; past it the line waits in the system.
  static constexpr size_t kInputLimit = 64 * 1024;
  // The game's bytes the layer holds before it hands them to the system;
  // the output is busy only past this. A pipe's or a socket's worth: on
  // those a smaller write costs about as much as copying its bytes, and a
  // slow line still paces the game once this much waits.
  static constexpr size_t kOutputBuffer = 64 * 1024;
  // How often the descriptors are looked at for a hang-up or the end of
  // input. Between looks the carrier is the flags that writes, reads and
  // waits left behind, since the terminal routines ask for every character.
  static constexpr std::chrono::milliseconds kCarrierLook{100};
  // How long Deinit lets the last output drain while the caller is there.
  static constexpr int kDrainMs = 2000;

 protected:
  // in and out may be one descriptor (a socket or a tty).
  FdLine(LineFd in, LineFd out);

  // Bytes from the line; the plain way takes them all as the caller's.
  virtual void Decode(const uint8_t* data, size_t n) { Deliver(data, n); }
  // The game's bytes for the line, in the caller's character set; the
  // plain way queues them as they are.
  virtual void Encode(const uint8_t* data, size_t n) { Queue(data, n); }
  // Whether Encode would queue these bytes as they are.
  virtual bool PassesAsIs(const uint8_t*, size_t) const { return true; }
  // A look at what only the device tells (the modem's DCD line).
  virtual void LookAtDevice() {}

  // What the caller typed, as his terminal sent it, read just now.
  void Deliver(const uint8_t* data, size_t n) { keys_.Feed(data, n, readAt_, input_); }
  // When the bytes being decoded were read.
  std::chrono::steady_clock::time_point ReadAt() const { return readAt_; }
  void Queue(const uint8_t* data, size_t n) {
    if (!broken_) output_.append(reinterpret_cast<const char*>(data), n);
  }
  // The line is gone for good: nothing more is sent or read, and what the
  // layer held is dropped.
  void Break();
  bool Broken() const { return broken_; }
  void SetDeviceCarrier(bool present) { deviceCarrier_ = present; }
  int DeviceFd() const { return in_.fd; }

  // Encodes what the game sent and writes what the system takes now,
  // without waiting.
  void Flush();
  // Lets the last output drain for a caller who is still there, for at most
  // kDrainMs, then puts the line back. Derived lines call it in their
  // destructors, while their encoding is still there.
  void DrainAndRelease();
  // Encodes what the game sent so far, so that answers queued after it go
  // out after it too.
  void EncodeHeld();

 private:
  ssize_t WriteSome(const char* p, size_t n);
  void ReadAhead();
  void Look();
  void LookWhenDue();
  void Release();
  size_t Buffered() const { return input_.size() - inputAt_; }
  // The caller, as the last look at the line and the last calls left him.
  bool StillThere() const { return !broken_ && deviceCarrier_ && !(ended_ && Buffered() == 0); }
  size_t Held() const { return (gameSize_ - gameAt_) + (output_.size() - outputAt_); }
  // Moves the game's unsent bytes to the front of its buffer, for room.
  void CompactGame();
  bool SendLineAfterCompacting(const uint8_t* text, size_t n);
  // A line and its CR LF into the game's buffer, which has room for them.
  void TakeLine(const uint8_t* text, size_t n) {
    sentSincePurge_ = true;
    quietAsks_ = 0;
    char* to = game_.data() + gameSize_;
    CopyLine(to, reinterpret_cast<const char*>(text), n);
    to[n] = 13;
    to[n + 1] = 10;
    gameSize_ += n + 2;
  }
  // Drops every byte held for the line.
  void DropHeld() {
    gameAt_ = gameSize_ = 0;
    output_.clear();
    outputAt_ = 0;
  }

  LineFd in_, out_;
  bool sameFd_;
  bool released_ = false;
  bool broken_ = false;     // a write or read failed, or the protocol broke
  bool ended_ = false;      // the input reached its end or hung up
  bool deviceCarrier_ = true;
  bool full_ = false;        // the last write found the system's buffer full
  bool lossPushed_ = false;  // the output held when the carrier went was pushed
  // While writes may raise SIGPIPE (a pipe, not a socket) it is held
  // blocked here; a raised one is taken back so it never lands.
  bool holdsSigpipe_ = false;
  Charset charset_ = Charset::kCp437;
  KeyDecoder keys_;
  std::chrono::steady_clock::time_point readAt_{};
  std::string input_;  // keys for the editor
  size_t inputAt_ = 0;
  // The game's bytes, not yet encoded for the line: from gameAt_ to
  // gameSize_. Bytes that went out as they are, straight from here, leave
  // what the system did not take in place (after all of output_). The
  // spare room takes the bytes sent one by one past a full buffer while
  // the game waits for it, so they need not go to output_ either.
  static constexpr size_t kGameSpare = 4096;
  std::array<char, kOutputBuffer + kGameSpare> game_;
  size_t gameAt_ = 0;
  size_t gameSize_ = 0;
  std::string output_;  // bytes for the line the system has not taken yet
  size_t outputAt_ = 0;
  bool sentSincePurge_ = true;
  bool outIsTty_ = false;
  // Carrier asks since the game last sent anything; past a few, nothing is
  // being written whose flushes would look at the line, so the carrier test
  // looks at the clock itself.
  int quietAsks_ = 0;
  Clock* clock_ = &MachineClock();
  // A look is due at once after opening.
  std::chrono::steady_clock::time_point nextLook_{};
};

// Raw mode on a tty: bytes pass unchanged both ways, no echo, no signals.
// keepLineFormat leaves speed, character size, parity and flow control as
// found, for a real serial line the board set up.
void MakeRaw(termios& t, bool keepLineFormat);

// Checks an inherited descriptor: it must be open and a connected stream
// socket.
bool ConnectedStreamSocket(int fd);
// What keeps a descriptor from being that ("descriptor 99 is not open"),
// empty when nothing does.
std::string SocketProblem(int fd);

// Connects to a board that waits for the door: host localhost or an IPv4
// or IPv6 literal, port a number, each address tried in turn within
// timeoutMs in all. The connected socket (blocking,
// close-on-exec, the caller's to close), or -1 with the system's reason in
// *why; a stop signal gives up the wait.
int ConnectTcp(const std::string& host, const std::string& port, int timeoutMs, std::string* why,
               Clock& clock = MachineClock());

// The plain ways: standard input and output, an inherited socket without
// the telnet protocol, a tty device. Nothing when the line cannot be had,
// and then *why (when given) says what stood in the way.
std::unique_ptr<FdLine> OpenStdio(std::string* why = nullptr);
std::unique_ptr<FdLine> OpenSocket(int fd, std::string* why = nullptr);
std::unique_ptr<FdLine> OpenSerial(const std::string& device, std::string* why = nullptr);

}  // namespace gravlok
