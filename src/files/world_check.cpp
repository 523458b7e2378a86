#include "files/world_check.h"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <utility>

#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "platform/exit.h"

namespace gravlok {

namespace {

// The game caps every count it keeps here.
constexpr int32_t kCountLimit = 32000;
// Record numbers are 16-bit: records 0 to 32767 can be named, no others.
constexpr int32_t kNumberedRecords = 32768;
constexpr int32_t kLastNumber = kNumberedRecords - 1;
// Owners of a record while the lists are walked: a city's number (1 to
// 1600), a player's number, or these.
constexpr int32_t kNoOwner = -1;
constexpr int32_t kFreeList = -2;

// ---------------------------------------------------------------- reading

struct Shape {
  int64_t bytes = 0;
  int64_t whole = 0;  // whole records
  int64_t torn = 0;   // bytes of a torn last record
};

Shape ShapeOf(RecordFile& f) {
  Shape s;
  s.bytes = std::max<int64_t>(f.ByteSize(), 0);
  s.whole = s.bytes / f.RecordSize();
  s.torn = s.bytes % f.RecordSize();
  return s;
}

int32_t AtMost(int64_t n, int32_t limit) { return static_cast<int32_t>(std::min<int64_t>(n, limit)); }

// The first count records of a file, in one read.
std::vector<uint8_t> ReadWhole(RecordFile& f, int32_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * static_cast<size_t>(f.RecordSize()));
  if (count > 0) f.ReadRecords(0, count, bytes.data());
  return bytes;
}

// A count of a record by its field name.
struct Named {
  const char* name;
  int16_t value;
};

// Where the strings of a record lie and how many characters each holds.
// DestroyedBy holds 255, which any length byte fits.
struct StringField {
  size_t at;
  uint8_t max;
  const char* name;
};
constexpr StringField kPlayerStrings[] = {{2, 30, "Name"}, {33, 30, "Alias"}};
constexpr StringField kGangStrings[] = {{0, 30, "Name"}};

struct BadString {
  int32_t record;
  const char* field;
  int length;
  int max;
};

// Decodes record n of a file read whole. A length byte past its field makes
// the decoder stop the program; such a record is noted and read with the
// whole field as its string, so one bad byte hides nothing else.
template <typename Record>
Record DecodeAt(const std::vector<uint8_t>& all, int32_t n, int size, Record (*decode)(const std::vector<uint8_t>&),
                std::span<const StringField> strings, std::vector<uint8_t>& scratch, std::vector<BadString>& bad) {
  auto first = all.begin() + static_cast<std::ptrdiff_t>(n) * size;
  scratch.assign(first, first + size);
  try {
    return decode(scratch);
  } catch (const ProgramExit&) {
  }
  for (const StringField& f : strings) {
    if (scratch[f.at] <= f.max) continue;
    bad.push_back({n, f.name, scratch[f.at], f.max});
    scratch[f.at] = f.max;
  }
  return decode(scratch);
}

// The whole world in memory, as it stands in the files.
struct Image {
  Shape playerShape, mapShape, joinShape, courierShape, gangShape, messageShape;
  bool haveGangs = false;
  bool haveMessages = false;
  std::vector<PlayerRecord> players;  // index = record number, at most 32768
  std::vector<CityRecord> cities;     // index = city - 1, at most 1600
  bool joinHeaderThere = false;
  JoinHeader joinHeader;
  std::vector<OccupantLink> links;  // index = record number; [0] stands for the header
  bool courierHeaderThere = false;
  CourierHeader courierHeader;
  std::vector<CourierRecord> couriers;  // index = record number; [0] stands for the header
  std::vector<NpcRecord> gangs;         // at most 50
  std::vector<BadString> badPlayerStrings, badGangStrings;
};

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

// ---------------------------------------------------------------- words

// Aliases and names go into one line of plain text.
std::string Printable(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c < 32 || c > 126) c = '?';
  return out;
}

std::string Num(int64_t n) { return std::to_string(n); }

// "5, 9 to 12" for the record numbers 5, 9, 10, 11, 12 (sorted).
std::string Ranges(const std::vector<int32_t>& sorted) {
  std::string out;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += Num(sorted[i]);
    if (j > i) out += (j == i + 1 ? ", " : " to ") + Num(sorted[j]);
    i = j + 1;
  }
  return out;
}

std::string Where(const char* file, int32_t record, const std::string& label = "") {
  std::string s = file;
  if (record >= 0) s += " record " + Num(record);
  if (!label.empty()) s += " (" + label + ")";
  return s;
}

std::string CityLabel(int32_t city) { return "city " + Num(city); }

// ---------------------------------------------------------------- analysis

enum class Step { kEnd, kOutside, kLoop, kShared };

// How a walk of one list or chain ended.
struct WalkEnd {
  Step step = Step::kEnd;
  int32_t holder = 0;        // the record whose link made the bad step, 0 for the head
  int32_t target = 0;        // the record it named
  int32_t other = kNoOwner;  // kShared: the list that holds target
};

// A record a head names belongs to that head's list, whatever other list
// runs into it: claimed before any walk, the first claim of a record named
// by two heads winning.
void ClaimHead(int32_t head, int32_t list, int32_t last, std::vector<int32_t>& owner) {
  if (head >= 1 && head <= last && owner[static_cast<size_t>(head)] == kNoOwner) owner[static_cast<size_t>(head)] = list;
}

// Walks from head, claiming each record for list, and stops at the first
// step outside 1..last or onto a record already claimed: by this list (a
// loop) or another (a record in two lists). Each record is met once, so no
// damage makes it walk for ever.
template <typename NextOf>
WalkEnd Walk(int32_t head, int32_t list, int32_t last, std::vector<int32_t>& owner, std::vector<int32_t>* members,
             NextOf next) {
  WalkEnd e;
  int32_t holder = 0;
  for (int32_t n = head; n != 0; n = next(n)) {
    if (n < 1 || n > last) return WalkEnd{Step::kOutside, holder, n, kNoOwner};
    int32_t& o = owner[static_cast<size_t>(n)];
    bool ownHead = holder == 0 && o == list;
    if (o != kNoOwner && !ownHead) return WalkEnd{o == list ? Step::kLoop : Step::kShared, holder, n, o};
    o = list;
    if (members) members->push_back(n);
    holder = n;
  }
  return e;
}

