#include "files/gang_file.h"

#include "platform/codec.h"

namespace gravlok {

std::vector<uint8_t> EncodeNpc(const NpcRecord& n) {
  ByteWriter w(kNpcRecordSize);
  w.Str(n.Name, kNpcNameLength);
  w.I16(n.RecordNo);
  w.I16(n.Strength);
  w.I16(n.City);
  w.U8(n.Side);
  return w.Take();
}

NpcRecord DecodeNpc(const std::vector<uint8_t>& bytes) {
  ByteReader r(bytes);
  NpcRecord n;
  n.Name = r.Str(kNpcNameLength);
  n.RecordNo = r.I16();
  n.Strength = r.I16();
  n.City = r.I16();
  n.Side = r.U8();
  return n;
}

}  // namespace gravlok
