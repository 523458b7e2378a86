// map.dat: 1600 CityRecords of 22 bytes, record n - 1 holding city n.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files.h"

namespace gravlok {

constexpr int kCityRecordSize = 22;
constexpr int kCityCount = 1600;
constexpr int kGridSide = 40;

struct CityRecord {
  int16_t Spare = 0;  // never interpreted; kept as read
  int16_t CityNo = 0;
  int16_t RoadA = -1;
  int16_t RoadB = -1;
  int16_t RoadC = -1;
  int16_t RoadD = -1;
  int16_t OccupantHead = 0;
  int16_t DefenseCars = 0;
  int16_t DefenseHenchmen = 0;
  int16_t DefenseMotorcycles = 0;
  int16_t Defender = -1;
  bool operator==(const CityRecord&) const = default;
};

std::vector<uint8_t> EncodeCity(const CityRecord& c);
CityRecord DecodeCity(const std::vector<uint8_t>& bytes);
// The same from the kCityRecordSize bytes at data.
CityRecord DecodeCity(const uint8_t* data);

CityRecord ReadCity(RecordFile& file, int city);
// Writes the record at CityNo - 1.
void WriteCity(RecordFile& file, const CityRecord& c);

}  // namespace gravlok