// A bad step to be cut: list is the owner walked, the end says where.
struct Cut {
  int32_t list;
  WalkEnd end;
};

struct Analysis {
  std::vector<Finding> findings;
  int32_t cityCount = 0;  // cities in map.dat, at most 1600
  bool mapShort = false;

  int32_t joinLast = 0;  // the last link record a link may name
  std::vector<int32_t> linkOwner;
  std::vector<Cut> linkCuts;
  std::vector<std::vector<int32_t>> cityLinks;  // index city - 1: its list as walked, up to any cut
  std::vector<uint8_t> extraLink;               // per link record: to be taken out of its list

  int32_t courierLast = 0;
  std::vector<int32_t> courierOwner;
  std::vector<Cut> courierCuts;
  std::vector<int32_t> chainLength;  // per player
  std::vector<Step> headCut;         // per player: how a FirstMission that is a bad step goes wrong

  std::vector<int32_t> parkedAt;     // per player: the link that parks him rightly, 0 for none
  std::vector<int16_t> cityFromList;  // per player with no City of the map: the city his one list is in
  std::vector<std::array<int32_t, 3>> onMap;  // per player: henchmen, motorcycles, cars his cities hold

  void Add(FindingKind kind, WorldRule rule, const char* file, int32_t record, const std::string& label,
           const std::string& what) {
    findings.push_back(Finding{kind, rule, file, record, Where(file, record, label) + ": " + what});
  }
  void Fault(WorldRule rule, const char* file, int32_t record, const std::string& label, const std::string& what) {
    Add(FindingKind::kFault, rule, file, record, label, what);
  }
  void Leak(WorldRule rule, const char* file, int32_t record, const std::string& label, const std::string& what) {
    Add(FindingKind::kLeak, rule, file, record, label, what);
  }
};

bool InUse(const PlayerRecord& p) { return p.PlayerNo != -1; }
bool IsDestroyed(const PlayerRecord& p) { return p.Destroyed == 'Y'; }
bool InCount(int32_t n) { return n >= 0 && n <= kCountLimit; }

std::string PlayerLabel(const Image& w, int32_t p) {
  const std::string& alias = w.players[static_cast<size_t>(p)].Alias;
  return alias.empty() ? "" : Printable(alias);
}

std::string PlayerRef(const Image& w, int32_t p) {
  std::string label = PlayerLabel(w, p);
  return "player " + Num(p) + (label.empty() ? "" : " (" + label + ")");
}

std::string JoinListName(int32_t list) { return list == kFreeList ? "the free list" : "the list of city " + Num(list); }

std::string ChainName(const Image& w, int32_t list) {
  return list == kFreeList ? "the free list" : "the chain of " + PlayerRef(w, list);
}

std::string RecordsOf(int32_t last) { return last >= 1 ? "(records 1 to " + Num(last) + ")" : "(which holds none)"; }

void CheckShapes(const Image& w, Analysis& a) {
  struct Torn {
    const char* file;
    const Shape& shape;
    int size;
    bool there;
  };
  const Torn files[] = {{kPlayerFileName, w.playerShape, kPlayerRecordSize, true},
                        {kMapFileName, w.mapShape, kCityRecordSize, true},
                        {kJoinFileName, w.joinShape, kJoinRecordSize, true},
                        {kCourierFileName, w.courierShape, kCourierRecordSize, true},
                        {kGangFileName, w.gangShape, kNpcRecordSize, w.haveGangs},
                        {kMessageFileName, w.messageShape, kMessageRecordSize, w.haveMessages}};
  for (const Torn& t : files)
    if (t.there && t.shape.torn != 0)
      a.Leak(WorldRule::kTornRecord, t.file, AtMost(t.shape.whole, INT32_MAX), "",
             "torn, " + Num(t.shape.torn) + " of its " + Num(t.size) + " bytes");

  a.cityCount = AtMost(w.mapShape.whole, kCityCount);
  if (w.mapShape.whole < kCityCount) {
    a.mapShort = true;
    a.Fault(WorldRule::kMapSize, kMapFileName, -1, "",
            Num(w.mapShape.whole) + " cities, not " + Num(kCityCount) + "; nothing is mended while cities are missing");
  } else if (w.mapShape.whole > kCityCount) {
    a.Leak(WorldRule::kMapSize, kMapFileName, kCityCount, "",
           "records " + Num(kCityCount) + " to " + Num(w.mapShape.whole - 1) + " lie past city " + Num(kCityCount) +
               ", where the game never looks");
  }
  if (w.playerShape.whole > kNumberedRecords)
    a.Fault(WorldRule::kRecordLimit, kPlayerFileName, kNumberedRecords, "",
            "records " + Num(kNumberedRecords) + " to " + Num(w.playerShape.whole - 1) + " lie past " +
                Num(kLastNumber) + ", which no PlayerNo can name");
  struct Listed {
    const char* file;
    const Shape& shape;
  };
  for (const Listed& l : {Listed{kJoinFileName, w.joinShape}, Listed{kCourierFileName, w.courierShape}}) {
    if (l.shape.whole == 0)
      a.Fault(WorldRule::kNoHeader, l.file, 0, "", "missing: the file holds no header");
    else if (l.shape.whole > kNumberedRecords)
      a.Leak(WorldRule::kRecordLimit, l.file, kNumberedRecords, "",
             "records " + Num(kNumberedRecords) + " to " + Num(l.shape.whole - 1) + " lie past " + Num(kLastNumber) +
                 ", which no link can name");
  }
  if (w.haveGangs && w.gangShape.whole > kMaxGangs)
    a.Fault(WorldRule::kGangCount, kGangFileName, -1, "",
            Num(w.gangShape.whole) + " gangs, more than the " + Num(kMaxGangs) + " the game can hold");
}

