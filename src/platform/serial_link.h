// The caller's line, as the eight serial-driver operations the game uses.
// Backends (stdio, telnet socket, serial tty) and test fakes implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gravlok {

class SerialLink {
 public:
  virtual ~SerialLink() = default;
  // Initialise the port; true means the driver answered and the port is ready.
  virtual bool Init(int port) = 0;
  virtual void Deinit() = 0;
  virtual bool Carrier() = 0;
  // True while the layer holds more output than its buffer, which the
  // system will not take yet: the game waits then.
  virtual bool OutputBusy() = 0;
  virtual bool InputReady() = 0;
  // Sends one byte without waiting; the layer may hold it in its buffer
  // until PushOutput, or until the buffer is full.
  virtual void Send(uint8_t c) = 0;
  // One received byte; only called after InputReady.
  virtual uint8_t Receive() = 0;
  virtual void PurgeOutput() = 0;

  // Waits up to ms for the system to take more of the held output, or the
  // line to go.
  virtual void WaitOutput(int ms) = 0;
  // Takes up to n bytes at once, as many as its buffer holds without
  // becoming busy, and says how many: the same as that many Sends (which
  // may hand them to the system at once). 0 from a layer that takes bytes
  // one by one.
  virtual size_t SendBlock(const uint8_t*, size_t) { return 0; }
  // A line of text and its CR LF, taken whole when the carrier is there and
  // the buffer holds them without becoming busy and without going to the
  // system: the same as a carrier test, then Sends of every byte. Otherwise
  // false, nothing taken and nothing asked.
  virtual bool SendLine(const uint8_t*, size_t) { return false; }
  // Hands what the layer holds to the system, as much as it takes now,
  // without waiting; true when the layer holds nothing more.
  virtual bool PushOutput() { return true; }
  // Descriptor to wait on for input, -1 when there is none.
  virtual int InputFd() const { return -1; }
  // Descriptor the caller's output goes to, -1 when there is none.
  virtual int OutputFd() const { return InputFd(); }
  // In how many ms InputReady will have a key with no further byte coming
  // (a lone ESC let go after its wait); -1 when nothing is due. A wait for
  // input lasts no longer than this.
  virtual int InputDueMs() const { return -1; }
  // How the caller reaches the door, for the sysop's log.
  virtual const char* Way() const { return "line"; }
  // Why the last Init did not answer, for the sysop: the settings and their
  // line, or the port and what stands in its way. Empty when it cannot tell.
  virtual std::string WhyNotReady() const { return ""; }
};

// True when fd is the same open file as one of the line's descriptors (the
// board's pty that is also the door's standard error): what is meant for
// the sysop alone must not go there.
bool LineHolds(const SerialLink& link, int fd);

// The link when no driver is installed: it never answers Init.
class NoSerialLink : public SerialLink {
 public:
  bool Init(int) override { return false; }
  void Deinit() override {}
  bool Carrier() override { return false; }
  bool OutputBusy() override { return false; }
  bool InputReady() override { return false; }
  void Send(uint8_t) override {}
  uint8_t Receive() override { return 0; }
  void PurgeOutput() override {}
  void WaitOutput(int) override {}
};

}  // namespace gravlok
