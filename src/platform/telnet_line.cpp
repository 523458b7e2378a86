// The telnet way: the client's commands and option negotiation are answered
// here and never reach the game; the game's bytes go out with 0xFF escaped.
#include <chrono>
#include <cstring>
#include <cstddef>  // libtelnet.h uses size_t without declaring it
#include <string>

#include <libtelnet.h>

#include "platform/telnet_line.h"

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

// Subnegotiations are taken out before libtelnet sees the bytes: the door
// agrees to no option that has any, and libtelnet would pass on as keys the
// rest of one that outgrows its buffer, and take every key after one that
// never ends. Past kSbHeld bytes a subnegotiation is no option data; it is
// dropped to its end all the same, as long as its bytes keep coming.
constexpr size_t kSbHeld = 4096;
// An unfinished one is given up this long after it began, or once it ran
// past kSbHeld and the line then paused this long: later bytes are keys.
constexpr std::chrono::milliseconds kSbGiveUp{2000};
constexpr std::chrono::milliseconds kSbOverlongPause{250};

class SubnegotiationFilter {
 public:
  using Clock = std::chrono::steady_clock;

  // The bytes of data read at `now` without their subnegotiations, to `out`.
  void Filter(const uint8_t* data, size_t n, Clock::time_point now, std::string& out) {
    if (InSb() && (now - began_ >= kSbGiveUp || (length_ > kSbHeld && now - last_ >= kSbOverlongPause))) {
      state_ = State::kData;
    }
    for (size_t i = 0; i < n; ++i) Byte(data[i], out);
    if (InSb()) last_ = now;
    if (InSb() && !wasInSb_) began_ = now;
    wasInSb_ = InSb();
  }

 private:
  enum class State { kData, kIac, kOption, kSb, kSbIac };
  bool InSb() const { return state_ == State::kSb || state_ == State::kSbIac; }

  void Byte(uint8_t b, std::string& out) {
    switch (state_) {
      case State::kData:
        // IAC waits for the byte after it, which may begin a subnegotiation.
        if (b == TELNET_IAC) {
          state_ = State::kIac;
        } else {
          out.push_back(static_cast<char>(b));
        }
        return;
      case State::kIac:
        Command(b, out);
        return;
      case State::kOption:
        out.push_back(static_cast<char>(b));
        state_ = State::kData;
        return;
      case State::kSb:
        if (b == TELNET_IAC) {
          state_ = State::kSbIac;
        } else {
          ++length_;
        }
        return;
      case State::kSbIac:
        if (b == TELNET_SE) {
          state_ = State::kData;
        } else if (b == TELNET_IAC) {
          ++length_;  // an escaped 0xFF inside it
          state_ = State::kSb;
        } else {
          // Any other command ends it, as libtelnet reads it too.
          Command(b, out);
        }
        return;
    }
  }

  void Command(uint8_t b, std::string& out) {
    if (b == TELNET_SB) {
      state_ = State::kSb;
      length_ = 0;
      // A new one straight after another still has its own time.
      wasInSb_ = false;
      return;
    }
    out.push_back(static_cast<char>(TELNET_IAC));
    out.push_back(static_cast<char>(b));
    state_ = b >= TELNET_WILL && b <= TELNET_DONT ? State::kOption : State::kData;
  }

  State state_ = State::kData;
  bool wasInSb_ = false;
  size_t length_ = 0;
  Clock::time_point began_{}, last_{};
};

class TelnetLine : public FdLine {
 public:
  explicit TelnetLine(LineFd f) : FdLine(f, f) { telnet_ = telnet_init(kOptions, &TelnetLine::OnEvent, 0, this); }
  ~TelnetLine() override {
    // The last output still needs the encoding.
    DrainAndRelease();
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
    if (Broken()) return;
    // Negotiation answers follow what the game sent before them.
    EncodeHeld();
    filtered_.clear();
    sb_.Filter(data, n, ReadAt(), filtered_);
    if (!filtered_.empty()) telnet_recv(telnet_, filtered_.data(), filtered_.size());
  }
  // A whole buffer at a time. A buffer without 0xFF is what libtelnet
  // would pass on as it is, in one piece; memchr finds that out at memory
  // speed, where libtelnet looks at every byte.
  void Encode(const uint8_t* data, size_t n) override {
    if (PassesAsIs(data, n)) {
      Queue(data, n);
    } else {
      telnet_send(telnet_, reinterpret_cast<const char*>(data), n);
    }
  }
  bool PassesAsIs(const uint8_t* data, size_t n) const override { return std::memchr(data, TELNET_IAC, n) == nullptr; }

 private:
  static void OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
    auto* line = static_cast<TelnetLine*>(self);
    switch (ev->type) {
      case TELNET_EV_DATA:
        line->Deliver(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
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

  telnet_t* telnet_ = nullptr;
  SubnegotiationFilter sb_;
  std::string filtered_;
};

}  // namespace

std::unique_ptr<FdLine> OpenTelnetLine(int fd, bool negotiate, std::string* why) {
  std::string problem = SocketProblem(fd);
  if (!problem.empty()) {
    if (why) *why = problem;
    return nullptr;
  }
  LineFd f{};
  f.fd = fd;
  f.socket = true;
  SendAtOnce(f);
  auto line = std::make_unique<TelnetLine>(f);
  if (!line->Started()) {
    if (why) *why = "the telnet layer could not start (out of memory)";
    return nullptr;
  }
  if (negotiate) line->StartNegotiation();
  return line;
}

}  // namespace gravlok
