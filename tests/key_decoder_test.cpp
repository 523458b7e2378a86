// The one key decoder of the keyboard and the caller's line, fed bytes in
// pieces at given times, as the readers' poll() waits hand them over.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/key_decoder.h"

namespace gravlok {
namespace {

using Ms = std::chrono::milliseconds;
constexpr int kWait = static_cast<int>(KeyDecoder::kKeyWait.count());

struct Piece {
  int atMs;  // when it arrived
  std::string bytes;
};

struct TimedCase {
  const char* what;
  Charset charset;
  std::vector<Piece> pieces;
  int lookAtMs;  // when the reader's wait ends and it asks again
  std::string keys;
  bool stillPending;
};

std::string K(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(KeyDecoderTimed, BytesInPiecesBecomeKeys) {
  constexpr Charset kCp = Charset::kCp437;
  constexpr Charset kUtf = Charset::kUtf8;
  const TimedCase cases[] = {
      {"arrows", kCp, {{0, "\x1b[A\x1b[B\x1b[C\x1b[D"}}, 0, K({0, 0, 0, 0}), false},
      {"Home and End, every way terminals send them", kCp,
       {{0, "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~"}}, 0, K({0, 0, 0, 0, 0, 0, 0, 0}), false},
      {"ESC alone, let go when the wait is over", kCp, {{0, "\x1b"}}, kWait, "\x1b", false},
      {"ESC alone, held just before the wait is over", kCp, {{0, "\x1b"}}, kWait - 1, "", true},
      {"ESC, then the rest too late to be a key", kCp, {{0, "\x1b"}, {kWait + 5, "[A"}}, kWait + 5, "\x1b[A", false},
      {"a key in pieces, each within the wait of the last", kCp,
       {{0, "\x1b"}, {50, "["}, {100, "1;5"}, {150, "C"}}, 150, K({0}), false},
      {"a key whose last piece came too late", kCp, {{0, "\x1b["}, {kWait, "A"}}, kWait, K({0, 'A'}), false},
      {"a key held between pieces", kCp, {{0, "\x1b[1"}, {kWait - 1, ";2"}}, 2 * kWait - 2, "", true},
      {"CR LF", kCp, {{0, "a\r\nb"}}, 0, "a\rb", false},
      {"CR NUL", kCp, {{0, std::string("a\r\0b", 4)}}, 0, "a\rb", false},
      {"CR and LF in two pieces", kCp, {{0, "\r"}, {30, "\n"}}, 30, "\r", false},
      {"lone LF, CR CR", kCp, {{0, "\n\r\r"}}, 0, "\r\r\r", false},
      {"DEL and BS are both Backspace", kCp, {{0, "a\x7f" "b\b"}}, 0, "a\bb\b", false},
      {"8-bit CSI with the rest in a second piece", kCp, {{0, "\x9b"}, {20, "A"}}, 20, K({0}), false},
      {"cent alone after the wait", kCp, {{0, "\x9b"}}, kWait, "\x9b", false},
      {"UTF-8: a character in two pieces", kUtf, {{0, "\xe2\x95"}, {20, "\x94"}}, 20, "\xc9", false},
      {"UTF-8: a lead byte alone after the wait", kUtf, {{0, "\xc3"}}, kWait, K({0}), false},
      {"UTF-8: CR LF and DEL as with CP437", kUtf, {{0, "\r\n\x7f"}}, 0, "\r\b", false},
  };
  const KeyDecoder::Clock::time_point start{};
  for (const TimedCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder d(c.charset);
    std::string keys;
    for (const Piece& p : c.pieces) d.Feed(p.bytes, start + Ms(p.atMs), keys);
    d.Release(start + Ms(c.lookAtMs), keys);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(d.Pending(), c.stillPending);
  }
}

// The reader sleeps until Deadline(): it must run from the last byte, so a
// key split by a slow line is still one key.
TEST(KeyDecoderTimed, DeadlineRunsFromTheLastByte) {
  const KeyDecoder::Clock::time_point start{};
  KeyDecoder d;
  std::string keys;
  d.Feed("\x1b", start, keys);
  EXPECT_EQ(d.Deadline(), start + KeyDecoder::kKeyWait);
  d.Feed("[1", start + Ms(40), keys);
  EXPECT_EQ(d.Deadline(), start + Ms(40) + KeyDecoder::kKeyWait);
  d.Expire(keys);
  EXPECT_EQ(keys, K({0}));
  EXPECT_FALSE(d.Pending());
}

}  // namespace
}  // namespace gravlok
