#include "files/missions_store.h"

#include <limits>
#include <vector>

#include "platform/exit.h"

namespace gravlok {

namespace {

CourierHeader ReadHeader(RecordFile& file) { return DecodeCourierHeader(file.Read(0)); }
void WriteHeader(RecordFile& file, const CourierHeader& h) { file.Write(0, EncodeCourierHeader(h)); }
CourierRecord ReadRecord(RecordFile& file, int32_t n) { return DecodeCourier(file.Read(n)); }
void WriteRecord(RecordFile& file, int32_t n, const CourierRecord& c) { file.Write(n, EncodeCourier(c)); }

// Walks the chain from first, calling take(n, record) for each record. A
// chain holds each record once: a link outside the file, or one back to a
// record this walk has already taken, is a damaged file, and the walk stops
// rather than loop or eat the heap. Counting steps would not do, because
// freeing a record as the walk goes rewrites its link and can turn a loop
// into a chain that ends (and into a loop in the free list).
template <typename Take>
void WalkChain(RecordFile& courier, int16_t first, Take take) {
  if (first == 0) return;
  const int32_t records = courier.RecordCount() - 1;
  std::vector<bool> taken(static_cast<size_t>(records > 0 ? records + 1 : 1), false);
  for (int16_t current = first; current != 0;) {
    if (current < 1 || current > records || taken[static_cast<size_t>(current)]) RunTimeError(kReadFailure);
    taken[static_cast<size_t>(current)] = true;
    CourierRecord record = ReadRecord(courier, current);
    int16_t next = record.NextRecord;
    take(current, record);
    current = next;
  }
}

}  // namespace

MissionList ReadMissionChain(RecordFile& courier, int16_t first) {
  MissionList list;
  WalkChain(courier, first, [&](int16_t, const CourierRecord& record) { list.push_front(record); });
  return list;
}

void FreeMissionChain(RecordFile& courier, int16_t first) {
  WalkChain(courier, first, [&](int16_t n, const CourierRecord&) { FreeCourierRecord(courier, n); });
}

MissionList LoadCarriedMissions(RecordFile& courier, int16_t first) {
  MissionList list;
  WalkChain(courier, first, [&](int16_t n, const CourierRecord& record) {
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
    WriteRecord(courier, last, record);
    list.pop_front();
  }
  return last;
}

int16_t AllocateCourierRecord(RecordFile& courier) {
  CourierHeader h = ReadHeader(courier);
  if (h.FreeHead == 0) return AppendCourierRecord(courier);
  // The free list was checked before the visit began; a head outside the
  // records is damage all the same, and nothing in use is handed out.
  if (h.FreeHead < 1 || h.FreeHead > h.LastRecord) RunTimeError(kReadFailure);
  int16_t n = h.FreeHead;
  CourierRecord record = ReadRecord(courier, n);
  h.FreeHead = record.NextRecord;
  WriteHeader(courier, h);
  return n;
}

int16_t AppendCourierRecord(RecordFile& courier) {
  CourierHeader h = ReadHeader(courier);
  // Record numbers are 16-bit; wrapping would hand out the header itself,
  // and so would a damaged LastRecord of -1.
  if (h.LastRecord >= std::numeric_limits<int16_t>::max()) RunTimeError(kWriteFailure);
  if (h.LastRecord < 0) RunTimeError(kReadFailure);
  int16_t n = static_cast<int16_t>(h.LastRecord + 1);
  h.LastRecord = n;
  WriteHeader(courier, h);
  WriteRecord(courier, n, CourierRecord{});
  return n;
}

void FreeCourierRecord(RecordFile& courier, int16_t n) {
  if (n <= 0) return;
  CourierHeader h = ReadHeader(courier);
  CourierRecord freed;
  freed.NextRecord = h.FreeHead;
  WriteRecord(courier, n, freed);
  h.FreeHead = n;
  WriteHeader(courier, h);
}

int16_t MissionValue(const CourierRecord& mission) {
  // Worked in full width and kept to 16 bits, as the figure is everywhere.
  int32_t value = (static_cast<int32_t>(mission.Level) + mission.Distance) * 25;
  return static_cast<int16_t>(value);
}

}  // namespace gravlok
