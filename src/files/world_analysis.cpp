/*
 * Judges a world's picture in memory against its rules and gathers each breach as a finding, a
 * fault or a leak, in one Analysis. Analyse runs the checks in a fixed order, because later ones
 * read what earlier ones stored there: the city count comes first, then the walked city lists,
 * which the parking check needs. The image is only read; owners, cuts and per-player tables go
 * into the Analysis beside the findings. Once the checks are done the findings are sorted by file
 * and record. CheckWorld keeps just those findings, while a caller of Analyse gets the tables too.
 */
#include "files/world_analysis.h"

#include <algorithm>
#include <functional>

#include "files/file_names.h"
#include "files/message_file.h"

namespace gravlok::world {

namespace {

// A count of a record by its field name.
struct Named {
  // The tables below fill this from string literals, so the pointer needs no owner.
  const char* name;
  int16_t value;
};

// Aliases and names go into one line of plain text.
std::string Printable(const std::string& s) {
  std::string out = s;
  // A byte of 128 or more is negative where char is signed and above 126 where it is not, so
  // either way it turns into a question mark.
  for (char& c : out)
    if (c < 32 || c > 126) c = '?';
  return out;
}

}  // namespace

// ---------------------------------------------------------------- words

std::string Num(int64_t n) { return std::to_string(n); }

// Each turn of the outer loop takes one run of consecutive numbers, from i to j, and writes it as
// one piece. An empty input gives an empty string, and a number that stands twice is written
// twice, since a run grows only by steps of exactly 1.
std::string Ranges(const std::vector<int32_t>& sorted) {
  std::string out;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += Num(sorted[i]);
    // A run of two is written as a pair, a longer one by its ends: 9, 10 gives "9, 10", and 9, 10,
    // 11 gives "9 to 11".
    if (j > i) out += (j == i + 1 ? ", " : " to ") + Num(sorted[j]);
    i = j + 1;
  }
  return out;
}

// A negative record leaves the record out, for a finding about a file as a whole. Record 4 with
// the label "city 5" gives the file's name and then " record 4 (city 5)".
std::string Where(const char* file, int32_t record, const std::string& label) {
  std::string s = file;
  if (record >= 0) s += " record " + Num(record);
  if (!label.empty()) s += " (" + label + ")";
  return s;
}

std::string CityLabel(int32_t city) { return "city " + Num(city); }

// Only -1 marks a free record. One with any other wrong PlayerNo still counts as in use, so it is
// checked like the rest and CheckRecordNumbers reports its number.
bool InUse(const PlayerFacts& p) { return p.PlayerNo != -1; }

bool IsDestroyed(const PlayerFacts& p) { return p.Destroyed == 'Y'; }

// Takes 32 bits so that sums over many cities and chain lengths can be tested as well as single
// fields. Both ends belong to the range: 32000 passes, 32001 does not.
bool InCount(int32_t n) { return n >= 0 && n <= kCountLimit; }

// The alias is fetched from the image on each call, so the checks below ask for a label only once
// they have a finding to write.
std::string PlayerLabel(const Image& w, int32_t p) {
  const std::string alias = ReadPlayerAsChecked(w, p).Alias;
  return alias.empty() ? "" : Printable(alias);
}

std::string PlayerRef(const Image& w, int32_t p) {
  std::string label = PlayerLabel(w, p);
  return "player " + Num(p) + (label.empty() ? "" : " (" + label + ")");
}

// Expects kFreeList or a city's number; any other value would be worded as a city.
std::string JoinListName(int32_t list) { return list == kFreeList ? "the free list" : "the list of city " + Num(list); }

// The free list has to be told apart first, as its -2 is no player whose alias could be looked up.
std::string ChainName(const Image& w, int32_t list) {
  return list == kFreeList ? "the free list" : "the chain of " + PlayerRef(w, list);
}

std::string Force(int32_t henchmen, int32_t motorcycles, int32_t cars) {
  return Num(henchmen) + " henchmen, " + Num(motorcycles) + " motorcycles, " + Num(cars) + " cars";
}

// Measured against the cities map.dat really holds, so CheckShapes must have set cityCount. With
// 1200 cities in the file, city 1300 is off the map although the full map has it.
bool CityOnMap(const Analysis& a, int32_t city) { return city >= 1 && city <= a.cityCount; }

