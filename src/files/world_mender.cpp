// The third room of the world's check: the mender, which writes what the
// checks (world_analysis.h) found wanting, where a sound answer exists.
#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "files/file_names.h"
#include "files/free_list.h"
#include "files/world_analysis.h"

namespace gravlok::world {

namespace {

// joinfile.dat as the mender keeps it: its picture in memory, each change
// written through to the file at once.
struct LinksInMemory {
  using Header = JoinHeader;
  // The members are references into the mender's image, so a change made through a short-lived
  // copy of this adapter still lands in the one picture the other steps read.
  RecordFile& file;
  JoinHeader& header;
  std::vector<OccupantLink>& links;
  Header ReadHeader() { return header; }
  void WriteHeader(const Header& h) {
    header = h;
    file.Write(0, EncodeJoinHeader(h));
  }
  int16_t ReadNext(int16_t n) { return links[static_cast<size_t>(n)].Next; }
  // The whole link is replaced, so a freed record keeps no player number: Player becomes 0 and
  // Next names the following free record. The picture changes first and is then encoded to the
  // file.
  void WriteFree(int16_t n, int16_t next) {
    links[static_cast<size_t>(n)] = OccupantLink{0, next};
    file.Write(n, EncodeLink(links[static_cast<size_t>(n)]));
  }
};

// courrier.dat the same way.
struct CouriersInMemory {
  using Header = CourierHeader;
  RecordFile& file;
  CourierHeader& header;
  std::vector<CourierRecord>& records;
  Header ReadHeader() { return header; }
  void WriteHeader(const Header& h) {
    header = h;
    file.Write(0, EncodeCourierHeader(h));
  }
  int16_t ReadNext(int16_t n) { return records[static_cast<size_t>(n)].NextRecord; }
  void WriteFree(int16_t n, int16_t next) {
    // Starting from a fresh record wipes what the old one carried; NextRecord is the one field
    // set, so it is what ties the record into the free list.
    CourierRecord freed;
    freed.NextRecord = next;
    records[static_cast<size_t>(n)] = freed;
    file.Write(n, EncodeCourier(freed));
  }
};

// The records of a file in no list or chain, in order.
std::vector<int32_t> Unowned(const RecordClaims& claims) {
  // Record 0 is the header and never counts as lost, so the scan starts at 1. The numbers come out
  // in ascending order.
  std::vector<int32_t> lost;
  for (int32_t n = 1; n <= claims.Last(); ++n)
    if (claims.Owner(n) == RecordClaims::kNobody) lost.push_back(n);
  return lost;
}

// Callers pass the step of a link or head that has to be cut, so the default branch stands for a
// link into a record another list holds.
const char* Reason(ChainStep step) {
  switch (step) {
    case ChainStep::kOutside: return "it led outside the file";
    case ChainStep::kLoop: return "it led back into its own list";
    default: return "it led into another list";
  }
}

// Works on the image, the analysis and the files together: a step changes the picture and writes
// the record, and the steps that park or unlink also bring the analysis up to date, because later
// steps choose records by it. Each change goes into changes_ as one line.
class Mender {
 public:
  Mender(const WorldFiles& f, Image& w, Analysis& a, std::vector<std::string>& changes)
      : f_(f), w_(w), a_(a), changes_(changes) {}

  // The order matters. Headers must exist before links are written. Bad heads and links are cut
  // before Park puts new links in front of them or takes from the free list. Players gives each
  // player in use a City on the map, which Park uses as an index. Reclaiming links comes last, so
  // that it also gathers what Unlink released and leaves alone what Park has used.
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

  // The Put methods write a record as the image holds it now, so the image must be changed before
  // the call.
  void PutLink(int32_t n) { f_.join.Write(n, EncodeLink(w_.links[static_cast<size_t>(n)])); }
  void PutJoinHeader() { f_.join.Write(0, EncodeJoinHeader(w_.joinHeader)); }
  // Cities count from 1 and records from 0: city 1 is record 0 of the map file, city 1600 is
  // record 1599.
  void PutCity(int32_t city) { f_.map.Write(city - 1, EncodeCity(w_.cities[static_cast<size_t>(city) - 1])); }
  void PutCourier(int32_t n) { f_.courier.Write(n, EncodeCourier(w_.couriers[static_cast<size_t>(n)])); }
  void PutCourierHeader() { f_.courier.Write(0, EncodeCourierHeader(w_.courierHeader)); }
  // The files' free lists, by the game's rule, on the picture and the file.
  FreeList<LinksInMemory> FreeLinks() {
    return FreeList<LinksInMemory>(LinksInMemory{f_.join, w_.joinHeader, w_.links});
  }
  FreeList<CouriersInMemory> FreeCouriers() {
    return FreeList<CouriersInMemory>(CouriersInMemory{f_.courier, w_.courierHeader, w_.couriers});
  }

