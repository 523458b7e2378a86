// The caller's line, as the eight serial-driver operations the game uses.
// Backends (stdio, telnet socket, serial tty) and test fakes implement it.
#pragma once

#include <cstdint>

namespace gravlok {

class SerialLink {
 public:
  virtual ~SerialLink() = default;
  // Initialise the port; true means the driver answered and the port is ready.
  virtual bool Init(int port) = 0;
  virtual void Deinit() = 0;
  virtual bool Carrier() = 0;
  // True while the layer still holds output the system has not taken.
  virtual bool OutputBusy() = 0;
  virtual bool InputReady() = 0;
  // Sends one byte without waiting.
  virtual void Send(uint8_t c) = 0;
  // One received byte; only called after InputReady.
  virtual uint8_t Receive() = 0;
  virtual void PurgeOutput() = 0;

  // Waits up to ms for the output to drain (not busy) or the line to go.
  virtual void WaitOutput(int ms) = 0;
  // Descriptor to wait on for input, -1 when there is none.
  virtual int InputFd() const { return -1; }
  // In how many ms InputReady will have a key with no further byte coming
  // (a lone ESC let go after its wait); -1 when nothing is due. A wait for
  // input lasts no longer than this.
  virtual int InputDueMs() const { return -1; }
  // How the caller reaches the door, for the sysop's log.
  virtual const char* Way() const { return "line"; }
};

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
