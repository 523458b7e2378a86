// npc.dat: 38-byte NpcRecords of the Rangers and Nomads, at most 50.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace gravlok {

constexpr int kNpcRecordSize = 38;
constexpr int kMaxGangs = 50;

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

}  // namespace gravlok
