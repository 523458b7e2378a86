// The telnet way: the client's commands and option negotiation are answered
// here and never reach the game; the game's bytes go out with 0xFF escaped.
#include <cstddef>  // libtelnet.h uses size_t without declaring it

#include <libtelnet.h>

#include "platform/fd_line.h"

namespace gravlok {

namespace {

// What the door agrees to when the client asks; every other option is
// refused. The door echoes, and both sides may drop go-ahead, which is what
// character-at-a-time mode takes; 8-bit text may go both ways.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

class TelnetLine : public FdLine {
 public:
  explicit TelnetLine(LineFd f) : FdLine(f, f) { telnet_ = telnet_init(kOptions, &TelnetLine::OnEvent, 0, this); }
  ~TelnetLine() override {
    if (telnet_) telnet_free(telnet_);
  }
  bool Started() const { return telnet_ != nullptr; }

  // As a telnet server does when it speaks first: the client is asked to
  // send each key at once and to leave the echo to the door.
  void StartNegotiation() {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    Flush();
  }

 protected:
  void Decode(const uint8_t* data, size_t n) override {
    if (!Broken()) telnet_recv(telnet_, reinterpret_cast<const char*>(data), n);
  }
  void Encode(uint8_t c) override { telnet_send(telnet_, reinterpret_cast<const char*>(&c), 1); }

 private:
  static void OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
    auto* line = static_cast<TelnetLine*>(self);
    switch (ev->type) {
      case TELNET_EV_DATA:
        line->TakeText(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
        break;
      case TELNET_EV_SEND:
        line->Queue(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
        break;
      case TELNET_EV_ERROR:
        line->Break();
        break;
      default:
        // Negotiation is answered from the option table; commands such as
        // interrupt or are-you-there mean nothing to the game.
        break;
    }
  }

  // Enter arrives as CR LF, CR NUL or CR alone: the game gets one CR. A
  // client that sends a bare LF for Enter gets a CR too.
  void TakeText(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = data[i];
      if (afterCr_) {
        afterCr_ = false;
        if (c == 10 || c == 0) continue;
      }
      if (c == 13) {
        afterCr_ = true;
      } else if (c == 10) {
        c = 13;
      }
      Deliver(&c, 1);
    }
  }

  telnet_t* telnet_ = nullptr;
  bool afterCr_ = false;
};

}  // namespace

std::unique_ptr<SerialLink> OpenTelnetLine(int fd, bool negotiate) {
  if (!ConnectedStreamSocket(fd)) return nullptr;
  LineFd f{};
  f.fd = fd;
  f.socket = true;
  auto line = std::make_unique<TelnetLine>(f);
  if (!line->Started()) return nullptr;
  if (negotiate) line->StartNegotiation();
  return line;
}

}  // namespace gravlok