// A header's LastRecord against the file's last record. Short of the file,
// the game would hand out again the records past it; harmless while none of
// them is in use. Beyond the file, the game leaves a hole of unused records
// when it next grows the file, unless LastRecord is negative or at the end
// of the numbers, when growing stops the game.
void CheckLastRecord(Analysis& a, const char* file, int16_t lastRecord, int32_t fileLast,
                     const std::vector<int32_t>& owner, const std::function<std::string(int32_t)>& listName) {
  if (lastRecord == fileLast) return;
  std::string what = "header LastRecord " + Num(lastRecord) + ", but the file's last record is " + Num(fileLast);
  if (lastRecord < 0 || lastRecord >= kLastNumber) {
    a.Fault(WorldRule::kLastRecord, file, 0, "", what + "; the game stops when it next grows the file");
    return;
  }
  if (lastRecord > fileLast) {
    a.Leak(WorldRule::kLastRecord, file, 0, "",
           what + "; the game would leave records " + Num(fileLast + 1) + " to " + Num(lastRecord) + " as a hole");
    return;
  }
  for (int32_t n = lastRecord + 1; n <= fileLast; ++n) {
    if (owner[static_cast<size_t>(n)] == kNoOwner) continue;
    a.Fault(WorldRule::kLastRecord, file, 0, "",
            what + "; the game would hand out record " + Num(n) + " again, which is in " +
                listName(owner[static_cast<size_t>(n)]));
    return;
  }
  a.Leak(WorldRule::kLastRecord, file, 0, "",
         what + "; records " + Num(lastRecord + 1) + " to " + Num(fileLast) + " lie unused past it");
}

void CheckRecordNumbers(const Image& w, Analysis& a) {
  for (size_t i = 0; i < w.players.size(); ++i) {
    const PlayerRecord& p = w.players[i];
    int32_t n = static_cast<int32_t>(i);
    if (InUse(p) && p.PlayerNo != n)
      a.Fault(WorldRule::kPlayerNo, kPlayerFileName, n, PlayerLabel(w, n),
              "PlayerNo " + Num(p.PlayerNo) + ", neither its position " + Num(n) + " nor -1 for a free record");
  }
  for (const BadString& b : w.badPlayerStrings)
    a.Fault(WorldRule::kStringLength, kPlayerFileName, b.record, "",
            b.field + std::string(" length byte ") + Num(b.length) + ", past its " + Num(b.max) + " characters");
  for (size_t i = 0; i < w.cities.size(); ++i) {
    int32_t city = static_cast<int32_t>(i) + 1;
    if (w.cities[i].CityNo != city)
      a.Fault(WorldRule::kCityNo, kMapFileName, city - 1, "",
              "CityNo " + Num(w.cities[i].CityNo) + ", not " + Num(city));
  }
}

void CheckJoin(const Image& w, Analysis& a) {
  a.joinLast = std::max<int32_t>(static_cast<int32_t>(w.links.size()) - 1, 0);
  a.linkOwner.assign(static_cast<size_t>(a.joinLast) + 1, kNoOwner);
  a.cityLinks.assign(static_cast<size_t>(a.cityCount), {});
  auto next = [&](int32_t n) { return w.links[static_cast<size_t>(n)].Next; };
  auto report = [&](int32_t list, const WalkEnd& e) {
    a.linkCuts.push_back({list, e});
    const char* file = kJoinFileName;
    int32_t record = e.holder;
    std::string label, field;
    if (e.holder != 0) {
      field = "Next " + Num(e.target) + " in " + JoinListName(list);
    } else if (list == kFreeList) {
      field = "FreeHead " + Num(e.target);
    } else {
      file = kMapFileName;
      record = list - 1;
      label = CityLabel(list);
      field = "OccupantHead " + Num(e.target);
    }
    if (e.step == Step::kOutside)
      a.Fault(WorldRule::kLinkOutside, file, record, label,
              field + " is outside " + kJoinFileName + " " + RecordsOf(a.joinLast));
    else if (e.step == Step::kLoop)
      a.Fault(WorldRule::kLoop, file, record, label, field + " leads back to record " + Num(e.target) + " (a loop)");
    else
      a.Fault(WorldRule::kTwoLists, file, record, label,
              field + " leads to record " + Num(e.target) + ", which is in " + JoinListName(e.other) +
                  " (a link in two lists)");
  };
  // The cities' lists first: a link a city holds carries a player, one on
  // the free list nothing, so a link in both stays with the city.
  for (int32_t city = 1; city <= a.cityCount; ++city)
    ClaimHead(w.cities[static_cast<size_t>(city) - 1].OccupantHead, city, a.joinLast, a.linkOwner);
  for (int32_t city = 1; city <= a.cityCount; ++city) {
    WalkEnd e = Walk(w.cities[static_cast<size_t>(city) - 1].OccupantHead, city, a.joinLast, a.linkOwner,
                     &a.cityLinks[static_cast<size_t>(city) - 1], next);
    if (e.step != Step::kEnd) report(city, e);
  }
  if (!w.joinHeaderThere) return;
  WalkEnd e = Walk(w.joinHeader.FreeHead, kFreeList, a.joinLast, a.linkOwner, nullptr, next);
  if (e.step != Step::kEnd) report(kFreeList, e);
  for (int32_t n = 1; n <= a.joinLast; ++n)
    if (a.linkOwner[static_cast<size_t>(n)] == kNoOwner)
      a.Leak(WorldRule::kLeaked, kJoinFileName, n, "", "in no city's list and not on the free list");
  CheckLastRecord(a, kJoinFileName, w.joinHeader.LastRecord, a.joinLast, a.linkOwner, JoinListName);
}

bool CityOnMap(const Analysis& a, int32_t city) { return city >= 1 && city <= a.cityCount; }

