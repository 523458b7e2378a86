#include "files/join_file.h"

#include "platform/codec.h"

namespace gravlok {

std::vector<uint8_t> EncodeJoinHeader(const JoinHeader& h) {
  ByteWriter w(kJoinRecordSize);
  w.I16(h.LastRecord);
  w.I16(h.FreeHead);
  return w.Take();
}

JoinHeader DecodeJoinHeader(const std::vector<uint8_t>& bytes) {
  ByteReader r(bytes);
  JoinHeader h;
  h.LastRecord = r.I16();
  h.FreeHead = r.I16();
  return h;
}

std::vector<uint8_t> EncodeLink(const OccupantLink& l) {
  ByteWriter w(kJoinRecordSize);
  w.I16(l.Player);
  w.I16(l.Next);
  return w.Take();
}

OccupantLink DecodeLink(const std::vector<uint8_t>& bytes) { return DecodeLink(bytes.data()); }

OccupantLink DecodeLink(const uint8_t* data) {
  ByteReader r(data, kJoinRecordSize);
  OccupantLink l;
  l.Player = r.I16();
  l.Next = r.I16();
  return l;
}

JoinHeader ReadJoinHeader(RecordFile& file) { return DecodeJoinHeader(file.Read(0)); }
void WriteJoinHeader(RecordFile& file, const JoinHeader& h) { file.Write(0, EncodeJoinHeader(h)); }
OccupantLink ReadLink(RecordFile& file, int32_t n) { return DecodeLink(file.Read(n)); }
void WriteLink(RecordFile& file, int32_t n, const OccupantLink& l) { file.Write(n, EncodeLink(l)); }

}  // namespace gravlok
