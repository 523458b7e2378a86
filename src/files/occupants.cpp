#include "files/occupants.h"

#include <limits>

#include "files/join_file.h"
#include "files/map_file.h"
#include "platform/exit.h"

namespace gravlok {

namespace {

// A list walk trusts nothing it reads: a Next below 1 or past the end of the
// file, or more steps than the file has links (which only a loop can take),
// means the file is damaged, and the program stops rather than walking for
// ever. Counting steps costs nothing beyond the one size query per walk.
class LinkWalkGuard {
 public:
  explicit LinkWalkGuard(RecordFile& file) : links_(file.RecordCount() - 1) {}

  void Step(int32_t n) {
    if (n < 1 || n > links_ || steps_ >= links_) RunTimeError(kReadFailure);
    ++steps_;
  }
  int32_t Links() const { return links_; }

 private:
  int32_t links_;
  int32_t steps_ = 0;
};

// The city's own record, addressed by the city number the caller gave.
void WriteCityAt(RecordFile& map, int16_t city, const CityRecord& c) { map.Write(city - 1, EncodeCity(c)); }

}  // namespace

void AddOccupant(RecordFile& map, RecordFile& join, int16_t city, int16_t player) {
  CityRecord c = ReadCity(map, city);
  OccupantLink link{player, c.OccupantHead};
  int16_t n = AllocateLink(join);
  c.OccupantHead = n;
  WriteLink(join, n, link);
  WriteCityAt(map, city, c);
}

int16_t RemoveOccupant(RecordFile& map, RecordFile& join, int16_t city, int16_t player) {
  CityRecord c = ReadCity(map, city);
  if (c.OccupantHead == 0) return 1;

  LinkWalkGuard guard(join);
  // The search only reads, a long list a block at a time; the writes come
  // after it, straight to the file.
  RecordWindow links(join, guard.Links() + 1, kWalkReadsAlone);
  int16_t current = c.OccupantHead;
  int16_t previous = current;
  guard.Step(current);
  OccupantLink link = DecodeLink(links.Record(current));
  OccupantLink previousLink;
  while (link.Player != player && link.Next != 0) {
    previousLink = link;
    previous = current;
    current = link.Next;
    guard.Step(current);
    link = DecodeLink(links.Record(current));
  }
  if (link.Player != player) return 1;

  if (current == previous) {
    c.OccupantHead = link.Next;
    WriteCityAt(map, city, c);
  } else {
    previousLink.Next = link.Next;
    WriteLink(join, previous, previousLink);
  }
  FreeLink(join, current);
  return 0;
}

int16_t AllocateLink(RecordFile& join) {
  JoinHeader h = ReadJoinHeader(join);
  if (h.FreeHead == 0) return AppendLink(join);
  // The free list was checked before the visit began; a head outside the
  // links is damage all the same, and nothing in use is handed out.
  if (h.FreeHead < 1 || h.FreeHead > h.LastRecord) RunTimeError(kReadFailure);
  int16_t n = h.FreeHead;
  OccupantLink link = ReadLink(join, n);
  h.FreeHead = link.Next;
  WriteJoinHeader(join, h);
  return n;
}

int16_t AppendLink(RecordFile& join) {
  JoinHeader h = ReadJoinHeader(join);
  // Record numbers are 16-bit; wrapping would hand out the header itself,
  // and so would a damaged LastRecord of -1.
  if (h.LastRecord >= std::numeric_limits<int16_t>::max()) RunTimeError(kWriteFailure);
  if (h.LastRecord < 0) RunTimeError(kReadFailure);
  h.LastRecord = static_cast<int16_t>(h.LastRecord + 1);
  WriteJoinHeader(join, h);
  WriteLink(join, h.LastRecord, OccupantLink{0, 0});
  return h.LastRecord;
}

void FreeLink(RecordFile& join, int16_t n) {
  if (n < 1) return;
  JoinHeader h = ReadJoinHeader(join);
  WriteLink(join, n, OccupantLink{0, h.FreeHead});
  h.FreeHead = n;
  WriteJoinHeader(join, h);
}

OccupantWalk::OccupantWalk(RecordFile& join, int16_t head)
    : current_(head), links_(head == 0 ? 0 : join.RecordCount() - 1), window_(join, links_ + 1, kWalkReadsAlone) {}

bool OccupantWalk::Next(int16_t& player) {
  if (current_ == 0) return false;
  if (current_ < 1 || current_ > links_ || steps_ >= links_) RunTimeError(kReadFailure);
  ++steps_;
  OccupantLink link = DecodeLink(window_.Record(current_));
  // Next is taken now, before the caller acts on this player, so taking him
  // out of the list (an attack that destroys him) does not lead the walk
  // into the free list.
  current_ = link.Next;
  player = link.Player;
  return true;
}

void ForEachOccupant(RecordFile& join, int16_t head, const std::function<void(int16_t player)>& visit) {
  OccupantWalk walk(join, head);
  for (int16_t player; walk.Next(player);) visit(player);
}

}  // namespace gravlok
