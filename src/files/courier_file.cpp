#include "files/courier_file.h"

#include "platform/codec.h"

namespace gravlok {

std::vector<uint8_t> EncodeCourier(const CourierRecord& c) {
  ByteWriter w(kCourierRecordSize);
  w.I16(c.Level);
  w.I16(c.Distance);
  w.I16(c.Destination);
  w.I16(c.TurnsRemaining);
  w.I16(c.TurnsAllowed);
  w.I16(c.NextRecord);
  return w.Take();
}

CourierRecord DecodeCourier(const std::vector<uint8_t>& bytes) {
  ByteReader r(bytes);
  CourierRecord c;
  c.Level = r.I16();
  c.Distance = r.I16();
  c.Destination = r.I16();
  c.TurnsRemaining = r.I16();
  c.TurnsAllowed = r.I16();
  c.NextRecord = r.I16();
  return c;
}

std::vector<uint8_t> EncodeCourierHeader(const CourierHeader& h) {
  ByteWriter w(kCourierRecordSize);
  w.I16(h.LastRecord);
  for (uint8_t b : h.Reserved) w.U8(b);
  w.I16(h.FreeHead);
  return w.Take();
}

CourierHeader DecodeCourierHeader(const std::vector<uint8_t>& bytes) {
  ByteReader r(bytes);
  CourierHeader h;
  h.LastRecord = r.I16();
  for (uint8_t& b : h.Reserved) b = r.U8();
  h.FreeHead = r.I16();
  return h;
}

}  // namespace gravlok