  // Torn tails and records no number can reach go first: nothing names them.
  void CutTails() {
    struct Tail {
      RecordFile* file;
      const char* name;
      const Shape& shape;
      int64_t keep;
    };
    // The map, join and courier files are cut to the number of records the image can hold. Players
    // and gangs keep every whole record, even past their limits, so that no player is deleted
    // here; they lose a torn tail at most.
    const Tail tails[] = {
        {&f_.players, kPlayerFileName, w_.playerShape, w_.playerShape.whole},
        {&f_.map, kMapFileName, w_.mapShape, std::min<int64_t>(w_.mapShape.whole, kCityCount)},
        {&f_.join, kJoinFileName, w_.joinShape, std::min<int64_t>(w_.joinShape.whole, kNumberedRecords)},
        {&f_.courier, kCourierFileName, w_.courierShape, std::min<int64_t>(w_.courierShape.whole, kNumberedRecords)},
        {f_.gangs, kGangFileName, w_.gangShape, w_.gangShape.whole},
        {f_.messages, kMessageFileName, w_.messageShape, w_.messageShape.whole},
    };
    for (const Tail& t : tails) {
      // The gang and message files may be absent. Truncate takes a 32-bit record count, so a file
      // with more records than that is left as it is.
      if (!t.file || t.keep > INT32_MAX) continue;
      int64_t records = t.shape.whole;
      if (t.shape.torn == 0 && records == t.keep) continue;
      t.file->Truncate(static_cast<int32_t>(t.keep));
      std::string what;
      // Records count from 0. A map of 1605 whole records and 10 odd bytes keeps 1600, and the
      // line reads "records 1600 to 1604 and the torn record 1605 (10 bytes)".
      if (records > t.keep) what = "records " + Num(t.keep) + " to " + Num(records - 1);
      if (t.shape.torn != 0) what += (what.empty() ? "" : " and ") + std::string("the torn record ") + Num(records);
      if (t.shape.torn != 0) what += " (" + Num(t.shape.torn) + " bytes)";
      Say(std::string(t.name) + ": cut off " + what + "; " + Num(t.keep) + (t.keep == 1 ? " record stays" : " records stay"));
    }
  }

