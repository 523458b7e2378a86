// courrier.dat: 12-byte records. Record 0 is the header; the others are the
// carried missions of absent players, chained through NextRecord, or free.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/files.h"

namespace gravlok {

constexpr int kCourierRecordSize = 12;

struct CourierRecord {
  int16_t Level = 0;
  int16_t Distance = 0;
  int16_t Destination = 0;
  int16_t TurnsRemaining = 0;
  int16_t TurnsAllowed = 0;
  int16_t NextRecord = 0;
  bool operator==(const CourierRecord&) const = default;
};

struct CourierHeader {
  int16_t LastRecord = 0;
  std::array<uint8_t, 8> Reserved{};  // written back as read
  int16_t FreeHead = 0;
  bool operator==(const CourierHeader&) const = default;
};

std::vector<uint8_t> EncodeCourier(const CourierRecord& c);
CourierRecord DecodeCourier(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> EncodeCourierHeader(const CourierHeader& h);
CourierHeader DecodeCourierHeader(const std::vector<uint8_t>& bytes);

}  // namespace gravlok
