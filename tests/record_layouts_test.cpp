// Every record of the game files and of the drop file, pinned byte by byte.
// The images below are laid out by hand at the offsets of each record's
// layout, so an encoder and its decoder that agree with each other but not
// with the files the set-up tool and earlier visits wrote still fail here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "door/drop_file.h"
#include "files/courier_file.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/options_file.h"
#include "files/player_file.h"
#include "platform/exit.h"

namespace gravlok {
namespace {

using Bytes = std::vector<uint8_t>;

// A record image written field by field at given offsets. Bytes that no
// field covers (a string's unused tail, a word the game does not read) are
// zero, as the encoders leave them; Noisy() fills them with junk, which the
// decoders must not look at.
class Image {
 public:
  explicit Image(size_t size) : bytes_(size, 0), covered_(size, false) {}

  Image& U8(size_t at, uint8_t v) {
    bytes_.at(at) = v;
    covered_.at(at) = true;
    return *this;
  }
  Image& I16(size_t at, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    return U8(at, static_cast<uint8_t>(u & 0xFF)).U8(at + 1, static_cast<uint8_t>(u >> 8));
  }
  Image& I32(size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (size_t i = 0; i < 4; ++i) U8(at + i, static_cast<uint8_t>((u >> (8 * i)) & 0xFF));
    return *this;
  }
  Image& Raw(size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) U8(at++, b);
    return *this;
  }
  // The length byte and the characters; the rest of the field stays uncovered.
  Image& Str(size_t at, std::string_view s) {
    U8(at, static_cast<uint8_t>(s.size()));
    for (size_t i = 0; i < s.size(); ++i) U8(at + 1 + i, static_cast<uint8_t>(s[i]));
    return *this;
  }

  const Bytes& bytes() const { return bytes_; }
  Bytes Noisy() const {
    Bytes b = bytes_;
    for (size_t i = 0; i < b.size(); ++i)
      if (!covered_[i]) b[i] = 0xEE;
    return b;
  }
  // The image with one byte changed, as a damaged file would hold it.
  Bytes With(size_t at, uint8_t v) const {
    Bytes b = bytes_;
    b.at(at) = v;
    return b;
  }

 private:
  Bytes bytes_;
  std::vector<bool> covered_;
};

// n characters counting up from first, so a string read one byte off shows.
std::string Letters(size_t n, char first) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + static_cast<char>(i % 26));
  return s;
}

// One line per field, so a failed decode names the fields that came out wrong.
class Fields {
 public:
  Fields& operator()(std::string_view name, long long v) {
    out_ << name << ' ' << v << '\n';
    return *this;
  }
  Fields& operator()(std::string_view name, std::string_view s) {
    out_ << name << " \"" << s << "\"\n";
    return *this;
  }
  operator std::string() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

std::string Describe(const PlayerRecord& p) {
  return Fields()("PlayerNo", p.PlayerNo)("Name", p.Name)("Alias", p.Alias)("Money", p.Money)(
      "FirstMission", p.FirstMission)("MissionCount", p.MissionCount)("Alignment", p.Alignment)("City", p.City)(
      "DeployedHenchmen", p.DeployedHenchmen)("DeployedCars", p.DeployedCars)(
      "DeployedMotorcycles", p.DeployedMotorcycles)("Henchmen", p.Henchmen)("Cars", p.Cars)(
      "EighteenWheelers", p.EighteenWheelers)("Motorcycles", p.Motorcycles)("TurnsLeft", p.TurnsLeft)(
      "Destroyed", p.Destroyed)("DestroyedBy", p.DestroyedBy)("LastDay", p.LastDay)("LastMonth", p.LastMonth)(
      "LastYear", p.LastYear);
}

std::string Describe(const CityRecord& c) {
  return Fields()("Spare", c.Spare)("CityNo", c.CityNo)("RoadA", c.RoadA)("RoadB", c.RoadB)("RoadC", c.RoadC)(
      "RoadD", c.RoadD)("OccupantHead", c.OccupantHead)("DefenseCars", c.DefenseCars)(
      "DefenseHenchmen", c.DefenseHenchmen)("DefenseMotorcycles", c.DefenseMotorcycles)("Defender", c.Defender);
}

std::string Describe(const OccupantLink& l) { return Fields()("Player", l.Player)("Next", l.Next); }

std::string Describe(const JoinHeader& h) { return Fields()("LastRecord", h.LastRecord)("FreeHead", h.FreeHead); }

std::string Describe(const CourierRecord& c) {
  return Fields()("Level", c.Level)("Distance", c.Distance)("Destination", c.Destination)(
      "TurnsRemaining", c.TurnsRemaining)("TurnsAllowed", c.TurnsAllowed)("NextRecord", c.NextRecord);
}

std::string Describe(const CourierHeader& h) {
  Fields f;
  f("LastRecord", h.LastRecord);
  for (uint8_t b : h.Reserved) f("Reserved", b);
  return f("FreeHead", h.FreeHead);
}

std::string Describe(const NpcRecord& n) {
  return Fields()("Name", n.Name)("RecordNo", n.RecordNo)("Strength", n.Strength)("City", n.City)("Side", n.Side);
}

std::string Describe(const MessageRecord& m) {
  return Fields()("Text", m.Text)("Recipient", m.Recipient)("Sender", m.Sender)("Month", m.Month)("Day", m.Day)(
      "Year", m.Year)("Unread", m.Unread);
}

std::string Describe(const GameOptions& o) {
  return Fields()("Word0", o.Word0)("Word1", o.Word1)("TurnsPerDay", o.TurnsPerDay);
}

std::string Describe(const DropRecord& d) {
  return Fields()("PortCode", d.PortCode)("UserName", d.UserName)("TimeLeft", d.TimeLeft)("ColourFlag", d.ColourFlag);
}

// The offsets at which an encoded record differs from its image.
std::string Differences(const Bytes& got, const Bytes& want) {
  std::ostringstream out;
  if (got.size() != want.size()) out << got.size() << " bytes instead of " << want.size() << "\n";
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i]) out << "offset " << i << ": " << +got[i] << " instead of " << +want[i] << "\n";
  return out.str();
}

