// The second room of the world's check: every rule a world keeps, judged
// on its picture in memory (world_image.h), with what the checks learnt
// walking the lists, which the mender (world_mender.cpp) acts on. Here too
// the words findings and changes are written in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "files/record_chain.h"
#include "files/world_check.h"
#include "files/world_image.h"

namespace gravlok::world {

// The game caps every count it keeps here.
constexpr int32_t kCountLimit = 32000;
// Lists are walked under the owner of their head: a city's number (1 to
// 1600) for its occupant list, a player's number for his mission chain,
// and this for a file's free list.
constexpr int32_t kFreeList = -2;

// A bad step to be cut: list is the owner walked, the end says where.
struct Cut {
  int32_t list;
  ChainEnd end;
};

std::string Where(const char* file, int32_t record, const std::string& label = "");

struct Analysis {
  std::vector<Finding> findings;
  int32_t cityCount = 0;  // cities in map.dat, at most 1600
  bool mapShort = false;

  int32_t joinLast = 0;      // the last link record a link may name
  RecordClaims linkOwner;    // which list holds each link record
  std::vector<Cut> linkCuts;
  std::vector<std::vector<int32_t>> cityLinks;  // index city - 1: its list as walked, up to any cut
  std::vector<uint8_t> extraLink;               // per link record: to be taken out of its list

  int32_t courierLast = 0;
  RecordClaims courierOwner;  // which chain holds each courier record
  std::vector<Cut> courierCuts;
  std::vector<int32_t> chainLength;  // per player
  std::vector<ChainStep> headCut;    // per player: how a FirstMission that is a bad step goes wrong

  std::vector<int32_t> parkedAt;     // per player: the link that parks him rightly, 0 for none
  std::vector<int16_t> cityFromList;  // per player with no City of the map: the city his one list is in
  std::vector<std::array<int32_t, 3>> onMap;  // per player: henchmen, motorcycles, cars his cities hold

  void Add(FindingKind kind, WorldRule rule, const char* file, int32_t record, const std::string& label,
           const std::string& what) {
    findings.push_back(Finding{kind, rule, file, record, Where(file, record, label) + ": " + what});
  }
  void Fault(WorldRule rule, const char* file, int32_t record, const std::string& label, const std::string& what) {
    Add(FindingKind::kFault, rule, file, record, label, what);
  }
  void Leak(WorldRule rule, const char* file, int32_t record, const std::string& label, const std::string& what) {
    Add(FindingKind::kLeak, rule, file, record, label, what);
  }
};

// Every rule checked, the findings file by file and record by record.
Analysis Analyse(const Image& w);

bool InUse(const PlayerFacts& p);
bool IsDestroyed(const PlayerFacts& p);
// Within the 0 to 32000 the game keeps its counts in.
bool InCount(int32_t n);
bool CityOnMap(const Analysis& a, int32_t city);

// ---- words

std::string Num(int64_t n);
// "5, 9 to 12" for the record numbers 5, 9, 10, 11, 12 (sorted).
std::string Ranges(const std::vector<int32_t>& sorted);
std::string CityLabel(int32_t city);
// The player's alias as plain text, "" for none.
std::string PlayerLabel(const Image& w, int32_t p);
std::string PlayerRef(const Image& w, int32_t p);
std::string JoinListName(int32_t list);
std::string ChainName(const Image& w, int32_t list);
std::string Force(int32_t henchmen, int32_t motorcycles, int32_t cars);

}  // namespace gravlok::world