// Who each list parks: every player away and not destroyed once, in the
// list of his City, and nobody else.
void CheckParking(const Image& w, Analysis& a) {
  const int32_t players = static_cast<int32_t>(w.players.size());
  a.parkedAt.assign(w.players.size(), 0);
  a.cityFromList.assign(w.players.size(), 0);
  a.extraLink.assign(a.linkOwner.size(), 0);
  for (int32_t city = 1; city <= a.cityCount; ++city) {
    for (int32_t n : a.cityLinks[static_cast<size_t>(city) - 1]) {
      int32_t who = w.links[static_cast<size_t>(n)].Player;
      auto extra = [&](WorldRule rule, const std::string& what) {
        a.extraLink[static_cast<size_t>(n)] = 1;
        a.Fault(rule, kJoinFileName, n, "", "the list of city " + Num(city) + " parks " + what);
      };
      if (who < 0 || who >= players) {
        extra(WorldRule::kParkedOutside, "player " + Num(who) + ", outside " + kPlayerFileName + " " +
                                             (players > 0 ? "(players 0 to " + Num(players - 1) + ")" : "(which holds none)"));
        continue;
      }
      const PlayerRecord& p = w.players[static_cast<size_t>(who)];
      int32_t& at = a.parkedAt[static_cast<size_t>(who)];
      if (!InUse(p)) {
        extra(WorldRule::kParkedFree, "player " + Num(who) + ", whose record is free");
      } else if (IsDestroyed(p)) {
        extra(WorldRule::kParkedDestroyed, PlayerRef(w, who) + ", who is destroyed");
      } else if (CityOnMap(a, p.City) && p.City != city) {
        extra(WorldRule::kParkedWrongCity, PlayerRef(w, who) + ", whose City is " + Num(p.City));
      } else if (!CityOnMap(a, p.City) && at != 0) {
        // The first list that holds him stands for his City, so this one is
        // as wrong as it will be once his City is mended.
        extra(WorldRule::kParkedWrongCity, PlayerRef(w, who) + ", whose City " + Num(p.City) +
                                               " is no city, and who is parked in city " +
                                               Num(a.cityFromList[static_cast<size_t>(who)]) + " already");
      } else if (at != 0) {
        extra(WorldRule::kParkedTwice, PlayerRef(w, who) + " again; record " + Num(at) + " parks the player already");
      } else {
        // With no City of the map, the one list that holds him says where he is.
        at = n;
        if (!CityOnMap(a, p.City)) a.cityFromList[static_cast<size_t>(who)] = static_cast<int16_t>(city);
      }
    }
  }
  for (int32_t i = 0; i < players; ++i) {
    const PlayerRecord& p = w.players[static_cast<size_t>(i)];
    if (!InUse(p)) continue;
    if (!CityOnMap(a, p.City))
      a.Fault(WorldRule::kPlayerCity, kPlayerFileName, i, PlayerLabel(w, i),
              "City " + Num(p.City) + ", no city of the map (1 to " + Num(a.cityCount) + ")");
    if (!IsDestroyed(p) && a.parkedAt[static_cast<size_t>(i)] == 0)
      a.Fault(WorldRule::kNotParked, kPlayerFileName, i, PlayerLabel(w, i),
              "away and not destroyed, but parked in no city's list (City " + Num(p.City) + ")");
  }
}

std::string Force(int32_t henchmen, int32_t motorcycles, int32_t cars) {
  return Num(henchmen) + " henchmen, " + Num(motorcycles) + " motorcycles, " + Num(cars) + " cars";
}

// Each city's force and its Defender, each player's deployed totals and the
// counts the game caps.
void CheckForces(const Image& w, Analysis& a) {
  const int32_t players = static_cast<int32_t>(w.players.size());
  a.onMap.assign(w.players.size(), {0, 0, 0});
  for (int32_t city = 1; city <= a.cityCount; ++city) {
    const CityRecord& c = w.cities[static_cast<size_t>(city) - 1];
    const int32_t record = city - 1;
    // Words are made only for a finding: most cities have none.
    auto label = [city] { return CityLabel(city); };
    const Named forces[] = {
        {"DefenseHenchmen", c.DefenseHenchmen}, {"DefenseMotorcycles", c.DefenseMotorcycles}, {"DefenseCars", c.DefenseCars}};
    for (const Named& f : forces)
      if (!InCount(f.value))
        a.Fault(WorldRule::kCountRange, kMapFileName, record, label(),
                std::string(f.name) + " " + Num(f.value) + ", outside 0 to " + Num(kCountLimit));
    bool force = c.DefenseHenchmen != 0 || c.DefenseMotorcycles != 0 || c.DefenseCars != 0;
    auto held = [&c] { return "a defence force of " + Force(c.DefenseHenchmen, c.DefenseMotorcycles, c.DefenseCars); };
    if (!force) {
      if (c.Defender != -1)
        a.Fault(WorldRule::kDefenderNoForce, kMapFileName, record, label(),
                "Defender " + Num(c.Defender) + " with no defence force");
    } else if (c.Defender == -1) {
      a.Fault(WorldRule::kForceNoDefender, kMapFileName, record, label(), held() + " but Defender -1");
    } else if (c.Defender < 0 || c.Defender >= players) {
      a.Fault(WorldRule::kDefenderNotLive, kMapFileName, record, label(),
              held() + " left by player " + Num(c.Defender) + ", outside " + kPlayerFileName);
    } else if (!InUse(w.players[static_cast<size_t>(c.Defender)])) {
      a.Fault(WorldRule::kDefenderNotLive, kMapFileName, record, label(),
              held() + " left by player " + Num(c.Defender) + ", whose record is free");
    } else {
      std::array<int32_t, 3>& t = a.onMap[static_cast<size_t>(c.Defender)];
      t[0] += c.DefenseHenchmen;
      t[1] += c.DefenseMotorcycles;
      t[2] += c.DefenseCars;
      if (IsDestroyed(w.players[static_cast<size_t>(c.Defender)]))
        a.Fault(WorldRule::kDefenderNotLive, kMapFileName, record, label(),
                held() + " left by " + PlayerRef(w, c.Defender) + ", who is destroyed");
    }
  }
  for (int32_t i = 0; i < players; ++i) {
    const PlayerRecord& p = w.players[static_cast<size_t>(i)];
    if (!InUse(p)) continue;
    auto label = [&w, i] { return PlayerLabel(w, i); };
    const Named counts[] = {{"Henchmen", p.Henchmen},
                            {"Motorcycles", p.Motorcycles},
                            {"Cars", p.Cars},
                            {"EighteenWheelers", p.EighteenWheelers},
                            {"TurnsLeft", p.TurnsLeft}};
    for (const Named& c : counts)
      if (!InCount(c.value))
        a.Fault(WorldRule::kCountRange, kPlayerFileName, i, label(),
                std::string(c.name) + " " + Num(c.value) + ", outside 0 to " + Num(kCountLimit));
    const std::array<int32_t, 3>& t = a.onMap[static_cast<size_t>(i)];
    if (!InCount(t[0]) || !InCount(t[1]) || !InCount(t[2])) {
      a.Fault(WorldRule::kCountRange, kPlayerFileName, i, label(),
              "the cities this player defends hold " + Force(t[0], t[1], t[2]) + ", beyond the 0 to " + Num(kCountLimit) +
                  " a deployed total can hold");
    } else if (p.DeployedHenchmen != t[0] || p.DeployedMotorcycles != t[1] || p.DeployedCars != t[2]) {
      a.Fault(WorldRule::kDeployedTotals, kPlayerFileName, i, label(),
              "deployed " + Force(p.DeployedHenchmen, p.DeployedMotorcycles, p.DeployedCars) +
                  ", but the cities this player defends hold " + Force(t[0], t[1], t[2]));
    }
  }
}

