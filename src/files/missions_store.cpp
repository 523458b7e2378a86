#include "files/missions_store.h"

#include "files/free_list.h"
#include "files/record_chain.h"

namespace gravlok {

namespace {

CourierHeader HeaderOf(RecordFile& file) { return DecodeCourierHeader(file.Read(0)); }
void PutHeader(RecordFile& file, const CourierHeader& h) { file.Write(0, EncodeCourierHeader(h)); }
CourierRecord RecordAt(RecordFile& file, int32_t n) { return DecodeCourier(file.Read(n)); }
void PutRecord(RecordFile& file, int32_t n, const CourierRecord& c) { file.Write(n, EncodeCourier(c)); }

// courrier.dat as its free list reads and writes it.
struct CourierRecords {
  using Header = CourierHeader;
  RecordFile& file;
  Header ReadHeader() { return HeaderOf(file); }
  void WriteHeader(const Header& h) { PutHeader(file, h); }
  int16_t ReadNext(int16_t n) { return RecordAt(file, n).NextRecord; }
  void WriteFree(int16_t n, int16_t next) {
    CourierRecord freed;
    freed.NextRecord = next;
    PutRecord(file, n, freed);
  }
};

FreeList<CourierRecords> CourierFreeList(RecordFile& courier) {
  return FreeList<CourierRecords>(CourierRecords{courier});
}

// Walks the chain from first, calling take(n, record) for each record, its
// link noted before take may free it.
template <typename Take>
void WalkMissionChain(RecordFile& courier, int16_t first, Take take) {
  if (first == 0) return;
  WalkSoundChain(courier.RecordCount() - 1, first, [&](int32_t n) {
    CourierRecord record = RecordAt(courier, n);
    int16_t next = record.NextRecord;
    take(static_cast<int16_t>(n), record);
    return next;
  });
}

}  // namespace

MissionList ReadMissionChain(RecordFile& courier, int16_t first) {
  MissionList list;
  WalkMissionChain(courier, first, [&](int16_t, const CourierRecord& record) { list.push_front(record); });
  return list;
}

void FreeMissionChain(RecordFile& courier, int16_t first) {
  WalkMissionChain(courier, first, [&](int16_t n, const CourierRecord&) { FreeCourierRecord(courier, n); });
}

MissionList LoadCarriedMissions(RecordFile& courier, int16_t first) {
  MissionList list;
  WalkMissionChain(courier, first, [&](int16_t n, const CourierRecord& record) {
    list.push_front(record);
    FreeCourierRecord(courier, n);
  });
  return list;
}

int16_t SaveCarriedMissions(RecordFile& courier, MissionList& list) {
  int16_t last = 0;
  while (!list.empty()) {
    int16_t previous = last;
    last = AllocateCourierRecord(courier);
    CourierRecord record = list.front();
    record.NextRecord = previous;
    PutRecord(courier, last, record);
    list.pop_front();
  }
  return last;
}

int16_t AllocateCourierRecord(RecordFile& courier) { return CourierFreeList(courier).Allocate(); }

int16_t AppendCourierRecord(RecordFile& courier) { return CourierFreeList(courier).Append(); }

void FreeCourierRecord(RecordFile& courier, int16_t n) { CourierFreeList(courier).Free(n); }

int16_t MissionValue(const CourierRecord& mission) {
  // Worked in full width and kept to 16 bits, as the figure is everywhere.
  int32_t value = (static_cast<int32_t>(mission.Level) + mission.Distance) * 25;
  return static_cast<int16_t>(value);
}

}  // namespace gravlok
