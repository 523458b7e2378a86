// The keys the game reads, from what today's terminals send: one decoder
// for the sysop's keyboard and for the caller's line, of any kind. It only
// turns bytes and the time they came into keys; the reader waits in its own
// poll() until Deadline() and hands back the time.
//
// - Enter is one CR (13), whether it came as CR, CR LF, CR NUL or a bare LF.
// - DEL (127), which Backspace sends on most terminals, is 8.
// - A cursor, function or keypad key, sent as an escape sequence (ESC [ ...
//   up to a final byte 0x40-0x7E, ESC [ [ x, ESC O x), is one key 0: a key
//   without a character, which the editor ignores but which counts as a
//   key. Its 8-bit forms are CSI (0x9B) and SS3 (0x8F). In CP437 these two
//   bytes are also the letters cent and A-ring, so there one is taken as an
//   introducer only when the rest follows within the key wait, as a
//   terminal sends a key in one go; standing alone it is the letter. In
//   UTF-8 they are continuation bytes and never introducers; the terminal
//   sends them as the characters U+009B and U+008F instead.
// - A lone ESC is ESC (27), once no further byte came within the key wait.
// - With UTF-8 a character becomes its CP437 byte 128-255, and one that
//   CP437 lacks (or a malformed sequence) is a key 0. The glyphs of the
//   lower half stay out: their bytes are controls to the editor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/line_settings.h"

namespace gravlok {

class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a begun key waits for its next byte: long enough for a key
  // split by a slow line, short enough that a lone ESC is not felt.
  static constexpr std::chrono::milliseconds kKeyWait{75};
  // No real key's sequence is longer; a longer one ends as it stands.
  static constexpr int kMaxSequence = 32;

  explicit KeyDecoder(Charset charset = Charset::kCp437) : charset_(charset) {}

  // Bytes that arrived at `now`; the keys they finish go to `keys`. A begun
  // key whose wait ran out before them is let go first.
  void Feed(const uint8_t* data, size_t n, Clock::time_point now, std::string& keys);
  void Feed(std::string_view bytes, Clock::time_point now, std::string& keys) {
    Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, keys);
  }
  // A key has begun and is not finished: it is let go at Deadline().
  bool Pending() const { return state_ != State::kGround; }
  Clock::time_point Deadline() const { return deadline_; }
  // Lets a begun key go when its wait is over by `now`.
  void Release(Clock::time_point now, std::string& keys) {
    if (Pending() && now >= deadline_) Expire(keys);
  }
  // No more bytes will come: a begun key goes at once.
  void Expire(std::string& keys);

 private:
  enum class State { kGround, kEscape, kCsi, kCsiBracket, kSs3, kUtf8 };
  void Byte(uint8_t b, std::string& keys);
  void Ground(uint8_t b, std::string& keys);
  void StartUtf8(uint8_t b, std::string& keys);
  void Character(char32_t cp, std::string& keys);
  void StartSequence(State s, uint8_t introducer) {
    state_ = s;
    length_ = 0;
    introducer_ = introducer;
  }
  void Finish(std::string& keys, char key) {
    keys.push_back(key);
    state_ = State::kGround;
  }
  // A sequence cut by a byte that cannot belong to it: what came so far,
  // then the byte on its own.
  void Cut(uint8_t b, std::string& keys);
  // What a begun key counts as when it goes unfinished.
  char Unfinished() const;

  Charset charset_;
  State state_ = State::kGround;
  bool afterCr_ = false;
  int length_ = 0;           // bytes of a sequence after its introducer
  uint8_t introducer_ = 0;   // a CP437 8-bit introducer, the letter again if nothing follows
  char32_t codePoint_ = 0;   // UTF-8: the character so far
  int bytesLeft_ = 0;
  char32_t least_ = 0;       // the smallest code point its length may carry
  Clock::time_point deadline_{};
};

}  // namespace gravlok