void CheckCourier(const Image& w, Analysis& a) {
  a.courierLast = std::max<int32_t>(static_cast<int32_t>(w.couriers.size()) - 1, 0);
  a.courierOwner.assign(static_cast<size_t>(a.courierLast) + 1, kNoOwner);
  a.chainLength.assign(w.players.size(), 0);
  a.headCut.assign(w.players.size(), Step::kEnd);
  auto next = [&](int32_t n) { return w.couriers[static_cast<size_t>(n)].NextRecord; };
  auto report = [&](int32_t list, const WalkEnd& e) {
    a.courierCuts.push_back({list, e});
    const char* file = kCourierFileName;
    int32_t record = e.holder;
    std::string label, field;
    if (e.holder != 0) {
      field = "NextRecord " + Num(e.target) + " in " + ChainName(w, list);
    } else if (list == kFreeList) {
      field = "FreeHead " + Num(e.target);
    } else {
      file = kPlayerFileName;
      record = list;
      label = PlayerLabel(w, list);
      field = "FirstMission " + Num(e.target);
      a.headCut[static_cast<size_t>(list)] = e.step;
    }
    if (e.step == Step::kOutside)
      a.Fault(WorldRule::kLinkOutside, file, record, label,
              field + " is outside " + kCourierFileName + " " + RecordsOf(a.courierLast));
    else if (e.step == Step::kLoop)
      a.Fault(WorldRule::kLoop, file, record, label, field + " leads back to record " + Num(e.target) + " (a loop)");
    else
      a.Fault(WorldRule::kTwoLists, file, record, label,
              field + " leads to record " + Num(e.target) + ", which is in " + ChainName(w, e.other) +
                  " (a record in two chains)");
  };
  // Players' chains first: a record a chain holds is a mission, one on the
  // free list nothing, so a record in both stays with the player.
  for (size_t i = 0; i < w.players.size(); ++i)
    if (InUse(w.players[i])) ClaimHead(w.players[i].FirstMission, static_cast<int32_t>(i), a.courierLast, a.courierOwner);
  for (size_t i = 0; i < w.players.size(); ++i) {
    if (!InUse(w.players[i])) continue;
    int32_t p = static_cast<int32_t>(i);
    std::vector<int32_t> chain;
    WalkEnd e = Walk(w.players[i].FirstMission, p, a.courierLast, a.courierOwner, &chain, next);
    a.chainLength[i] = static_cast<int32_t>(chain.size());
    if (e.step != Step::kEnd) report(p, e);
  }
  if (w.courierHeaderThere) {
    WalkEnd e = Walk(w.courierHeader.FreeHead, kFreeList, a.courierLast, a.courierOwner, nullptr, next);
    if (e.step != Step::kEnd) report(kFreeList, e);
    for (int32_t n = 1; n <= a.courierLast; ++n)
      if (a.courierOwner[static_cast<size_t>(n)] == kNoOwner)
        a.Leak(WorldRule::kLeaked, kCourierFileName, n, "", "in no player's chain and not on the free list");
    CheckLastRecord(a, kCourierFileName, w.courierHeader.LastRecord, a.courierLast, a.courierOwner,
                    [&](int32_t list) { return ChainName(w, list); });
  }
  for (size_t i = 0; i < w.players.size(); ++i) {
    const PlayerRecord& p = w.players[i];
    if (!InUse(p)) continue;
    int32_t n = static_cast<int32_t>(i);
    int32_t length = a.chainLength[i];
    if (!InCount(length))
      a.Fault(WorldRule::kCountRange, kPlayerFileName, n, PlayerLabel(w, n),
              "the chain holds " + Num(length) + " missions, more than MissionCount can count");
    else if (p.MissionCount != length)
      a.Fault(WorldRule::kMissionCount, kPlayerFileName, n, PlayerLabel(w, n),
              "MissionCount " + Num(p.MissionCount) + ", but the chain from record " + Num(p.FirstMission) +
                  " holds " + Num(length));
  }
}

void CheckGangs(const Image& w, Analysis& a) {
  if (!w.haveGangs) return;
  for (const BadString& b : w.badGangStrings)
    a.Fault(WorldRule::kStringLength, kGangFileName, b.record, "",
            b.field + std::string(" length byte ") + Num(b.length) + ", past its " + Num(b.max) + " characters");
  for (size_t i = 0; i < w.gangs.size(); ++i) {
    const NpcRecord& g = w.gangs[i];
    int32_t n = static_cast<int32_t>(i);
    std::string label = Printable(g.Name);
    if (g.RecordNo != n)
      a.Fault(WorldRule::kGangRecordNo, kGangFileName, n, label,
              "RecordNo " + Num(g.RecordNo) + ", not its position " + Num(n));
    if (g.Side != 0 && g.Side != 1)
      a.Fault(WorldRule::kGangSide, kGangFileName, n, label, "Side " + Num(g.Side) + ", neither 0 nor 1");
    // A dead gang's City means nothing: it comes back in a city drawn afresh.
    if (g.Strength > 0 && (g.City < 1 || g.City > kCityCount))
      a.Fault(WorldRule::kGangCity, kGangFileName, n, label,
              "alive in city " + Num(g.City) + ", outside 1 to " + Num(kCityCount));
  }
}

int FileRank(const std::string& file) {
  const char* order[] = {kPlayerFileName, kMapFileName,  kJoinFileName,
                         kCourierFileName, kGangFileName, kMessageFileName};
  for (int i = 0; i < 6; ++i)
    if (file == order[i]) return i;
  return 6;
}

