#include "platform/key_decoder.h"

#include "platform/cp437.h"

namespace gravlok {

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kCsi8 = 0x9B;
constexpr uint8_t kSs38 = 0x8F;

bool Final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

void KeyDecoder::Feed(const uint8_t* data, size_t n, Clock::time_point now, std::string& keys) {
  if (n == 0) return;
  Release(now, keys);
  for (size_t i = 0; i < n; ++i) Byte(data[i], keys);
  // The wait runs from the last byte: a key split over two reads that came
  // close together is still one key.
  if (Pending()) deadline_ = now + kKeyWait;
}

void KeyDecoder::Expire(std::string& keys) {
  if (!Pending()) return;
  Finish(keys, Unfinished());
}

char KeyDecoder::Unfinished() const {
  if (state_ == State::kEscape) return static_cast<char>(kEsc);
  if (introducer_ != 0 && length_ == 0 && (state_ == State::kCsi || state_ == State::kSs3)) {
    return static_cast<char>(introducer_);
  }
  return 0;
}

void KeyDecoder::Cut(uint8_t b, std::string& keys) {
  Finish(keys, Unfinished());
  Byte(b, keys);
}

void KeyDecoder::Byte(uint8_t b, std::string& keys) {
  switch (state_) {
    case State::kGround:
      Ground(b, keys);
      return;
    case State::kEscape:
      if (b == '[') {
        StartSequence(State::kCsi, 0);
      } else if (b == 'O') {
        StartSequence(State::kSs3, 0);
      } else if (b == kEsc) {
        keys.push_back(static_cast<char>(kEsc));  // the first stood alone; the second may begin a key
      } else {
        // ESC then an ordinary byte (Alt and a key): ESC, then the byte.
        Cut(b, keys);
      }
      return;
    case State::kCsi:
      if (length_ == 0 && introducer_ == 0 && b == '[') {
        state_ = State::kCsiBracket;  // the Linux console's F1-F5: ESC [ [ A..E
      } else if (Final(b)) {
        Finish(keys, 0);
      } else if (b >= 0x20 && b <= 0x3F) {
        if (++length_ > kMaxSequence) Finish(keys, 0);
      } else {
        Cut(b, keys);
      }
      return;
    case State::kCsiBracket:
      if (Final(b)) {
        Finish(keys, 0);
      } else {
        Cut(b, keys);
      }
      return;
    case State::kSs3:
      // Some terminals put a modifier digit between ESC O and the key.
      if (Final(b)) {
        Finish(keys, 0);
      } else if (b >= 0x30 && b <= 0x3F && length_ < kMaxSequence) {
        ++length_;
      } else {
        Cut(b, keys);
      }
      return;
    case State::kUtf8:
      if ((b & 0xC0) != 0x80) {
        Cut(b, keys);  // the character was cut short
        return;
      }
      codePoint_ = (codePoint_ << 6) | (b & 0x3F);
      if (--bytesLeft_ > 0) return;
      state_ = State::kGround;
      if (codePoint_ < least_ || codePoint_ > 0x10FFFF || (codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF)) {
        keys.push_back(0);  // overlong, a surrogate or beyond Unicode
      } else {
        Character(codePoint_, keys);
      }
      return;
  }
}

void KeyDecoder::Ground(uint8_t b, std::string& keys) {
  if (afterCr_) {
    afterCr_ = false;
    if (b == 10 || b == 0) return;  // the rest of CR LF or CR NUL
  }
  switch (b) {
    case kEsc:
      state_ = State::kEscape;
      return;
    case 13:
      keys.push_back(13);
      afterCr_ = true;
      return;
    case 10:
      keys.push_back(13);
      return;
    case 127:
      keys.push_back(8);
      return;
    default:
      break;
  }
  if (b >= 0x80) {
    if (charset_ == Charset::kUtf8) {
      StartUtf8(b, keys);
      return;
    }
    if (b == kCsi8 || b == kSs38) {
      StartSequence(b == kCsi8 ? State::kCsi : State::kSs3, b);
      return;
    }
  }
  keys.push_back(static_cast<char>(b));
}

void KeyDecoder::StartUtf8(uint8_t b, std::string& keys) {
  if (b >= 0xC2 && b <= 0xDF) {
    bytesLeft_ = 1;
    codePoint_ = b & 0x1F;
    least_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    bytesLeft_ = 2;
    codePoint_ = b & 0x0F;
    least_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    bytesLeft_ = 3;
    codePoint_ = b & 0x07;
    least_ = 0x10000;
  } else {
    keys.push_back(0);  // a continuation byte out of place, or a byte UTF-8 never uses
    return;
  }
  state_ = State::kUtf8;
}

void KeyDecoder::Character(char32_t cp, std::string& keys) {
  if (cp == kCsi8) {
    StartSequence(State::kCsi, 0);
  } else if (cp == kSs38) {
    StartSequence(State::kSs3, 0);
  } else if (std::optional<uint8_t> b = Cp437HighByte(cp)) {
    keys.push_back(static_cast<char>(*b));
  } else {
    keys.push_back(0);
  }
}

}  // namespace gravlok
