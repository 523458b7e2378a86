// courrier.dat: 12-byte records. Record 0 is the header; the others are the
// carried missions of absent players, chained through NextRecord, or free.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "files/map_file.h"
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

// The missions offered in the cities live in memory only, in the form of
// courier records: ten slots a city.
constexpr int kOfferSlots = 10;
// A slot whose Level is below kEmptyBelow holds no offer.
constexpr int16_t kEmptyBelow = -10;
constexpr int16_t kEmptySlotLevel = -11;

using OfferSlots = std::array<CourierRecord, kOfferSlots>;

// One city's offers: made at the first I there, then only taken from.
struct CityOfferEntry {
  std::unique_ptr<OfferSlots> Slots;  // allocated with the first offer stored
  uint8_t Generated = 0;
};

// Entry n - 1 belongs to city n.
using CityOfferTable = std::array<CityOfferEntry, kCityCount>;

}  // namespace gravlok