// ---------------------------------------------------------------- checks

namespace {

// Counts from 1 because record 0 of a linked file is its header, which no link may name.
std::string RecordsOf(int32_t last) { return last >= 1 ? "(records 1 to " + Num(last) + ")" : "(which holds none)"; }

void CheckShapes(const Image& w, Analysis& a) {
  struct Torn {
    const char* file;
    const Shape& shape;
    int size;
    bool there;
  };
  // The last column says whether the file is to be judged at all: the gang and message files may
  // be absent without a finding here, the other four are looked at in any case.
  const Torn files[] = {{kPlayerFileName, w.playerShape, kPlayerRecordSize, true},
                        {kMapFileName, w.mapShape, kCityRecordSize, true},
                        {kJoinFileName, w.joinShape, kJoinRecordSize, true},
                        {kCourierFileName, w.courierShape, kCourierRecordSize, true},
                        {kGangFileName, w.gangShape, kNpcRecordSize, w.haveGangs},
                        {kMessageFileName, w.messageShape, kMessageRecordSize, w.haveMessages}};
  // Records count from 0, so the number of whole records is also the number of the torn one: after
  // 5 whole records the torn tail is record 5.
  for (const Torn& t : files)
    if (t.there && t.shape.torn != 0)
      a.Leak(WorldRule::kTornRecord, t.file, AtMost(t.shape.whole, INT32_MAX), "",
             "torn, " + Num(t.shape.torn) + " of its " + Num(t.size) + " bytes");

  // The list, parking and force checks loop up to this count and index w.cities by city - 1, so it
  // must be set before they run. A file with surplus records still gives kCityCount.
  a.cityCount = AtMost(w.mapShape.whole, kCityCount);
  if (w.mapShape.whole < kCityCount) {
    a.mapShort = true;
    a.Fault(WorldRule::kMapSize, kMapFileName, -1, "",
            Num(w.mapShape.whole) + " cities, not " + Num(kCityCount) + "; nothing is mended while cities are missing");
  } else if (w.mapShape.whole > kCityCount) {
    // City 1600 is record 1599, so record kCityCount is the first surplus one. With 1603 whole
    // records the text names records 1600 to 1602.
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
  // Listed holds references to shapes inside w, which outlives the loop.
  for (const Listed& l : {Listed{kJoinFileName, w.joinShape}, Listed{kCourierFileName, w.courierShape}}) {
    // The header is record 0, so a file without one whole record has none. A torn header comes
    // here too, besides its finding as a torn record.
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
                     const RecordClaims& owner, const std::function<std::string(int32_t)>& listName) {
  if (lastRecord == fileLast) return;
  std::string what = "header LastRecord " + Num(lastRecord) + ", but the file's last record is " + Num(fileLast);
  // Tested before the comparisons with the file's end, because growing the file from such a number
  // stops the game however long the file is.
  if (lastRecord < 0 || lastRecord >= kLastNumber) {
    a.Fault(WorldRule::kLastRecord, file, 0, "", what + "; the game stops when it next grows the file");
    return;
  }
  // With LastRecord 12 and a file that ends at record 9, the hole would be records 10 to 12.
  if (lastRecord > fileLast) {
    a.Leak(WorldRule::kLastRecord, file, 0, "",
           what + "; the game would leave records " + Num(fileLast + 1) + " to " + Num(lastRecord) + " as a hole");
    return;
  }
  // One owned record past LastRecord is enough for a fault, and the first one found is named. With
  // LastRecord 9, a file ending at 12 and record 11 in a list, the finding names 11 and the search
  // ends. If none is owned, the whole stretch is one leak.
  for (int32_t n = lastRecord + 1; n <= fileLast; ++n) {
    // A record on the free list has an owner too and counts here, since it could otherwise be
    // handed out twice. This is why the callers walk all their lists, the free list last, before
    // they come here.
    if (owner.Owner(n) == RecordClaims::kNobody) continue;
    a.Fault(WorldRule::kLastRecord, file, 0, "",
            what + "; the game would hand out record " + Num(n) + " again, which is in " +
                listName(owner.Owner(n)));
    return;
  }
  a.Leak(WorldRule::kLastRecord, file, 0, "",
         what + "; records " + Num(lastRecord + 1) + " to " + Num(fileLast) + " lie unused past it");
}

void CheckRecordNumbers(const Image& w, Analysis& a) {
  for (size_t i = 0; i < w.players.size(); ++i) {
    const PlayerFacts& p = w.players[i];
    int32_t n = static_cast<int32_t>(i);
    // A free record's position is not checked, as -1 is the right PlayerNo for it anywhere in the
    // file.
    if (InUse(p) && p.PlayerNo != n)
      a.Fault(WorldRule::kPlayerNo, kPlayerFileName, n, PlayerLabel(w, n),
              "PlayerNo " + Num(p.PlayerNo) + ", neither its position " + Num(n) + " nor -1 for a free record");
  }
  for (const BadString& b : w.badPlayerStrings)
    a.Fault(WorldRule::kStringLength, kPlayerFileName, b.record, "",
            b.field + std::string(" length byte ") + Num(b.length) + ", past its " + Num(b.max) + " characters");
  for (size_t i = 0; i < w.cities.size(); ++i) {
    // Cities count from 1 and records from 0, so record 0 must hold CityNo 1; the finding names
    // the record, city - 1.
    int32_t city = static_cast<int32_t>(i) + 1;
    if (w.cities[i].CityNo != city)
      a.Fault(WorldRule::kCityNo, kMapFileName, city - 1, "",
              "CityNo " + Num(w.cities[i].CityNo) + ", not " + Num(city));
  }
}

// Where a walk was cut, as the finding of the field that leads there:
// outside the file walked, back into its own list, or into another's
// (named, with what that makes, by other).
template <typename Other>
void FaultOfCut(Analysis& a, const ChainEnd& e, const char* file, int32_t record, const std::string& label,
                const std::string& field, const char* walked, int32_t last, Other other) {
  // Callers pass only walks that were cut. A clean kEnd would fall through to the last branch and
  // be worded as a record in two lists. The callable other runs in that branch alone, so e.other
  // is read only where it names a list.
  if (e.step == ChainStep::kOutside)
    a.Fault(WorldRule::kLinkOutside, file, record, label, field + " is outside " + walked + " " + RecordsOf(last));
  else if (e.step == ChainStep::kLoop)
    a.Fault(WorldRule::kLoop, file, record, label, field + " leads back to record " + Num(e.target) + " (a loop)");
  else
    a.Fault(WorldRule::kTwoLists, file, record, label,
            field + " leads to record " + Num(e.target) + ", which is in " + other());
}

void CheckJoin(const Image& w, Analysis& a) {
  // Record 0 is the header, so the last link is one less than the number of records. An empty file
  // would give -1 and is held at 0, which stands for no links at all.
  a.joinLast = std::max<int32_t>(static_cast<int32_t>(w.links.size()) - 1, 0);
  a.linkOwner = RecordClaims(a.joinLast);
  a.cityLinks.assign(static_cast<size_t>(a.cityCount), {});
  auto report = [&](int32_t list, const ChainEnd& e) {
    // The cut is kept as data beside its finding, as the finding holds only words.
    a.linkCuts.push_back({list, e});
    const char* file = kJoinFileName;
    int32_t record = e.holder;
    std::string label, field;
    // A holder of 0 means the list's head itself is the bad step, not a link's Next. For the free
    // list that head lies in this file's header, so file and record already fit.
    if (e.holder != 0) {
      field = "Next " + Num(e.target) + " in " + JoinListName(list);
    } else if (list == kFreeList) {
      field = "FreeHead " + Num(e.target);
    } else {
      // A city's head is kept in map.dat, so the finding moves there: a bad head of city 5 is
      // reported at record 4.
      file = kMapFileName;
      record = list - 1;
      label = CityLabel(list);
      field = "OccupantHead " + Num(e.target);
    }
    FaultOfCut(a, e, file, record, label, field, kJoinFileName, a.joinLast,
               [&] { return JoinListName(e.other) + " (a link in two lists)"; });
  };
  // The cities' lists first: a link a city holds carries a player, one on
  // the free list nothing, so a link in both stays with the city.
  for (int32_t city = 1; city <= a.cityCount; ++city)
    a.linkOwner.ClaimHead(w.cities[static_cast<size_t>(city) - 1].OccupantHead, city);
  // All heads were claimed in a pass of their own before this first walk, so a link that heads a
  // later city's list is already spoken for when an earlier city's Next leads to it.
  for (int32_t city = 1; city <= a.cityCount; ++city) {
    std::vector<int32_t>& members = a.cityLinks[static_cast<size_t>(city) - 1];
    // The walk calls the lambda for each link it accepts, so members ends up in list order and
    // stops short of any cut. The lambda indexes w.links unchecked and relies on the walk to turn
    // away numbers outside the file.
    ChainEnd e = WalkChain(a.linkOwner, city, w.cities[static_cast<size_t>(city) - 1].OccupantHead, [&](int32_t n) {
      members.push_back(n);
      return w.links[static_cast<size_t>(n)].Next;
    });
    if (e.step != ChainStep::kEnd) report(city, e);
  }
  // Without a header there is no free list to walk, so a link in no city's list cannot be told
  // from a free one and no leaks are reported.
  if (!w.joinHeaderThere) return;
  ChainEnd e = WalkChain(a.linkOwner, kFreeList, w.joinHeader.FreeHead,
                         [&](int32_t n) { return w.links[static_cast<size_t>(n)].Next; });
  if (e.step != ChainStep::kEnd) report(kFreeList, e);
  // Runs after the free list's walk, since until then each free link would look leaked.
  for (int32_t n = 1; n <= a.joinLast; ++n)
    if (a.linkOwner.Owner(n) == RecordClaims::kNobody)
      a.Leak(WorldRule::kLeaked, kJoinFileName, n, "", "in no city's list and not on the free list");
  CheckLastRecord(a, kJoinFileName, w.joinHeader.LastRecord, a.joinLast, a.linkOwner, JoinListName);
}

// Who each list parks: every player away and not destroyed once, in the
// list of his City, and nobody else.
void CheckParking(const Image& w, Analysis& a) {
  const int32_t players = static_cast<int32_t>(w.players.size());
  a.parkedAt.assign(w.players.size(), 0);
  a.cityFromList.assign(w.players.size(), 0);
  // Sized one past the last link so that a link's number is its index; slot 0, the header's, stays
  // unused.
  a.extraLink.assign(static_cast<size_t>(a.linkOwner.Last()) + 1, 0);
  for (int32_t city = 1; city <= a.cityCount; ++city) {
    for (int32_t n : a.cityLinks[static_cast<size_t>(city) - 1]) {
      int32_t who = w.links[static_cast<size_t>(n)].Player;
      // Marks the link as one to be taken out and reports it in the same step, so each link marked
      // here has its finding.
      auto extra = [&](WorldRule rule, const std::string& what) {
        a.extraLink[static_cast<size_t>(n)] = 1;
        a.Fault(rule, kJoinFileName, n, "", "the list of city " + Num(city) + " parks " + what);
      };
      // Must come before the lookup below, because the number is taken from the file and would
      // otherwise index past the players.
      if (who < 0 || who >= players) {
        extra(WorldRule::kParkedOutside, "player " + Num(who) + ", outside " + kPlayerFileName + " " +
                                             (players > 0 ? "(players 0 to " + Num(players - 1) + ")" : "(which holds none)"));
        continue;
      }
      const PlayerFacts& p = w.players[static_cast<size_t>(who)];
      // A reference, so the assignment in the last branch writes parkedAt itself. Links judged
      // extra leave it alone, and a player held only by such links is still reported as not parked
      // further down.
      int32_t& at = a.parkedAt[static_cast<size_t>(who)];
      if (!InUse(p)) {
        extra(WorldRule::kParkedFree, "player " + Num(who) + ", whose record is free");
      } else if (IsDestroyed(p)) {
        extra(WorldRule::kParkedDestroyed, PlayerRef(w, who) + ", who is destroyed");
      } else if (CityOnMap(a, p.City) && p.City != city) {
        // A City on the map outweighs any list: a player whose City is 12 is extra in the list of
        // city 40, even if the list of city 12 does not hold him.
        extra(WorldRule::kParkedWrongCity, PlayerRef(w, who) + ", whose City is " + Num(p.City));
      } else if (!CityOnMap(a, p.City) && at != 0) {
        // The first list that holds him stands for his City, so this one is
        // as wrong as it will be once his City is mended.
        extra(WorldRule::kParkedWrongCity, PlayerRef(w, who) + ", whose City " + Num(p.City) +
                                               " is no city, and who is parked in city " +
                                               Num(a.cityFromList[static_cast<size_t>(who)]) + " already");
      } else if (at != 0) {
        // Only a second link in the list of his own City gets this far; the first one stays and
        // this one is extra.
        extra(WorldRule::kParkedTwice, PlayerRef(w, who) + " again; record " + Num(at) + " parks the player already");
      } else {
        // With no City of the map, the one list that holds him says where he is.
        at = n;
        // Lists are taken in rising city order, so the lowest city wins. A player with City 0 in
        // the lists of 40 and 75 keeps his link in 40, gets 40 noted here, and his link in 75 is
        // extra.
        if (!CityOnMap(a, p.City)) a.cityFromList[static_cast<size_t>(who)] = static_cast<int16_t>(city);
      }
    }
  }
  // A pass of its own after all the lists, since only then does a parkedAt of 0 mean that no list
  // parks him rightly. A destroyed player needs no link, but his City is checked all the same.
  for (int32_t i = 0; i < players; ++i) {
    const PlayerFacts& p = w.players[static_cast<size_t>(i)];
    if (!InUse(p)) continue;
    if (!CityOnMap(a, p.City))
      a.Fault(WorldRule::kPlayerCity, kPlayerFileName, i, PlayerLabel(w, i),
              "City " + Num(p.City) + ", no city of the map (1 to " + Num(a.cityCount) + ")");
    if (!IsDestroyed(p) && a.parkedAt[static_cast<size_t>(i)] == 0)
      a.Fault(WorldRule::kNotParked, kPlayerFileName, i, PlayerLabel(w, i),
              "away and not destroyed, but parked in no city's list (City " + Num(p.City) + ")");
  }
}

// Each city's force and its Defender, each player's deployed totals and the
// counts the game caps.
void CheckForces(const Image& w, Analysis& a) {
  const int32_t players = static_cast<int32_t>(w.players.size());
  // The sums are 32 bits wide and cannot overflow: 1600 cities with the largest 16-bit count of
  // 32767 come to 52,427,200.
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
    // Any count other than 0 makes a force, a negative one included, so such a city is asked for
    // its Defender as well.
    bool force = c.DefenseHenchmen != 0 || c.DefenseMotorcycles != 0 || c.DefenseCars != 0;
    auto held = [&c] { return "a defence force of " + Force(c.DefenseHenchmen, c.DefenseMotorcycles, c.DefenseCars); };
    if (!force) {
      if (c.Defender != -1)
        a.Fault(WorldRule::kDefenderNoForce, kMapFileName, record, label(),
                "Defender " + Num(c.Defender) + " with no defence force");
    } else if (c.Defender == -1) {
      // -1 is the proper Defender of an undefended city, so with a force it gets its own rule;
      // other negative numbers go to the range test below.
      a.Fault(WorldRule::kForceNoDefender, kMapFileName, record, label(), held() + " but Defender -1");
    } else if (c.Defender < 0 || c.Defender >= players) {
      a.Fault(WorldRule::kDefenderNotLive, kMapFileName, record, label(),
              held() + " left by player " + Num(c.Defender) + ", outside " + kPlayerFileName);
    } else if (!InUse(w.players[static_cast<size_t>(c.Defender)])) {
      a.Fault(WorldRule::kDefenderNotLive, kMapFileName, record, label(),
              held() + " left by player " + Num(c.Defender) + ", whose record is free");
    } else {
      // The force is added before the test for a destroyed defender, so his deployed totals are
      // still compared with what the cities hold. A defender outside the file or with a free
      // record has no total to add to.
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
    const PlayerFacts& p = w.players[static_cast<size_t>(i)];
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
    // Two cities with 20000 henchmen each make 40000, which no deployed total may hold. The
    // comparison below is then skipped, as it could only repeat the trouble in other words.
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
  a.courierOwner = RecordClaims(a.courierLast);
  a.chainLength.assign(w.players.size(), 0);
  // kEnd stands for a FirstMission that is no bad step. Only a cut at the head itself replaces it,
  // not one further along the chain.
  a.headCut.assign(w.players.size(), ChainStep::kEnd);
  // Shared by the players' chains and the free list, which are linked through the same field.
  auto next = [&](int32_t n) { return w.couriers[static_cast<size_t>(n)].NextRecord; };
  auto report = [&](int32_t list, const ChainEnd& e) {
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
    FaultOfCut(a, e, file, record, label, field, kCourierFileName, a.courierLast,
               [&] { return ChainName(w, e.other) + " (a record in two chains)"; });
  };
  // Players' chains first: a record a chain holds is a mission, one on the
  // free list nothing, so a record in both stays with the player.
  for (size_t i = 0; i < w.players.size(); ++i)
    if (InUse(w.players[i])) a.courierOwner.ClaimHead(w.players[i].FirstMission, static_cast<int32_t>(i));
  for (size_t i = 0; i < w.players.size(); ++i) {
    // A free record's FirstMission is neither claimed nor walked, so a number left in it cannot
    // take a record from a live chain.
    if (!InUse(w.players[i])) continue;
    int32_t p = static_cast<int32_t>(i);
    int32_t length = 0;
    ChainEnd e = WalkChain(a.courierOwner, p, w.players[i].FirstMission, [&](int32_t n) {
      // Counts the records accepted before the chain ends or is cut: three records whose last
      // leads back to the first give 3.
      ++length;
      return next(n);
    });
    a.chainLength[i] = length;
    if (e.step != ChainStep::kEnd) report(p, e);
  }
  if (w.courierHeaderThere) {
    ChainEnd e = WalkChain(a.courierOwner, kFreeList, w.courierHeader.FreeHead, next);
    if (e.step != ChainStep::kEnd) report(kFreeList, e);
    // Needs all chains and the free list walked first. Without a header this is skipped, as a
    // record in no chain might just be free.
    for (int32_t n = 1; n <= a.courierLast; ++n)
      if (a.courierOwner.Owner(n) == RecordClaims::kNobody)
        a.Leak(WorldRule::kLeaked, kCourierFileName, n, "", "in no player's chain and not on the free list");
    CheckLastRecord(a, kCourierFileName, w.courierHeader.LastRecord, a.courierLast, a.courierOwner,
                    [&](int32_t list) { return ChainName(w, list); });
  }
  // MissionCount is judged against the length as walked, so a chain that was cut can bring a
  // finding here besides the one for its cut.
  for (size_t i = 0; i < w.players.size(); ++i) {
    const PlayerFacts& p = w.players[i];
    if (!InUse(p)) continue;
    int32_t n = static_cast<int32_t>(i);
    int32_t length = a.chainLength[i];
    // A length is never negative, so this fails only above 32000. No valid MissionCount could
    // match it then, and the comparison is left out.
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
  // A living gang's City is held against the full kCityCount, not the cities map.dat really has,
  // so a short map brings no findings about gangs.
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
  // The order in which files appear in the findings. The 6 in the loop and the 6 returned for an
  // unlisted name both go with this table's length and must change with it.
  const char* order[] = {kPlayerFileName, kMapFileName,  kJoinFileName,
                         kCourierFileName, kGangFileName, kMessageFileName};
  for (int i = 0; i < 6; ++i)
    if (file == order[i]) return i;
  return 6;
}

}  // namespace

// CheckShapes has to stay first for cityCount, and CheckJoin ahead of CheckParking, which reads
// cityLinks and linkOwner.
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
    // Record -1, a finding about the whole file, sorts ahead of record 0. The sort is stable, so
    // findings on one record keep the order of the checks: a wrong PlayerNo stands before a wrong
    // MissionCount.
    int fx = FileRank(x.file), fy = FileRank(y.file);
    return fx != fy ? fx < fy : x.record < y.record;
  });
  return a;
}

}  // namespace gravlok::world

namespace gravlok {

std::string FindingLine(const Finding& f) {
  return std::string(f.kind == FindingKind::kFault ? "fault: " : "leak: ") + f.text;
}

// The rest of the Analysis is a temporary that ends here; the findings are moved out of it, not
// copied.
std::vector<Finding> CheckWorld(const WorldFiles& files) { return world::Analyse(world::ReadImage(files)).findings; }

}  // namespace gravlok