Analysis Analyse(const Image& w) {
  Analysis a;
  CheckShapes(w, a);
  CheckRecordNumbers(w, a);
  CheckJoin(w, a);
  CheckParking(w, a);
  CheckForces(w, a);
  CheckCourier(w, a);
  CheckGangs(w, a);
  // File by file, record by record, for the sysop to read.
  std::stable_sort(a.findings.begin(), a.findings.end(), [](const Finding& x, const Finding& y) {
    int fx = FileRank(x.file), fy = FileRank(y.file);
    return fx != fy ? fx < fy : x.record < y.record;
  });
  return a;
}

// ---------------------------------------------------------------- repair

const char* Reason(Step step) {
  switch (step) {
    case Step::kOutside: return "it led outside the file";
    case Step::kLoop: return "it led back into its own list";
    default: return "it led into another list";
  }
}

class Mender {
 public:
  Mender(const WorldFiles& f, Image& w, Analysis& a, std::vector<std::string>& changes)
      : f_(f), w_(w), a_(a), changes_(changes) {}

  void Run() {
    CutTails();
    Headers();
    Gangs();
    Cities();
    LinkCuts();
    CourierCuts();
    Players();
    Park();
    Unlink();
    ReclaimLinks();
    ReclaimCouriers();
  }

 private:
  void Say(std::string line) { changes_.push_back(std::move(line)); }

  void PutLink(int32_t n) { f_.join.Write(n, EncodeLink(w_.links[static_cast<size_t>(n)])); }
  void PutJoinHeader() { f_.join.Write(0, EncodeJoinHeader(w_.joinHeader)); }
  void PutCity(int32_t city) { f_.map.Write(city - 1, EncodeCity(w_.cities[static_cast<size_t>(city) - 1])); }
  void PutCourier(int32_t n) { f_.courier.Write(n, EncodeCourier(w_.couriers[static_cast<size_t>(n)])); }
  void PutCourierHeader() { f_.courier.Write(0, EncodeCourierHeader(w_.courierHeader)); }

  // Torn tails and records no number can reach go first: nothing names them.
  void CutTails() {
    struct Tail {
      RecordFile* file;
      const char* name;
      const Shape& shape;
      int64_t keep;
    };
    const Tail tails[] = {
        {&f_.players, kPlayerFileName, w_.playerShape, w_.playerShape.whole},
        {&f_.map, kMapFileName, w_.mapShape, std::min<int64_t>(w_.mapShape.whole, kCityCount)},
        {&f_.join, kJoinFileName, w_.joinShape, std::min<int64_t>(w_.joinShape.whole, kNumberedRecords)},
        {&f_.courier, kCourierFileName, w_.courierShape, std::min<int64_t>(w_.courierShape.whole, kNumberedRecords)},
        {f_.gangs, kGangFileName, w_.gangShape, w_.gangShape.whole},
        {f_.messages, kMessageFileName, w_.messageShape, w_.messageShape.whole},
    };
    for (const Tail& t : tails) {
      if (!t.file || t.keep > INT32_MAX) continue;
      int64_t records = t.shape.whole;
      if (t.shape.torn == 0 && records == t.keep) continue;
      t.file->Truncate(static_cast<int32_t>(t.keep));
      std::string what;
      if (records > t.keep) what = "records " + Num(t.keep) + " to " + Num(records - 1);
      if (t.shape.torn != 0) what += (what.empty() ? "" : " and ") + std::string("the torn record ") + Num(records);
      if (t.shape.torn != 0) what += " (" + Num(t.shape.torn) + " bytes)";
      Say(std::string(t.name) + ": cut off " + what + "; " + Num(t.keep) + (t.keep == 1 ? " record stays" : " records stay"));
    }
  }

  void Headers() {
    if (!w_.joinHeaderThere) {
      w_.joinHeaderThere = true;
      w_.joinHeader = JoinHeader{};
      w_.links.assign(1, OccupantLink{});
      PutJoinHeader();
      Say(std::string(kJoinFileName) + " record 0: wrote the missing header (no links, an empty free list)");
    } else if (w_.joinHeader.LastRecord != a_.joinLast) {
      int16_t was = w_.joinHeader.LastRecord;
      w_.joinHeader.LastRecord = static_cast<int16_t>(a_.joinLast);
      PutJoinHeader();
      Say(std::string(kJoinFileName) + " record 0: LastRecord " + Num(was) + " set to " + Num(a_.joinLast) +
          ", the file's last record");
    }
    if (!w_.courierHeaderThere) {
      w_.courierHeaderThere = true;
      w_.courierHeader = CourierHeader{};
      w_.couriers.assign(1, CourierRecord{});
      PutCourierHeader();
      Say(std::string(kCourierFileName) + " record 0: wrote the missing header (no records, an empty free list)");
    } else if (w_.courierHeader.LastRecord != a_.courierLast) {
      int16_t was = w_.courierHeader.LastRecord;
      w_.courierHeader.LastRecord = static_cast<int16_t>(a_.courierLast);
      PutCourierHeader();
      Say(std::string(kCourierFileName) + " record 0: LastRecord " + Num(was) + " set to " + Num(a_.courierLast) +
          ", the file's last record");
    }
  }

  void Gangs() {
    if (!f_.gangs) return;
    std::vector<std::string> lines;
    std::vector<uint8_t> changed(w_.gangs.size(), 0);
    for (const BadString& b : w_.badGangStrings) {
      changed[static_cast<size_t>(b.record)] = 1;
      lines.push_back(Where(kGangFileName, b.record) + ": " + b.field + " length byte " + Num(b.length) + " cut to " +
                      Num(b.max) + ", the whole field");
    }
    for (size_t i = 0; i < w_.gangs.size(); ++i) {
      NpcRecord& g = w_.gangs[i];
      int16_t n = static_cast<int16_t>(i);
      if (g.RecordNo != n) {
        lines.push_back(Where(kGangFileName, n) + ": RecordNo " + Num(g.RecordNo) + " set to " + Num(n) +
                        ", its position");
        g.RecordNo = n;
        changed[i] = 1;
      }
    }
    for (size_t i = 0; i < w_.gangs.size(); ++i)
      if (changed[i]) f_.gangs->Write(static_cast<int32_t>(i), EncodeNpc(w_.gangs[i]));
    for (std::string& l : lines) Say(std::move(l));
  }

