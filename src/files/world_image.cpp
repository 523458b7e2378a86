#include "files/world_image.h"

#include <algorithm>
#include <span>

#include "files/record_window.h"

namespace gravlok::world {

namespace {

Shape ShapeOf(RecordFile& f) {
  Shape s;
  s.bytes = std::max<int64_t>(f.ByteSize(), 0);
  s.whole = s.bytes / f.RecordSize();
  s.torn = s.bytes % f.RecordSize();
  return s;
}

// The first count records of a file, each handed to each(n, bytes) in
// turn: read in place or a block at a time, so a large file costs no copy
// of itself in memory.
template <typename Each>
void EachRecord(RecordFile& f, int32_t count, Each&& each) {
  RecordWindow window(f, count);
  const size_t size = static_cast<size_t>(f.RecordSize());
  for (int32_t n = 0; n < count;) {
    int32_t run = 0;
    const uint8_t* p = window.Run(n, &run);
    for (int32_t i = 0; i < run; ++i) each(n + i, p + static_cast<size_t>(i) * size);
    n += run;
  }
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

// Whether record n, at data, has a length byte past its field. The decoder
// stops the program at one, so such a record is noted and copied into
// scratch with the whole field as its string.
bool MendStrings(const uint8_t* data, int32_t n, int size, std::span<const StringField> strings,
                 std::vector<uint8_t>& scratch, std::vector<BadString>& bad) {
  bool copied = false;
  for (const StringField& f : strings) {
    if (data[f.at] <= f.max) continue;
    if (!copied) scratch.assign(data, data + size);
    copied = true;
    bad.push_back({n, f.name, data[f.at], f.max});
    scratch[f.at] = f.max;
  }
  return copied;
}

// Decodes record n at data.
template <typename Record>
Record DecodeAt(const uint8_t* data, int32_t n, int size, Record (*decode)(const std::vector<uint8_t>&),
                std::span<const StringField> strings, std::vector<uint8_t>& scratch, std::vector<BadString>& bad) {
  if (!MendStrings(data, n, size, strings, scratch, bad)) scratch.assign(data, data + size);
  return decode(scratch);
}

PlayerFacts FactsAt(const uint8_t* data) {
  using namespace gravlok::detail;
  return {I16At(data, 0),
          I16At(data, kPlayerMoneyAt + 4),
          I16At(data, kPlayerMoneyAt + 6),
          I16At(data, kPlayerAlignmentAt + 2),
          I16At(data, kPlayerDeployedAt),
          I16At(data, kPlayerDeployedAt + 2),
          I16At(data, kPlayerDeployedAt + 4),
          I16At(data, kPlayerDeployedAt + 6),
          I16At(data, kPlayerDeployedAt + 8),
          I16At(data, kPlayerDeployedAt + 10),
          I16At(data, kPlayerDeployedAt + 12),
          I16At(data, kPlayerDeployedAt + 14),
          static_cast<char>(data[kPlayerDestroyedAt])};
}

}  // namespace

int32_t AtMost(int64_t n, int32_t limit) { return static_cast<int32_t>(std::min<int64_t>(n, limit)); }

Image ReadImage(const WorldFiles& f) {
  Image w;
  std::vector<uint8_t> scratch;
  std::vector<BadString> none;

  w.playerShape = ShapeOf(f.players);
  int32_t count = AtMost(w.playerShape.whole, kNumberedRecords);
  w.players.resize(static_cast<size_t>(count));
  EachRecord(f.players, count, [&](int32_t n, const uint8_t* data) {
    MendStrings(data, n, kPlayerRecordSize, kPlayerStrings, scratch, w.badPlayerStrings);
    w.players[static_cast<size_t>(n)] = FactsAt(data);
  });
  w.playerFile = &f.players;

  w.mapShape = ShapeOf(f.map);
  count = AtMost(w.mapShape.whole, kCityCount);
  w.cities.reserve(static_cast<size_t>(count));
  EachRecord(f.map, count, [&](int32_t, const uint8_t* data) { w.cities.push_back(DecodeCity(data)); });

  w.joinShape = ShapeOf(f.join);
  count = AtMost(w.joinShape.whole, kNumberedRecords);
  w.links.reserve(static_cast<size_t>(count));
  EachRecord(f.join, count, [&](int32_t n, const uint8_t* data) {
    if (n == 0) {
      w.joinHeaderThere = true;
      w.joinHeader = DecodeAt(data, 0, kJoinRecordSize, &DecodeJoinHeader, {}, scratch, none);
      w.links.emplace_back();
    } else {
      w.links.push_back(DecodeLink(data));
    }
  });

  w.courierShape = ShapeOf(f.courier);
  count = AtMost(w.courierShape.whole, kNumberedRecords);
  w.couriers.reserve(static_cast<size_t>(count));
  EachRecord(f.courier, count, [&](int32_t n, const uint8_t* data) {
    if (n == 0) {
      w.courierHeaderThere = true;
      w.courierHeader = DecodeAt(data, 0, kCourierRecordSize, &DecodeCourierHeader, {}, scratch, none);
      w.couriers.emplace_back();
    } else {
      w.couriers.push_back(DecodeAt(data, n, kCourierRecordSize, &DecodeCourier, {}, scratch, none));
    }
  });

  if (f.gangs) {
    w.haveGangs = true;
    w.gangShape = ShapeOf(*f.gangs);
    count = AtMost(w.gangShape.whole, kMaxGangs);
    EachRecord(*f.gangs, count, [&](int32_t n, const uint8_t* data) {
      w.gangs.push_back(DecodeAt(data, n, kNpcRecordSize, &DecodeNpc, kGangStrings, scratch, w.badGangStrings));
    });
  }
  if (f.messages) {
    w.haveMessages = true;
    w.messageShape = ShapeOf(*f.messages);
  }
  return w;
}

PlayerRecord ReadPlayerAsChecked(const Image& w, int32_t n) {
  std::vector<uint8_t> bytes = w.playerFile->Read(n);
  for (const StringField& f : kPlayerStrings) bytes[f.at] = std::min(bytes[f.at], f.max);
  return DecodePlayer(bytes);
}


}  // namespace gravlok::world
