#include "files/map_file.h"

#include "platform/codec.h"
#include "platform/exit.h"

namespace gravlok {

std::vector<uint8_t> EncodeCity(const CityRecord& c) {
  ByteWriter w(kCityRecordSize);
  w.I16(c.Spare);
  w.I16(c.CityNo);
  w.I16(c.RoadA);
  w.I16(c.RoadB);
  w.I16(c.RoadC);
  w.I16(c.RoadD);
  w.I16(c.OccupantHead);
  w.I16(c.DefenseCars);
  w.I16(c.DefenseHenchmen);
  w.I16(c.DefenseMotorcycles);
  w.I16(c.Defender);
  return w.Take();
}

CityRecord DecodeCity(const std::vector<uint8_t>& bytes) { return DecodeCity(bytes.data()); }

CityRecord DecodeCity(const uint8_t* data) {
  ByteReader r(data, kCityRecordSize);
  CityRecord c;
  c.Spare = r.I16();
  c.CityNo = r.I16();
  c.RoadA = r.I16();
  c.RoadB = r.I16();
  c.RoadC = r.I16();
  c.RoadD = r.I16();
  c.OccupantHead = r.I16();
  c.DefenseCars = r.I16();
  c.DefenseHenchmen = r.I16();
  c.DefenseMotorcycles = r.I16();
  c.Defender = r.I16();
  return c;
}

CityRecord ReadCity(RecordFile& file, int city) { return DecodeCity(file.Read(city - 1)); }

void WriteCity(RecordFile& file, const CityRecord& c) {
  if (c.CityNo < 1) RunTimeError(kWriteFailure);
  file.Write(c.CityNo - 1, EncodeCity(c));
}

}  // namespace gravlok
