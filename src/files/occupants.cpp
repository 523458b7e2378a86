#include "files/occupants.h"

#include "files/free_list.h"
#include "files/join_file.h"
#include "files/map_file.h"

namespace gravlok {

namespace {

// joinfile.dat as its free list reads and writes it.
struct JoinRecords {
  using Header = JoinHeader;
  RecordFile& file;
  Header ReadHeader() { return ReadJoinHeader(file); }
  void WriteHeader(const Header& h) { WriteJoinHeader(file, h); }
  int16_t ReadNext(int16_t n) { return ReadLink(file, n).Next; }
  void WriteFree(int16_t n, int16_t next) { WriteLink(file, n, OccupantLink{0, next}); }
};

FreeList<JoinRecords> JoinFreeList(RecordFile& join) { return FreeList<JoinRecords>(JoinRecords{join}); }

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

  const int32_t links = join.RecordCount() - 1;
  RecordClaims walked(links);
  // The search only reads, a long list a block at a time; the writes come
  // after it, straight to the file.
  RecordWindow window(join, links + 1, kWalkReadsAlone);
  int16_t current = c.OccupantHead;
  int16_t previous = current;
  RequireOn(walked.Step(current, 0));
  OccupantLink link = DecodeLink(window.Record(current));
  OccupantLink previousLink;
  while (link.Player != player && link.Next != 0) {
    previousLink = link;
    previous = current;
    current = link.Next;
    RequireOn(walked.Step(current, 0));
    link = DecodeLink(window.Record(current));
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

int16_t AllocateLink(RecordFile& join) { return JoinFreeList(join).Allocate(); }

int16_t AppendLink(RecordFile& join) { return JoinFreeList(join).Append(); }

void FreeLink(RecordFile& join, int16_t n) { JoinFreeList(join).Free(n); }

OccupantWalk::OccupantWalk(RecordFile& join, int16_t head)
    : current_(head),
      walked_(head == 0 ? 0 : join.RecordCount() - 1),
      window_(join, walked_.Last() + 1, kWalkReadsAlone) {}

bool OccupantWalk::Next(int16_t& player) {
  if (current_ == 0) return false;
  RequireOn(walked_.Step(current_, 0));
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
