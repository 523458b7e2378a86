#include "files/options_file.h"

#include "platform/codec.h"

namespace gravlok {

std::vector<uint8_t> EncodeOptions(const GameOptions& o) {
  ByteWriter w(kOptionsRecordSize);
  w.I16(o.Word0);
  w.I16(o.Word1);
  w.I16(o.TurnsPerDay);
  return w.Take();
}

GameOptions DecodeOptions(const std::vector<uint8_t>& bytes) {
  ByteReader r(bytes);
  GameOptions o;
  o.Word0 = r.I16();
  o.Word1 = r.I16();
  o.TurnsPerDay = r.I16();
  return o;
}

}  // namespace gravlok
