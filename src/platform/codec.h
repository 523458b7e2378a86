// Little-endian fields of the game files, read and written byte by byte with
// a bounds-checked cursor. A string whose length byte exceeds its field, or a
// field past the end of the record, is a damaged file: run-time error 100.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gravlok {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteReader(const std::vector<uint8_t>& bytes) : ByteReader(bytes.data(), bytes.size()) {}

  // Inline: a scan decodes every field of every record.
  uint8_t U8() {
    Need(1);
    return data_[at_++];
  }
  int16_t I16() {
    Need(2);
    uint16_t v = static_cast<uint16_t>(data_[at_] | (data_[at_ + 1] << 8));
    at_ += 2;
    return static_cast<int16_t>(v);
  }
  int32_t I32() {
    Need(4);
    uint32_t v = static_cast<uint32_t>(data_[at_]) | (static_cast<uint32_t>(data_[at_ + 1]) << 8) |
                 (static_cast<uint32_t>(data_[at_ + 2]) << 16) | (static_cast<uint32_t>(data_[at_ + 3]) << 24);
    at_ += 4;
    return static_cast<int32_t>(v);
  }
  // A length byte followed by maxLen character bytes.
  std::string Str(int maxLen);
  // The same into out, whose storage is reused: a scan decoding record
  // after record into one object allocates nothing once it has grown.
  void StrInto(int maxLen, std::string& out) {
    Need(static_cast<size_t>(maxLen) + 1);
    uint8_t len = data_[at_];
    if (len > maxLen) Fail();
    out.assign(reinterpret_cast<const char*>(data_ + at_ + 1), len);
    at_ += static_cast<size_t>(maxLen) + 1;
  }
  void Skip(size_t n) {
    Need(n);
    at_ += n;
  }

 private:
  void Need(size_t n) const {
    if (n > size_ || at_ > size_ - n) Fail();
  }
  // The damaged file's run-time error.
  [[noreturn]] static void Fail();
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class ByteWriter {
 public:
  explicit ByteWriter(size_t size) : bytes_(size, 0) {}

  void U8(uint8_t v);
  void I16(int16_t v);
  void I32(int32_t v);
  // Length byte, the characters, then the unused bytes of the field as zeros.
  void Str(std::string_view s, int maxLen);
  void Skip(size_t n);
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  void Need(size_t n) const;
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace gravlok