  // Each city record written once, with all its mends.
  void Cities() {
    std::vector<int32_t> headCut(static_cast<size_t>(a_.cityCount) + 1, 0);
    std::vector<Step> headStep(static_cast<size_t>(a_.cityCount) + 1, Step::kEnd);
    for (const Cut& c : a_.linkCuts)
      if (c.list > 0 && c.end.holder == 0) {
        headCut[static_cast<size_t>(c.list)] = 1;
        headStep[static_cast<size_t>(c.list)] = c.end.step;
      }
    for (int32_t city = 1; city <= a_.cityCount; ++city) {
      CityRecord& c = w_.cities[static_cast<size_t>(city) - 1];
      const std::string at = Where(kMapFileName, city - 1, CityLabel(city)) + ": ";
      std::vector<std::string> lines;
      if (c.CityNo != city) {
        lines.push_back(at + "CityNo " + Num(c.CityNo) + " set to " + Num(city));
        c.CityNo = static_cast<int16_t>(city);
      }
      bool force = c.DefenseHenchmen != 0 || c.DefenseMotorcycles != 0 || c.DefenseCars != 0;
      if (!force && c.Defender != -1) {
        lines.push_back(at + "Defender " + Num(c.Defender) + " set to -1, as the city has no defence force");
        c.Defender = -1;
      }
      if (headCut[static_cast<size_t>(city)]) {
        lines.push_back(at + "OccupantHead " + Num(c.OccupantHead) + " set to 0 (" +
                        Reason(headStep[static_cast<size_t>(city)]) + ")");
        c.OccupantHead = 0;
      }
      if (lines.empty()) continue;
      PutCity(city);
      for (std::string& l : lines) Say(std::move(l));
    }
  }

  void LinkCuts() {
    for (const Cut& c : a_.linkCuts) {
      if (c.end.holder != 0) {
        OccupantLink& l = w_.links[static_cast<size_t>(c.end.holder)];
        Say(Where(kJoinFileName, c.end.holder) + ": Next " + Num(l.Next) + " set to 0, ending " +
            JoinListName(c.list) + " (" + Reason(c.end.step) + ")");
        l.Next = 0;
        PutLink(c.end.holder);
      } else if (c.list == kFreeList) {
        Say(Where(kJoinFileName, 0) + ": FreeHead " + Num(w_.joinHeader.FreeHead) + " set to 0 (" +
            Reason(c.end.step) + ")");
        w_.joinHeader.FreeHead = 0;
        PutJoinHeader();
      }
    }
  }

  void CourierCuts() {
    for (const Cut& c : a_.courierCuts) {
      if (c.end.holder != 0) {
        CourierRecord& r = w_.couriers[static_cast<size_t>(c.end.holder)];
        Say(Where(kCourierFileName, c.end.holder) + ": NextRecord " + Num(r.NextRecord) + " set to 0, ending " +
            ChainName(w_, c.list) + " (" + Reason(c.end.step) + ")");
        r.NextRecord = 0;
        PutCourier(c.end.holder);
      } else if (c.list == kFreeList) {
        Say(Where(kCourierFileName, 0) + ": FreeHead " + Num(w_.courierHeader.FreeHead) + " set to 0 (" +
            Reason(c.end.step) + ")");
        w_.courierHeader.FreeHead = 0;
        PutCourierHeader();
      }
    }
  }

  // Each player record written once, with all its mends.
  void Players() {
    std::vector<std::vector<std::string>> lines(w_.players.size());
    for (const BadString& b : w_.badPlayerStrings) {
      lines[static_cast<size_t>(b.record)].push_back(std::string(b.field) + " length byte " + Num(b.length) +
                                                     " cut to " + Num(b.max) + ", the whole field");
    }
    for (size_t i = 0; i < w_.players.size(); ++i) {
      PlayerRecord& p = w_.players[i];
      if (!InUse(p)) continue;
      int32_t n = static_cast<int32_t>(i);
      std::vector<std::string>& said = lines[i];
      if (p.PlayerNo != n) {
        said.push_back("PlayerNo " + Num(p.PlayerNo) + " set to " + Num(n) + ", its position");
        p.PlayerNo = static_cast<int16_t>(n);
      }
      if (!CityOnMap(a_, p.City)) {
        int16_t city = a_.cityFromList[i] != 0 ? a_.cityFromList[i] : int16_t{1};
        said.push_back("City " + Num(p.City) + " set to " + Num(city) +
                       (a_.cityFromList[i] != 0 ? ", the city whose list holds the player" : ""));
        p.City = city;
      }
      if (a_.headCut[i] != Step::kEnd) {
        said.push_back("FirstMission " + Num(p.FirstMission) + " set to 0 (" + Reason(a_.headCut[i]) + ")");
        p.FirstMission = 0;
      }
      int32_t length = a_.chainLength[i];
      if (InCount(length) && p.MissionCount != length) {
        said.push_back("MissionCount " + Num(p.MissionCount) + " set to " + Num(length) + ", the length of the chain");
        p.MissionCount = static_cast<int16_t>(length);
      }
      const std::array<int32_t, 3>& t = a_.onMap[i];
      if (InCount(t[0]) && InCount(t[1]) && InCount(t[2]) &&
          (p.DeployedHenchmen != t[0] || p.DeployedMotorcycles != t[1] || p.DeployedCars != t[2])) {
        said.push_back("deployed " + Force(p.DeployedHenchmen, p.DeployedMotorcycles, p.DeployedCars) + " set to " +
                       Force(t[0], t[1], t[2]) + ", what the cities this player defends hold");
        p.DeployedHenchmen = static_cast<int16_t>(t[0]);
        p.DeployedMotorcycles = static_cast<int16_t>(t[1]);
        p.DeployedCars = static_cast<int16_t>(t[2]);
      }
    }
    for (size_t i = 0; i < w_.players.size(); ++i) {
      if (lines[i].empty()) continue;
      int32_t n = static_cast<int32_t>(i);
      // At its own place, a free record too: the game's scan of the file
      // reads every record, and a bad length there stops it.
      f_.players.Write(n, EncodePlayer(w_.players[i]));
      std::string at = Where(kPlayerFileName, n, PlayerLabel(w_, n)) + ": ";
      for (std::string& l : lines[i]) Say(at + l);
    }
  }