  void Headers() {
    // Without a header the picture is reset to one blank entry, so index 0 still stands for the
    // header and the first link appended becomes record 1.
    if (!w_.joinHeaderThere) {
      w_.joinHeaderThere = true;
      w_.joinHeader = JoinHeader{};
      w_.links.assign(1, OccupantLink{});
      PutJoinHeader();
      Say(std::string(kJoinFileName) + " record 0: wrote the missing header (no links, an empty free list)");
    } else if (w_.joinHeader.LastRecord != a_.joinLast) {
      // The old value is kept for the report line, since the header is overwritten before the line
      // is made.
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
    // The lines are held back until the records are written, so a gang with both a bad name length
    // and a wrong RecordNo is still written once.
    std::vector<std::string> lines;
    std::vector<uint8_t> changed(w_.gangs.size(), 0);
    for (const BadString& b : w_.badGangStrings) {
      // Marking the record is enough: the image was decoded with the length already cut to the
      // field, so encoding it again writes the mended string.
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
    // Indexed by city number, with slot 0 unused, hence the extra element. Only cuts at a list's
    // head (holder 0) are gathered here, because the head lies in the city's own record; cuts
    // further down a list are left to LinkCuts.
    std::vector<int32_t> headCut(static_cast<size_t>(a_.cityCount) + 1, 0);
    std::vector<ChainStep> headStep(static_cast<size_t>(a_.cityCount) + 1, ChainStep::kEnd);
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
      // Any one of the three counts being nonzero makes a force, negative counts included, and
      // then the Defender is left as it stands.
      bool force = c.DefenseHenchmen != 0 || c.DefenseMotorcycles != 0 || c.DefenseCars != 0;
      if (!force && c.Defender != -1) {
        lines.push_back(at + "Defender " + Num(c.Defender) + " set to -1, as the city has no defence force");
        c.Defender = -1;
      }
      if (headCut[static_cast<size_t>(city)]) {
        lines.push_back(at + "OccupantHead " + Num(c.OccupantHead) + " set to 0 (" +
                        Reason(headStep[static_cast<size_t>(city)]) + ")");
        // The line above quotes the old head, so it has to be made before the head is cleared.
        // Park may later put a new link here, whose Next is then 0.
        c.OccupantHead = 0;
      }
      if (lines.empty()) continue;
      PutCity(city);
      for (std::string& l : lines) Say(std::move(l));
    }
  }

  void LinkCuts() {
    for (const Cut& c : a_.linkCuts) {
      // A nonzero holder is the link record whose Next goes wrong; ending the list there keeps the
      // links before it. Holder 0 means the head itself is bad. For the free list that is FreeHead
      // in record 0; for a city, Cities has already cleared it, so neither branch applies.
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
      // Cut as in LinkCuts. A bad head of a player's chain matches neither branch, because it is
      // FirstMission in the player's record, which Players clears.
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
    // One list of lines for each player record. The first pass mends the facts in memory and fills
    // the lists; the second writes the records whose list is not empty.
    std::vector<std::vector<std::string>> lines(w_.players.size());
    for (const BadString& b : w_.badPlayerStrings) {
      lines[static_cast<size_t>(b.record)].push_back(std::string(b.field) + " length byte " + Num(b.length) +
                                                     " cut to " + Num(b.max) + ", the whole field");
    }
    for (size_t i = 0; i < w_.players.size(); ++i) {
      PlayerFacts& p = w_.players[i];
      // A free record gets no mend but that of its strings, noted above before this test.
      if (!InUse(p)) continue;
      int32_t n = static_cast<int32_t>(i);
      std::vector<std::string>& said = lines[i];
      if (p.PlayerNo != n) {
        said.push_back("PlayerNo " + Num(p.PlayerNo) + " set to " + Num(n) + ", its position");
        p.PlayerNo = static_cast<int16_t>(n);
      }
      // Park uses City - 1 as an index into the cities, so the value must be on the map from here
      // on. A player found in a city's list gets that city; one found in none gets city 1.
      if (!CityOnMap(a_, p.City)) {
        int16_t city = a_.cityFromList[i] != 0 ? a_.cityFromList[i] : int16_t{1};
        said.push_back("City " + Num(p.City) + " set to " + Num(city) +
                       (a_.cityFromList[i] != 0 ? ", the city whose list holds the player" : ""));
        p.City = city;
      }
      if (a_.headCut[i] != ChainStep::kEnd) {
        said.push_back("FirstMission " + Num(p.FirstMission) + " set to 0 (" + Reason(a_.headCut[i]) + ")");
        p.FirstMission = 0;
      }
      int32_t length = a_.chainLength[i];
      // A length outside the range InCount accepts is not stored; the old count then stays, for
      // the check afterwards to report. The same holds for the deployed totals below.
      if (InCount(length) && p.MissionCount != length) {
        said.push_back("MissionCount " + Num(p.MissionCount) + " set to " + Num(length) + ", the length of the chain");
        p.MissionCount = static_cast<int16_t>(length);
      }
      const std::array<int32_t, 3>& t = a_.onMap[i];
      // The totals stand in the order henchmen, motorcycles, cars, which is not the order of the
      // fields in PlayerFacts. They are replaced together or not at all: one total out of range
      // leaves the three as they were.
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
      // reads every record, and a bad length there stops it. Only the
      // number fields were kept; the rest comes from the record itself.
      PlayerRecord whole = ReadPlayerAsChecked(w_, n);
      const PlayerFacts& p = w_.players[i];
      // Only the fields mended above are copied over the record read from the file; money, fleets
      // and alignment go back as they were read.
      whole.PlayerNo = p.PlayerNo;
      whole.City = p.City;
      whole.FirstMission = p.FirstMission;
      whole.MissionCount = p.MissionCount;
      whole.DeployedHenchmen = p.DeployedHenchmen;
      whole.DeployedMotorcycles = p.DeployedMotorcycles;
      whole.DeployedCars = p.DeployedCars;
      std::string at = Where(kPlayerFileName, n, PlayerLabel(w_, n)) + ": ";
      f_.players.Write(n, EncodePlayer(whole));
      for (std::string& l : lines[i]) Say(at + l);
    }
  }

  // A record for a new link: one in no list first (nothing else needs
  // writing for it), then the free list's head (the header first, as the
  // game does), else a new one at the end. A new one is not the game's
  // append: the caller writes the record before the header counts it, so a
  // repair stopped in between leaves a record the header does not count
  // (a leak) and never a header counting one the file lacks. 0 when the
  // file is full.
  int32_t TakeLink(bool& appended) {
    appended = false;
    // The cursor moves past a record as it is handed out, so no lost record is given twice, and
    // the search over many calls is a single pass through the file.
    for (; leakCursor_ <= a_.joinLast; ++leakCursor_)
      if (a_.linkOwner.Owner(leakCursor_) == RecordClaims::kNobody) return leakCursor_++;
    if (int16_t n = FreeLinks().TakeFree(); n != 0) return n;
    // Links are named by 16-bit numbers, so record 32767 is the last that can be added.
    if (a_.joinLast >= kLastNumber) return 0;
    appended = true;
    // The picture, the claims and extraLink grow together with joinLast, because all of them are
    // indexed by record number; Unlink reads extraLink for the new record too.
    int32_t n = ++a_.joinLast;
    w_.links.emplace_back();
    a_.linkOwner.Grow();
    a_.extraLink.push_back(0);
    return n;
  }

  // Parks each player who should be and is not, at the head of his City's
  // list: the link first, then the city's head that names it.
  void Park() {
    for (size_t i = 0; i < w_.players.size(); ++i) {
      const PlayerFacts& p = w_.players[i];
      // Record 0 is the header, so a parkedAt of 0 can mean that no link holds the player. Free
      // records and destroyed players are not parked.
      if (!InUse(p) || IsDestroyed(p) || a_.parkedAt[i] != 0) continue;
      int32_t player = static_cast<int32_t>(i);
      int32_t city = p.City;
      bool appended = false;
      int32_t n = TakeLink(appended);
      if (n == 0) return;  // joinfile.dat is full; the check afterwards says who is left
      CityRecord& c = w_.cities[static_cast<size_t>(city) - 1];
      // The new link points at the old head, so the rest of the list stays reachable. With head 7
      // and new link 41, link 41 gets Next 7 and the city's head becomes 41.
      w_.links[static_cast<size_t>(n)] = OccupantLink{static_cast<int16_t>(player), c.OccupantHead};
      PutLink(n);
      // The header counts an appended record only once it is in the file, and the city names it
      // only after that. A stop between these writes leaves a link in no list, not a head that
      // names a missing record.
      if (appended) {
        w_.joinHeader.LastRecord = static_cast<int16_t>(n);
        PutJoinHeader();
      }
      c.OccupantHead = static_cast<int16_t>(n);
      PutCity(city);
      // Without a new owner the record would still count as lost, and ReclaimLinks would put a
      // link in use on the free list.
      a_.linkOwner.SetOwner(n, city);
      a_.parkedAt[i] = n;
      // The list in memory must begin with the new link, as the file's now does. Unlink takes the
      // first entry for the city's head; were the new link left out, removing an old first link
      // would overwrite the head and drop the player just parked.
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
      // Each wrong link is skipped by the last one kept. In the list 5, 8, 9, 3 with 8 and 9
      // wrong, link 5 first gets Next 9, then Next 3. If the first links are wrong, the city's
      // head moves on in the same way.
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
        // Only after the write that skips it does the link count as unowned; ReclaimLinks then
        // puts it on the free list. Its own Next stays unchanged until then, so the list is never
        // broken behind it.
        a_.linkOwner.SetOwner(n, RecordClaims::kNobody);
        Say(Where(kJoinFileName, n) + ": taken out of the list of city " + Num(city) + ", where it parked player " +
            Num(w_.links[static_cast<size_t>(n)].Player) + " wrongly");
      }
      list = std::move(kept);
    }
  }

  // Records in no list go onto the free list, all at once.
  void ReclaimLinks() {
    // Taken from the claims as Park and Unlink left them, so links newly in use are spared and
    // links just released are included.
    std::vector<int32_t> lost = Unowned(a_.linkOwner);
    if (lost.empty()) return;
    FreeLinks().FreeAll(lost);
    Say(std::string(kJoinFileName) + ": records " + Ranges(lost) + " put on the free list");
  }

  void ReclaimCouriers() {
    std::vector<int32_t> lost = Unowned(a_.courierOwner);
    if (lost.empty()) return;
    FreeCouriers().FreeAll(lost);
    Say(std::string(kCourierFileName) + ": records " + Ranges(lost) + " put on the free list");
  }

  const WorldFiles& f_;
  Image& w_;
  Analysis& a_;
  std::vector<std::string>& changes_;
  // The next record TakeLink looks at; it starts past the header and never goes back.
  int32_t leakCursor_ = 1;
};

}  // namespace

}  // namespace gravlok::world

namespace gravlok {

RepairReport RepairWorld(const WorldFiles& files) {
  using namespace world;
  RepairReport report;
  Image w = ReadImage(files);
  Analysis a = Analyse(w);
  // With no findings the function returns before anything is written, and the empty report counts
  // as sound.
  if (a.findings.empty()) return report;
  if (a.mapShort) {
    // The findings go back as they are, with no changes listed. The mender relies on a full map:
    // Players may fall back on city 1, and Park indexes the cities by City.
    report.left = std::move(a.findings);
    return report;
  }
  Mender(files, w, a, report.changes).Run();
  // The files are read again from the start, so what is left is judged by what was written and not
  // by the mender's picture of it.
  report.left = CheckWorld(files);
  return report;
}

}  // namespace gravlok