template <typename Record>
struct Case {
  Case(const char* w, Record r, Image i) : what(w), record(std::move(r)), image(std::move(i)) {}
  const char* what;
  Record record;
  Image image;
};

// Each image decodes to its record, junk outside the fields or not, and the
// record encodes to exactly the image.
template <typename Record>
void CheckLayout(const std::vector<Case<Record>>& cases, Record (*decode)(const Bytes&),
                 Bytes (*encode)(const Record&)) {
  for (const Case<Record>& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(decode(c.image.bytes())), Describe(c.record));
    EXPECT_EQ(Describe(decode(c.image.Noisy())), Describe(decode(c.image.bytes())))
        << "a byte outside every field was read";
    EXPECT_EQ(Differences(encode(c.record), c.image.bytes()), "");
  }
}

// A length byte one past its string's width marks a damaged file.
template <typename Record>
void CheckOverlongStrings(const Image& image, Record (*decode)(const Bytes&),
                          std::initializer_list<std::pair<size_t, int>> stringsAtWithWidth) {
  for (auto [at, width] : stringsAtWithWidth) {
    int code = -1;
    try {
      (void)decode(image.With(at, static_cast<uint8_t>(width + 1)));
    } catch (const ProgramExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, kReadFailure) << "length byte " << width + 1 << " of the string at offset " << at;
  }
}