  // A record for a new link: one in no list first (nothing else needs
  // writing for it), then the free list's head (the header first, as the
  // game does), else a new one at the end. For a new one the caller writes
  // the record before the header counts it. 0 when the file is full.
  int32_t TakeLink(bool& appended) {
    appended = false;
    for (; leakCursor_ <= a_.joinLast; ++leakCursor_)
      if (a_.linkOwner[static_cast<size_t>(leakCursor_)] == kNoOwner) return leakCursor_++;
    if (w_.joinHeader.FreeHead != 0) {
      int32_t n = w_.joinHeader.FreeHead;
      w_.joinHeader.FreeHead = w_.links[static_cast<size_t>(n)].Next;
      PutJoinHeader();
      return n;
    }
    if (a_.joinLast >= kLastNumber) return 0;
    appended = true;
    int32_t n = ++a_.joinLast;
    w_.links.emplace_back();
    a_.linkOwner.push_back(kNoOwner);
    a_.extraLink.push_back(0);
    return n;
  }

  // Parks each player who should be and is not, at the head of his City's
  // list: the link first, then the city's head that names it.
  void Park() {
    for (size_t i = 0; i < w_.players.size(); ++i) {
      const PlayerRecord& p = w_.players[i];
      if (!InUse(p) || IsDestroyed(p) || a_.parkedAt[i] != 0) continue;
      int32_t player = static_cast<int32_t>(i);
      int32_t city = p.City;
      bool appended = false;
      int32_t n = TakeLink(appended);
      if (n == 0) return;  // joinfile.dat is full; the check afterwards says who is left
      CityRecord& c = w_.cities[static_cast<size_t>(city) - 1];
      w_.links[static_cast<size_t>(n)] = OccupantLink{static_cast<int16_t>(player), c.OccupantHead};
      PutLink(n);
      if (appended) {
        w_.joinHeader.LastRecord = static_cast<int16_t>(n);
        PutJoinHeader();
      }
      c.OccupantHead = static_cast<int16_t>(n);
      PutCity(city);
      a_.linkOwner[static_cast<size_t>(n)] = city;
      a_.parkedAt[i] = n;
      a_.cityLinks[static_cast<size_t>(city) - 1].insert(a_.cityLinks[static_cast<size_t>(city) - 1].begin(), n);
      Say(Where(kJoinFileName, n) + ": parked " + PlayerRef(w_, player) + " in city " + Num(city) + ", the player's City");
    }
  }

  // Takes the links that park nobody rightly out of their lists: the link
  // before each (or the city's head) skips it, which leaves it in no list.
  void Unlink() {
    for (int32_t city = 1; city <= a_.cityCount; ++city) {
      std::vector<int32_t>& list = a_.cityLinks[static_cast<size_t>(city) - 1];
      if (std::none_of(list.begin(), list.end(), [&](int32_t n) { return a_.extraLink[static_cast<size_t>(n)]; }))
        continue;
      std::vector<int32_t> kept;
      for (int32_t n : list) {
        if (!a_.extraLink[static_cast<size_t>(n)]) {
          kept.push_back(n);
          continue;
        }
        int16_t next = w_.links[static_cast<size_t>(n)].Next;
        if (kept.empty()) {
          w_.cities[static_cast<size_t>(city) - 1].OccupantHead = next;
          PutCity(city);
        } else {
          w_.links[static_cast<size_t>(kept.back())].Next = next;
          PutLink(kept.back());
        }
        a_.linkOwner[static_cast<size_t>(n)] = kNoOwner;
        Say(Where(kJoinFileName, n) + ": taken out of the list of city " + Num(city) + ", where it parked player " +
            Num(w_.links[static_cast<size_t>(n)].Player) + " wrongly");
      }
      list = std::move(kept);
    }
  }

  // Records in no list go onto the free list: first they are chained to one
  // another and to the old free list, while nothing names them yet, then
  // the header takes the first of them.
  void ReclaimLinks() {
    std::vector<int32_t> lost;
    for (int32_t n = 1; n <= a_.joinLast; ++n)
      if (a_.linkOwner[static_cast<size_t>(n)] == kNoOwner) lost.push_back(n);
    if (lost.empty()) return;
    for (size_t i = 0; i < lost.size(); ++i) {
      int16_t next = i + 1 < lost.size() ? static_cast<int16_t>(lost[i + 1]) : w_.joinHeader.FreeHead;
      w_.links[static_cast<size_t>(lost[i])] = OccupantLink{0, next};
      PutLink(lost[i]);
    }
    w_.joinHeader.FreeHead = static_cast<int16_t>(lost.front());
    PutJoinHeader();
    Say(std::string(kJoinFileName) + ": records " + Ranges(lost) + " put on the free list");
  }

  void ReclaimCouriers() {
    std::vector<int32_t> lost;
    for (int32_t n = 1; n <= a_.courierLast; ++n)
      if (a_.courierOwner[static_cast<size_t>(n)] == kNoOwner) lost.push_back(n);
    if (lost.empty()) return;
    for (size_t i = 0; i < lost.size(); ++i) {
      CourierRecord freed;
      freed.NextRecord = i + 1 < lost.size() ? static_cast<int16_t>(lost[i + 1]) : w_.courierHeader.FreeHead;
      w_.couriers[static_cast<size_t>(lost[i])] = freed;
      PutCourier(lost[i]);
    }
    w_.courierHeader.FreeHead = static_cast<int16_t>(lost.front());
    PutCourierHeader();
    Say(std::string(kCourierFileName) + ": records " + Ranges(lost) + " put on the free list");
  }

  const WorldFiles& f_;
  Image& w_;
  Analysis& a_;
  std::vector<std::string>& changes_;
  int32_t leakCursor_ = 1;
};

}  // namespace

std::string FindingLine(const Finding& f) {
  return std::string(f.kind == FindingKind::kFault ? "fault: " : "leak: ") + f.text;
}

std::vector<Finding> CheckWorld(const WorldFiles& files) { return Analyse(ReadImage(files)).findings; }

RepairReport RepairWorld(const WorldFiles& files) {
  RepairReport report;
  Image w = ReadImage(files);
  Analysis a = Analyse(w);
  if (a.findings.empty()) return report;
  if (a.mapShort) {
    report.left = std::move(a.findings);
    return report;
  }
  Mender(files, w, a, report.changes).Run();
  report.left = CheckWorld(files);
  return report;
}

}  // namespace gravlok
