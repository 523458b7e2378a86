// The common part of every line backend: non-blocking descriptors, output
// held in the layer until the system takes it, input read ahead into the
// layer and turned into the editor's keys (line_keys.h), the caller's
// character set, and the carrier as far as the descriptors tell it.
// Backends add what their way needs (telnet decoding, tty modes, the
// modem's DCD).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <termios.h>

#include "platform/line_keys.h"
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
};

class FdLine : public SerialLink {
 public:
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  bool Init(int) override { return !released_; }
  void Deinit() override;
  bool Carrier() override;
  bool OutputBusy() override;
  bool InputReady() override;
  void Send(uint8_t c) override;
  uint8_t Receive() override;
  void PurgeOutput() override;
  void WaitOutput(int ms) override;
  int InputFd() const override { return released_ ? -1 : in_.fd; }
  int InputDueMs() const override;

  // CP437 by default, byte for byte; with UTF-8 the game's bytes 128-255
  // go out as their UTF-8 forms and the caller's characters come back as
  // CP437. Set before the first byte is read.
  void SetCharset(Charset charset);

  // Most bytes read ahead of the game; past it the line waits in the system.
  static constexpr size_t kInputLimit = 64 * 1024;
  // How often Carrier() looks at the descriptors; between looks it only
  // reads flags, since the terminal routines ask for every character.
  static constexpr std::chrono::milliseconds kCarrierLook{100};
  // How long Deinit lets the last output drain while the caller is there.
  static constexpr int kDrainMs = 2000;

 protected:
  // in and out may be one descriptor (a socket or a tty).
  FdLine(LineFd in, LineFd out);

  // Bytes from the line; the plain way takes them all as the caller's.
  virtual void Decode(const uint8_t* data, size_t n) { Deliver(data, n); }
  // One byte for the line; the plain way queues it as it is.
  virtual void Encode(uint8_t c) { Queue(&c, 1); }
  // A look at what only the device tells (the modem's DCD line).
  virtual void LookAtDevice() {}

  // What the caller typed, as his terminal sent it, read just now.
  void Deliver(const uint8_t* data, size_t n) { keys_.Feed(data, n, readAt_, input_); }
  // When the bytes being decoded were read.
  std::chrono::steady_clock::time_point ReadAt() const { return readAt_; }
  void Queue(const uint8_t* data, size_t n) {
    if (!broken_) output_.append(reinterpret_cast<const char*>(data), n);
  }
  // The line is gone for good: nothing more is sent or read.
  void Break();
  bool Broken() const { return broken_; }
  void SetDeviceCarrier(bool present) { deviceCarrier_ = present; }
  int DeviceFd() const { return in_.fd; }

  // Writes what the system takes now, without waiting.
  void Flush();

 private:
  void ReadAhead();
  void Look();
  void Release();
  size_t Buffered() const { return input_.size() - inputAt_; }

  LineFd in_, out_;
  bool sameFd_;
  bool released_ = false;
  bool broken_ = false;     // a write or read failed, or the protocol broke
  bool ended_ = false;      // the input reached its end or hung up
  bool deviceCarrier_ = true;
  // While writes may raise SIGPIPE (a pipe, not a socket) it is held
  // blocked here; a raised one is taken back so it never lands.
  bool holdsSigpipe_ = false;
  Charset charset_ = Charset::kCp437;
  LineKeys keys_;
  std::chrono::steady_clock::time_point readAt_{};
  std::string input_;  // keys for the editor
  size_t inputAt_ = 0;
  std::string output_;
  size_t outputAt_ = 0;
  bool sentSincePurge_ = true;
  bool outIsTty_ = false;
  std::chrono::steady_clock::time_point nextLook_{};
};

// Raw mode on a tty: bytes pass unchanged both ways, no echo, no signals.
// keepLineFormat leaves speed, character size, parity and flow control as
// found, for a real serial line the board set up.
void MakeRaw(termios& t, bool keepLineFormat);

// Checks an inherited descriptor: it must be open and a connected stream
// socket.
bool ConnectedStreamSocket(int fd);

// The telnet way over a connected socket; nothing when it cannot start.
std::unique_ptr<FdLine> OpenTelnetLine(int fd, bool negotiate);

}  // namespace gravlok
