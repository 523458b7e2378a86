#include "files/world_image.h"

#include <algorithm>
#include <span>

namespace gravlok::world {

namespace {

Shape ShapeOf(RecordFile& f) {
  Shape s;
  s.bytes = std::max<int64_t>(f.ByteSize(), 0);
  s.whole = s.bytes / f.RecordSize();
  s.torn = s.bytes % f.RecordSize();
  return s;
}

// The first count records of a file, in one read.
std::vector<uint8_t> ReadWhole(RecordFile& f, int32_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * static_cast<size_t>(f.RecordSize()));
  if (count > 0) f.ReadRecords(0, count, bytes.data());
  return bytes;
}

// Where the strings of a record lie and how many characters each holds,
// as the record layouts give them. DestroyedBy holds 255, which any length
// byte fits.
struct StringField {
  size_t at;
  uint8_t max;
  const char* name;
};
constexpr StringField kPlayerStrings[] = {{kPlayerNameAt, kPlayerNameLength, "Name"},
                                          {kPlayerAliasAt, kPlayerNameLength, "Alias"}};
constexpr StringField kGangStrings[] = {{kNpcNameAt, kNpcNameLength, "Name"}};

// Decodes record n of a file read whole. The decoder stops the program at
// a length byte past its field, so such a byte is looked at first: the
// record is noted and read with the whole field as its string.
template <typename Record>
Record DecodeAt(const std::vector<uint8_t>& all, int32_t n, int size, Record (*decode)(const std::vector<uint8_t>&),
                std::span<const StringField> strings, std::vector<uint8_t>& scratch, std::vector<BadString>& bad) {
  auto first = all.begin() + static_cast<std::ptrdiff_t>(n) * size;
  scratch.assign(first, first + size);
  for (const StringField& f : strings) {
    if (scratch[f.at] <= f.max) continue;
    bad.push_back({n, f.name, scratch[f.at], f.max});
    scratch[f.at] = f.max;
  }
  return decode(scratch);
}

}  // namespace

int32_t AtMost(int64_t n, int32_t limit) { return static_cast<int32_t>(std::min<int64_t>(n, limit)); }

Image ReadImage(const WorldFiles& f) {
  Image w;
  std::vector<uint8_t> scratch;
  std::vector<BadString> none;

  w.playerShape = ShapeOf(f.players);
  int32_t count = AtMost(w.playerShape.whole, kNumberedRecords);
  std::vector<uint8_t> all = ReadWhole(f.players, count);
  w.players.reserve(static_cast<size_t>(count));
  for (int32_t n = 0; n < count; ++n)
    w.players.push_back(DecodeAt(all, n, kPlayerRecordSize, &DecodePlayer, kPlayerStrings, scratch, w.badPlayerStrings));

  w.mapShape = ShapeOf(f.map);
  count = AtMost(w.mapShape.whole, kCityCount);
  all = ReadWhole(f.map, count);
  w.cities.reserve(static_cast<size_t>(count));
  for (int32_t n = 0; n < count; ++n) w.cities.push_back(DecodeAt(all, n, kCityRecordSize, &DecodeCity, {}, scratch, none));

  w.joinShape = ShapeOf(f.join);
  count = AtMost(w.joinShape.whole, kNumberedRecords);
  all = ReadWhole(f.join, count);
  w.links.reserve(static_cast<size_t>(count));
  for (int32_t n = 0; n < count; ++n) {
    if (n == 0) {
      w.joinHeaderThere = true;
      w.joinHeader = DecodeAt(all, 0, kJoinRecordSize, &DecodeJoinHeader, {}, scratch, none);
      w.links.emplace_back();
    } else {
      w.links.push_back(DecodeAt(all, n, kJoinRecordSize, &DecodeLink, {}, scratch, none));
    }
  }

  w.courierShape = ShapeOf(f.courier);
  count = AtMost(w.courierShape.whole, kNumberedRecords);
  all = ReadWhole(f.courier, count);
  w.couriers.reserve(static_cast<size_t>(count));
  for (int32_t n = 0; n < count; ++n) {
    if (n == 0) {
      w.courierHeaderThere = true;
      w.courierHeader = DecodeAt(all, 0, kCourierRecordSize, &DecodeCourierHeader, {}, scratch, none);
      w.couriers.emplace_back();
    } else {
      w.couriers.push_back(DecodeAt(all, n, kCourierRecordSize, &DecodeCourier, {}, scratch, none));
    }
  }

  if (f.gangs) {
    w.haveGangs = true;
    w.gangShape = ShapeOf(*f.gangs);
    count = AtMost(w.gangShape.whole, kMaxGangs);
    all = ReadWhole(*f.gangs, count);
    for (int32_t n = 0; n < count; ++n)
      w.gangs.push_back(DecodeAt(all, n, kNpcRecordSize, &DecodeNpc, kGangStrings, scratch, w.badGangStrings));
  }
  if (f.messages) {
    w.haveMessages = true;
    w.messageShape = ShapeOf(*f.messages);
  }
  return w;
}


}  // namespace gravlok::world