TEST(RecordLayout, Player) {
  const std::vector<Case<PlayerRecord>> cases = {
      {"empty name, full alias and destroyer",
       {.PlayerNo = 7, .Name = "", .Alias = Letters(30, 'a'), .Money = 1000000, .FirstMission = 258, .MissionCount = 3,
        .Alignment = -17, .City = 1600, .DeployedHenchmen = 101, .DeployedCars = 102, .DeployedMotorcycles = 103,
        .Henchmen = 32000, .Cars = 201, .EighteenWheelers = 202, .Motorcycles = 203, .TurnsLeft = -4,
        .Destroyed = 'Y', .DestroyedBy = Letters(255, 'A'), .LastDay = 31, .LastMonth = 12, .LastYear = 2026},
       Image(355)
           .I16(0, 7).Str(2, "").Str(33, Letters(30, 'a')).I32(64, 1000000)
           .I16(68, 258).I16(70, 3).I16(72, -17).I16(74, 1600)
           .I16(76, 101).I16(78, 102).I16(80, 103)
           .I16(82, 32000).I16(84, 201).I16(86, 202).I16(88, 203)
           .I16(90, -4).U8(92, 'Y').Str(93, Letters(255, 'A'))
           .I16(349, 31).I16(351, 12).I16(353, 2026)},
      {"full name, empty alias, negative money",
       {.PlayerNo = 300, .Name = Letters(30, 'A'), .Alias = "", .Money = -70000, .FirstMission = 9, .MissionCount = 5,
        .Alignment = 250, .City = 1, .DeployedHenchmen = -111, .DeployedCars = -112, .DeployedMotorcycles = -113,
        .Henchmen = 10, .Cars = 20, .EighteenWheelers = 40, .Motorcycles = 30, .TurnsLeft = 32767,
        .Destroyed = 'N', .DestroyedBy = "Nomads", .LastDay = 29, .LastMonth = 2, .LastYear = 1999},
       Image(355)
           .I16(0, 300).Str(2, Letters(30, 'A')).Str(33, "").I32(64, -70000)
           .I16(68, 9).I16(70, 5).I16(72, 250).I16(74, 1)
           .I16(76, -111).I16(78, -112).I16(80, -113)
           .I16(82, 10).I16(84, 20).I16(86, 40).I16(88, 30)
           .I16(90, 32767).U8(92, 'N').Str(93, "Nomads")
           .I16(349, 29).I16(351, 2).I16(353, 1999)},
      {"free record, short names, nobody destroyed him",
       {.PlayerNo = -1, .Name = "Bob", .Alias = "Red Dog", .Money = 32768, .FirstMission = -2, .MissionCount = 4,
        .Alignment = -32768, .City = 41, .DeployedHenchmen = 1, .DeployedCars = 2, .DeployedMotorcycles = 3,
        .Henchmen = 1000, .Cars = 999, .EighteenWheelers = 998, .Motorcycles = 997, .TurnsLeft = 60,
        .Destroyed = 'N', .DestroyedBy = "", .LastDay = 5, .LastMonth = 6, .LastYear = 2000},
       Image(355)
           .I16(0, -1).Str(2, "Bob").Str(33, "Red Dog").I32(64, 32768)
           .I16(68, -2).I16(70, 4).I16(72, -32768).I16(74, 41)
           .I16(76, 1).I16(78, 2).I16(80, 3)
           .I16(82, 1000).I16(84, 999).I16(86, 998).I16(88, 997)
           .I16(90, 60).U8(92, 'N').Str(93, "")
           .I16(349, 5).I16(351, 6).I16(353, 2000)},
  };
  CheckLayout(cases, DecodePlayer, EncodePlayer);
  // DestroyedBy is 255 wide, so no length byte can overrun it.
  CheckOverlongStrings(cases[0].image, DecodePlayer, {{2, 30}, {33, 30}});
}

TEST(RecordLayout, City) {
  const std::vector<Case<CityRecord>> cases = {
      {"defended corner city",
       {.Spare = -2, .CityNo = 1600, .RoadA = 1599, .RoadB = -1, .RoadC = 1560, .RoadD = 2, .OccupantHead = 9,
        .DefenseCars = 300, .DefenseHenchmen = 32000, .DefenseMotorcycles = 5, .Defender = 3},
       Image(22).I16(0, -2).I16(2, 1600).I16(4, 1599).I16(6, -1).I16(8, 1560).I16(10, 2).I16(12, 9)
           .I16(14, 300).I16(16, 32000).I16(18, 5).I16(20, 3)},
      {"city 1 held by player 0",
       {.Spare = -32768, .CityNo = 1, .RoadA = 41, .RoadB = 2, .RoadC = -1, .RoadD = 1600, .OccupantHead = 258,
        .DefenseCars = 7, .DefenseHenchmen = 8, .DefenseMotorcycles = 32767, .Defender = 0},
       Image(22).I16(0, -32768).I16(2, 1).I16(4, 41).I16(6, 2).I16(8, -1).I16(10, 1600).I16(12, 258)
           .I16(14, 7).I16(16, 8).I16(18, 32767).I16(20, 0)},
  };
  CheckLayout(cases, DecodeCity, EncodeCity);
}

TEST(RecordLayout, OccupantLink) {
  const std::vector<Case<OccupantLink>> cases = {
      {"link in a list", {.Player = 4, .Next = 9}, Image(4).I16(0, 4).I16(2, 9)},
      {"no player, far link", {.Player = -1, .Next = 258}, Image(4).I16(0, -1).I16(2, 258)},
  };
  CheckLayout(cases, DecodeLink, EncodeLink);
}

TEST(RecordLayout, JoinHeader) {
  const std::vector<Case<JoinHeader>> cases = {
      {"free list in use", {.LastRecord = 5, .FreeHead = 3}, Image(4).I16(0, 5).I16(2, 3)},
      {"both bytes of each word", {.LastRecord = 1024, .FreeHead = -2}, Image(4).I16(0, 1024).I16(2, -2)},
  };
  CheckLayout(cases, DecodeJoinHeader, EncodeJoinHeader);
}

