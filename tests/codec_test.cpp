#include <gtest/gtest.h>

#include "platform/codec.h"
#include "platform/exit.h"

namespace gravlok {
namespace {

TEST(Codec, LittleEndianFieldsAndStrings) {
  ByteWriter w(12);
  w.I16(-2);
  w.I32(0x01020304);
  w.Str("ab", 4);
  const std::vector<uint8_t> bytes = w.Take();
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFE, 0xFF, 4, 3, 2, 1, 2, 'a', 'b', 0, 0, 0}));
  ByteReader r(bytes);
  EXPECT_EQ(r.I16(), -2);
  EXPECT_EQ(r.I32(), 0x01020304);
  EXPECT_EQ(r.Str(4), "ab");
}

TEST(Codec, DamagedFieldsAreReadFailures) {
  std::vector<uint8_t> tooLong{5, 'a', 'b', 'c'};  // length byte beyond a 3-character field
  ByteReader r(tooLong);
  try {
    r.Str(3);
    FAIL() << "a length byte past the field must not be accepted";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, kReadFailure);
  }
  ByteReader shortRecord(tooLong.data(), 1);
  EXPECT_THROW(shortRecord.I16(), ProgramExit);
}

}  // namespace
}  // namespace gravlok
