// npc.dat: 38-byte NpcRecords of the Rangers and Nomads, at most 50.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace gravlok {

constexpr int kNpcRecordSize = 38;
constexpr int kMaxGangs = 50;
// Where the name's length byte lies in a record, and how many characters
// the name holds.
constexpr size_t kNpcNameAt = 0;
constexpr uint8_t kNpcNameLength = 30;

struct NpcRecord {
  std::string Name;  // at most 30
  int16_t RecordNo = 0;
  int16_t Strength = 0;
  int16_t City = 1;
  uint8_t Side = 0;  // 1: the side of alignment 0 or more; 0: the other
  bool operator==(const NpcRecord&) const = default;
};

std::vector<uint8_t> EncodeNpc(const NpcRecord& n);
NpcRecord DecodeNpc(const std::vector<uint8_t>& bytes);

// In memory the gangs are kept in five buckets by RecordNo div 10; one
// bucket acts per gang step.
constexpr int kGangBucketCount = 5;
constexpr int kGangsPerBucket = kMaxGangs / kGangBucketCount;

// One gang in memory: its record and the next gang of its bucket.
struct GangNode : NpcRecord {
  std::unique_ptr<GangNode> Next;
};
// The head of a bucket, null when it is empty.
using GangList = std::unique_ptr<GangNode>;
using GangBucketTable = std::array<GangList, kGangBucketCount>;

}  // namespace gravlok