TEST(RecordLayout, CourierRecord) {
  const std::vector<Case<CourierRecord>> cases = {
      {"late mission of the negative side",
       {.Level = -7, .Distance = 41, .Destination = 1600, .TurnsRemaining = -3, .TurnsAllowed = 60, .NextRecord = 12},
       Image(12).I16(0, -7).I16(2, 41).I16(4, 1600).I16(6, -3).I16(8, 60).I16(10, 12)},
      {"end of a chain",
       {.Level = 10, .Distance = 1, .Destination = 258, .TurnsRemaining = 32767, .TurnsAllowed = 2, .NextRecord = 0},
       Image(12).I16(0, 10).I16(2, 1).I16(4, 258).I16(6, 32767).I16(8, 2).I16(10, 0)},
  };
  CheckLayout(cases, DecodeCourier, EncodeCourier);
}

TEST(RecordLayout, CourierHeader) {
  // The reserved bytes are kept as read, so every one of them is pinned too.
  const std::vector<Case<CourierHeader>> cases = {
      {"free list in use",
       {.LastRecord = 8, .Reserved = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87}, .FreeHead = 6},
       Image(12).I16(0, 8).Raw(2, {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87}).I16(10, 6)},
      {"both bytes of each word",
       {.LastRecord = 1024, .Reserved = {0xFF, 0x00, 0x80, 0x01, 0x7F, 0x02, 0xFE, 0x03}, .FreeHead = -2},
       Image(12).I16(0, 1024).Raw(2, {0xFF, 0x00, 0x80, 0x01, 0x7F, 0x02, 0xFE, 0x03}).I16(10, -2)},
  };
  CheckLayout(cases, DecodeCourierHeader, EncodeCourierHeader);
}

TEST(RecordLayout, Gang) {
  const std::vector<Case<NpcRecord>> cases = {
      {"empty name, dead gang",
       {.Name = "", .RecordNo = 49, .Strength = -5, .City = 1600, .Side = 1},
       Image(38).Str(0, "").I16(31, 49).I16(33, -5).I16(35, 1600).U8(37, 1)},
      {"full name",
       {.Name = Letters(30, 'a'), .RecordNo = 12, .Strength = 300, .City = 777, .Side = 0},
       Image(38).Str(0, Letters(30, 'a')).I16(31, 12).I16(33, 300).I16(35, 777).U8(37, 0)},
      {"short name",
       {.Name = "Road Hogs", .RecordNo = 0, .Strength = 20, .City = 2, .Side = 1},
       Image(38).Str(0, "Road Hogs").I16(31, 0).I16(33, 20).I16(35, 2).U8(37, 1)},
  };
  CheckLayout(cases, DecodeNpc, EncodeNpc);
  CheckOverlongStrings(cases[0].image, DecodeNpc, {{0, 30}});
}

TEST(RecordLayout, Message) {
  const std::vector<Case<MessageRecord>> cases = {
      {"empty text from a gang",
       {.Text = "", .Recipient = 4, .Sender = -1, .Month = 12, .Day = 5, .Year = 2026, .Unread = 1},
       Image(92).Str(0, "").I16(81, 4).I16(83, -1).I16(85, 12).I16(87, 5).I16(89, 2026).U8(91, 1)},
      {"full text, already read",
       {.Text = Letters(80, 'A'), .Recipient = 300, .Sender = 7, .Month = 2, .Day = 29, .Year = 1999, .Unread = 0},
       Image(92).Str(0, Letters(80, 'A')).I16(81, 300).I16(83, 7).I16(85, 2).I16(87, 29).I16(89, 1999).U8(91, 0)},
      {"short text",
       {.Text = "Ambushed by Nomads", .Recipient = 3, .Sender = 258, .Month = 11, .Day = 30, .Year = 2000,
        .Unread = 1},
       Image(92).Str(0, "Ambushed by Nomads").I16(81, 3).I16(83, 258).I16(85, 11).I16(87, 30).I16(89, 2000)
           .U8(91, 1)},
  };
  CheckLayout(cases, DecodeMessage, EncodeMessage);
  CheckOverlongStrings(cases[0].image, DecodeMessage, {{0, 80}});
}

TEST(RecordLayout, Options) {
  const std::vector<Case<GameOptions>> cases = {
      {"usual", {.Word0 = -2, .Word1 = 258, .TurnsPerDay = 50}, Image(6).I16(0, -2).I16(2, 258).I16(4, 50)},
      {"extremes", {.Word0 = 32767, .Word1 = -32768, .TurnsPerDay = 1},
       Image(6).I16(0, 32767).I16(2, -32768).I16(4, 1)},
  };
  CheckLayout(cases, DecodeOptions, EncodeOptions);
}

