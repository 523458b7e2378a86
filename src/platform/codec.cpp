#include "platform/codec.h"

#include "platform/exit.h"

namespace gravlok {

void ByteReader::Fail() { RunTimeError(kReadFailure); }

std::string ByteReader::Str(int maxLen) {
  Need(static_cast<size_t>(maxLen) + 1);
  uint8_t len = data_[at_];
  if (len > maxLen) Fail();
  std::string s(reinterpret_cast<const char*>(data_ + at_ + 1), len);
  at_ += static_cast<size_t>(maxLen) + 1;
  return s;
}

void ByteWriter::Need(size_t n) const {
  if (n > bytes_.size() || at_ > bytes_.size() - n) RunTimeError(kWriteFailure);
}

void ByteWriter::U8(uint8_t v) {
  Need(1);
  bytes_[at_++] = v;
}

void ByteWriter::I16(int16_t v) {
  Need(2);
  uint16_t u = static_cast<uint16_t>(v);
  bytes_[at_] = static_cast<uint8_t>(u & 0xFF);
  bytes_[at_ + 1] = static_cast<uint8_t>(u >> 8);
  at_ += 2;
}

void ByteWriter::I32(int32_t v) {
  Need(4);
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes_[at_ + i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
  at_ += 4;
}

void ByteWriter::Str(std::string_view s, int maxLen) {
  Need(static_cast<size_t>(maxLen) + 1);
  size_t len = s.size() < static_cast<size_t>(maxLen) ? s.size() : static_cast<size_t>(maxLen);
  bytes_[at_] = static_cast<uint8_t>(len);
  for (size_t i = 0; i < static_cast<size_t>(maxLen); ++i)
    bytes_[at_ + 1 + i] = i < len ? static_cast<uint8_t>(s[i]) : 0;
  at_ += static_cast<size_t>(maxLen) + 1;
}

void ByteWriter::Skip(size_t n) {
  Need(n);
  at_ += n;
}

}  // namespace gravlok
