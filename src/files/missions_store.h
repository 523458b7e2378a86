// Carried courier missions between visits: chains of records in
// courrier.dat, the record allocator with its free list, and MissionValue.
#pragma once

#include <cstdint>
#include <list>

#include "files/courier_file.h"
#include "platform/files.h"

namespace gravlok {

// In memory a mission list is a list of records; NextRecord means nothing there.
using MissionList = std::list<CourierRecord>;

// Reads the chain starting at record first into a new list (each record in
// front of the ones before, restoring the saved order) and frees every
// record of it. A link outside the file or a loop stops the program with a
// run-time error.
MissionList LoadCarriedMissions(RecordFile& courier, int16_t first);
// The same list, leaving the chain on disk as it is: a record is freed only
// once the chain that replaces it is stored and named.
MissionList ReadMissionChain(RecordFile& courier, int16_t first);
// Frees every record of the chain from first; a damaged chain stops the
// program with a run-time error, as a load does.
void FreeMissionChain(RecordFile& courier, int16_t first);
// Writes the list into newly allocated records, empties it, and returns the
// record that starts the new chain (0 for an empty list).
int16_t SaveCarriedMissions(RecordFile& courier, MissionList& list);
int16_t AllocateCourierRecord(RecordFile& courier);
int16_t AppendCourierRecord(RecordFile& courier);
void FreeCourierRecord(RecordFile& courier, int16_t n);

// (Level + Distance) x 25.
int16_t MissionValue(const CourierRecord& mission);

}  // namespace gravlok
