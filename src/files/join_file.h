// joinfile.dat: 4-byte records. Record 0 is the header; every other record
// is one OccupantLink of a city's list of parked players, or of the free list.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files.h"

namespace gravlok {

constexpr int kJoinRecordSize = 4;

struct JoinHeader {
  int16_t LastRecord = 0;
  int16_t FreeHead = 0;
  bool operator==(const JoinHeader&) const = default;
};

struct OccupantLink {
  int16_t Player = 0;
  int16_t Next = 0;
  bool operator==(const OccupantLink&) const = default;
};

std::vector<uint8_t> EncodeJoinHeader(const JoinHeader& h);
JoinHeader DecodeJoinHeader(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> EncodeLink(const OccupantLink& l);
OccupantLink DecodeLink(const std::vector<uint8_t>& bytes);
// The same from the kJoinRecordSize bytes at data.
OccupantLink DecodeLink(const uint8_t* data);

JoinHeader ReadJoinHeader(RecordFile& file);
void WriteJoinHeader(RecordFile& file, const JoinHeader& h);
OccupantLink ReadLink(RecordFile& file, int32_t n);
void WriteLink(RecordFile& file, int32_t n, const OccupantLink& l);

}  // namespace gravlok