TEST(RecordLayout, DropFile) {
  // Bytes 0, 2, 3 and 28 are not read by the game.
  const std::vector<Case<DropRecord>> cases = {
      {"local console, empty name",
       {.PortCode = 0, .UserName = "", .TimeLeft = -5, .ColourFlag = 'Y'},
       Image(29).U8(1, 0).Str(4, "").I16(25, -5).U8(27, 'Y')},
      {"second port, name of 20",
       {.PortCode = 2, .UserName = Letters(20, 'A'), .TimeLeft = 300, .ColourFlag = 'y'},
       Image(29).U8(1, 2).Str(4, Letters(20, 'A')).I16(25, 300).U8(27, 'y')},
      {"first port, short name",
       {.PortCode = 1, .UserName = "Bob", .TimeLeft = 258, .ColourFlag = 'N'},
       Image(29).U8(1, 1).Str(4, "Bob").I16(25, 258).U8(27, 'N')},
  };
  CheckLayout(cases, DecodeDropRecord, EncodeDropRecord);

  // The board may claim a longer name than the field holds: the name is then
  // the field's 20 characters, and the fields behind it are untouched.
  for (uint8_t length : std::initializer_list<uint8_t>{21, 255}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Describe(DecodeDropRecord(cases[1].image.With(4, length))), Describe(cases[1].record));
  }
}


// What a scan reads in place agrees with the full decode, and a string
// length past its field stops a scan as it stops the decode.
TEST(PeekAtRecords, AgreeWithTheDecodeAndRefuseTheSameDamage) {
  auto ExitCodeOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const ProgramExit& e) {
      return e.code;
    }
    return -1;
  };
  PlayerRecord p;
  p.PlayerNo = 0x1234;
  p.Name = std::string(30, 'n');
  p.Alias = "Al";
  p.DestroyedBy = std::string(255, 'd');
  // Every number its own, so a field read from its neighbour's place shows.
  p.Money = -0x12345678;
  p.FirstMission = 101;
  p.MissionCount = 102;
  p.Alignment = -103;
  p.City = 104;
  p.DeployedHenchmen = 105;
  p.DeployedCars = 106;
  p.DeployedMotorcycles = 107;
  p.Henchmen = 108;
  p.Cars = 109;
  p.EighteenWheelers = 110;
  p.Motorcycles = 111;
  p.TurnsLeft = 112;
  p.Destroyed = 'Y';
  std::vector<uint8_t> bytes = EncodePlayer(p);
  PlayerKey key = PeekPlayer(bytes.data());
  EXPECT_EQ(key.PlayerNo, p.PlayerNo);
  EXPECT_EQ(key.Name, p.Name);
  EXPECT_EQ(key.Alias, p.Alias);
  auto fields = [](const PlayerStanding& s) {
    return std::make_tuple(s.key.PlayerNo, s.key.Name, s.key.Alias, s.Money, s.Alignment, s.DeployedHenchmen,
                           s.DeployedCars, s.DeployedMotorcycles, s.Henchmen, s.Cars, s.EighteenWheelers, s.Motorcycles,
                           s.Destroyed);
  };
  EXPECT_EQ(fields(PeekStanding(bytes.data())), fields(StandingOf(p)));
  const struct {
    size_t at;
    uint8_t len;
  } playerDamage[] = {{2, 31}, {33, 200}};  // the name's length, the alias's
  for (const auto& d : playerDamage) {
    std::vector<uint8_t> damaged = EncodePlayer(PlayerRecord{});
    damaged[d.at] = d.len;
    SCOPED_TRACE(d.at);
    EXPECT_EQ(ExitCodeOf([&] { DecodePlayer(damaged); }), kReadFailure);
    EXPECT_EQ(ExitCodeOf([&] { PeekPlayer(damaged.data()); }), kReadFailure);
    EXPECT_EQ(ExitCodeOf([&] { PeekStanding(damaged.data()); }), kReadFailure);
  }

  MessageRecord m;
  m.Text = std::string(80, 't');
  m.Recipient = -2;
  m.Unread = 1;
  std::vector<uint8_t> mb = EncodeMessage(m);
  MessageKey mk = PeekMessage(mb.data());
  EXPECT_EQ(mk.Recipient, -2);
  EXPECT_EQ(mk.Unread, 1);
  mb[0] = 81;
  EXPECT_EQ(ExitCodeOf([&] { DecodeMessage(mb); }), kReadFailure);
  EXPECT_EQ(ExitCodeOf([&] { PeekMessage(mb.data()); }), kReadFailure);
}

}  // namespace
}  // namespace gravlok
