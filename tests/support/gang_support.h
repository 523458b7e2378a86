// Shared ground for the gang tests: npc.dat fixtures, the buckets as lists
// of record numbers, and scripted battle exchanges.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/gang_file.h"
#include "game/gangs.h"
#include "platform/exit.h"
#include "support/combat_support.h"

namespace gravlok::testing {

inline NpcRecord MakeGang(int16_t no, const std::string& name, int16_t strength, int16_t city, uint8_t side) {
  NpcRecord n;
  n.Name = name;
  n.RecordNo = no;
  n.Strength = strength;
  n.City = city;
  n.Side = side;
  return n;
}

inline void WriteGangFile(VisitRig& rig, const std::vector<NpcRecord>& gangs) {
  std::vector<uint8_t> bytes;
  for (const NpcRecord& n : gangs) {
    std::vector<uint8_t> r = EncodeNpc(n);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  rig.PutBytes("npc.dat", bytes);
}

// A prepared npc.dat: each gang at its own RecordNo, the places between
// them held by dead gangs. Returns how many such places were filled.
inline int WriteGangTable(VisitRig& rig, const std::vector<NpcRecord>& gangs) {
  std::vector<NpcRecord> table;
  for (const NpcRecord& n : gangs) {
    while (static_cast<int>(table.size()) <= n.RecordNo)
      table.push_back(MakeGang(static_cast<int16_t>(table.size()), "Spare", 0, 1, 0));
    table[static_cast<size_t>(n.RecordNo)] = n;
  }
  WriteGangFile(rig, table);
  return static_cast<int>(table.size() - gangs.size());
}

inline std::vector<NpcRecord> GangsOnDisk(const VisitRig& rig) {
  std::vector<uint8_t> bytes = rig.Bytes("npc.dat");
  std::vector<NpcRecord> out;
  for (size_t at = 0; at + kNpcRecordSize <= bytes.size(); at += kNpcRecordSize)
    out.push_back(DecodeNpc(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + kNpcRecordSize))));
  return out;
}


// The caller (player 0, "Me") stands in city 52 (row 1, column 11) with the
// world's files open; gangs are loaded from the npc.dat a test writes.
class GangTest : public GameFilesTest {
 protected:
  static constexpr int16_t kHere = 52;

  GangTest() {
    OpenFiles();
    g.StartTime = rig.clock.Now();
    g.TimeLimit = 60;
    me = MakePlayer(0, "Me", 5, kHere);
    me.Henchmen = 5;
  }

  // Writes the caller to player.dat and makes him the caller.
  void Enter() {
    WritePlayer(*g.PlayerFile, me);
    Play(me);
  }
  // Loads the gangs from a prepared npc.dat whose spare places stay dead.
  void Load(const std::vector<NpcRecord>& gangs) {
    int spare = WriteGangTable(rig, gangs);
    for (const NpcRecord& n : gangs)
      if (spare > 0 && n.Strength <= 0) throw std::logic_error("script the draws of dead gangs yourself");
    for (int i = 0; i < spare; ++i) rig.random.Expect(17, 1);
    LoadGangs(g);
    if (!rig.random.Done()) throw std::logic_error("load left draws in the script");
  }
  NpcRecord OnDisk(int16_t no) const { return GangsOnDisk(rig).at(static_cast<size_t>(no)); }
  std::vector<int16_t> Bucket(int b) const {
    std::vector<int16_t> out;
    for (const GangNode* n = g.GangBuckets[static_cast<size_t>(b)].get(); n; n = n->Next.get())
      out.push_back(n->RecordNo);
    return out;
  }
  // The gang of that record in memory; fails the test when it is not there.
  const GangNode& InMemory(int16_t no) const {
    for (const GangList& bucket : g.GangBuckets)
      for (const GangNode* n = bucket.get(); n; n = n->Next.get())
        if (n->RecordNo == no) return *n;
    throw std::logic_error("gang " + std::to_string(no) + " is not in memory");
  }
  // One battle exchange: a single draw of the defending type, then the roll.
  void Exchange(int type, int roll) {
    rig.random.Expect(17, 1);
    rig.random.Expect(4, type);
    rig.random.Expect(100, roll);
  }
  // A gang (attacking as henchmen) against a defending type: the exchanges
  // in which the gang loses a fighter, and those in which the defender loses one.
  void GangFalls(int type) { Exchange(type, type == 3 ? 90 : 20); }
  void DefenderFalls(int type) {
    constexpr int kRoll[4] = {60, 90, 95, 99};
    Exchange(type, kRoll[type]);
  }
  // Draw of a gang's move: 3 sideways, 2 up or down, 0 stays.
  void Moves(int draw) { rig.random.Expect(17, draw); }

  PlayerRecord me;
};

}  // namespace gravlok::testing
