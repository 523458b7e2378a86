#include "game/gangs.h"

#include <algorithm>

#include "files/file_names.h"
#include "files/map_file.h"
#include "game/game.h"
#include "game/turn_steps.h"
#include "platform/exit.h"

namespace gravlok {

namespace {

// The city each record held at login, living gangs only (0: none, -1: a
// dead gang); a gang that comes back avoids them.
using TakenCities = std::array<int16_t, kMaxGangs>;

void PushFront(GangList& list, std::unique_ptr<GangNode> node) {
  node->Next = std::move(list);
  list = std::move(node);
}

std::unique_ptr<GangNode> PopFront(GangList& list) {
  std::unique_ptr<GangNode> node = std::move(list);
  list = std::move(node->Next);
  return node;
}

void WriteGang(Game& g, const GangNode& gang) { g.GangFile->Write(gang.RecordNo, EncodeNpc(gang)); }

int BucketOf(const NpcRecord& gang) { return gang.RecordNo / kGangsPerBucket; }

GangList& BucketFor(Game& g, const NpcRecord& gang) { return g.GangBuckets[static_cast<size_t>(BucketOf(gang))]; }

bool Alive(const NpcRecord& gang) { return gang.Strength > 0; }

// Sets city to a random one and tells whether no living gang of the file
// stood there at login.
bool PickFreeCity(Game& g, const TakenCities& taken, int16_t& city) {
  g.GangsChanged = true;
  city = static_cast<int16_t>(g.Sys.random.Draw(kCityCount) + 1);
  for (int16_t c : taken)
    if (c == city) return false;
  return true;
}

int Column(int16_t city) { return (city - 1) % kGridSide; }
int Row(int16_t city) { return (city - 1) / kGridSide; }
int Sign(int d) { return (d > 0) - (d < 0); }

}  // namespace

uint8_t SideOf(int16_t alignment) { return alignment >= 0 ? 1 : 0; }

void ClearGangsChanged(Game& g) { g.GangsChanged = false; }

void LoadGangs(Game& g) {
  g.GangTurnCounter = 0;
  g.GangWalkState = GangWalk{};
  for (GangList& bucket : g.GangBuckets) bucket.reset();

  g.GangFile = g.WorldJournal ? g.WorldJournal->Open(kGangFileName, kNpcRecordSize)
                              : g.Sys.files.OpenRecords(kGangFileName, kNpcRecordSize);
  int32_t records = g.GangFile->RecordCount();
  // The buckets and the table of cities hold 50 records; a larger file, or
  // a record claiming a place outside them, is damaged.
  if (records > kMaxGangs) RunTimeError(kReadFailure);

  TakenCities taken{};
  GangList dead;
  for (int32_t n = 0; n < records; ++n) {
    auto node = std::make_unique<GangNode>();
    static_cast<NpcRecord&>(*node) = DecodeNpc(g.GangFile->Read(n));
    // A gang is written back at its RecordNo: one naming another place
    // would be written over that place, or past the end of the file.
    if (node->RecordNo != n) RunTimeError(kReadFailure);
    if (Alive(*node)) {
      taken[static_cast<size_t>(node->RecordNo)] = node->City;
      GangList& bucket = BucketFor(g, *node);
      PushFront(bucket, std::move(node));
    } else {
      taken[static_cast<size_t>(node->RecordNo)] = -1;
      PushFront(dead, std::move(node));
    }
  }

  // Nine chances in seventeen for each dead gang to come back.
  while (dead) {
    std::unique_ptr<GangNode> node = PopFront(dead);
    if (g.Sys.random.Draw(17) % 2 != 0) continue;
    // Drawn until no living gang of the file stood there at login.
    while (!PickFreeCity(g, taken, node->City)) continue;
    node->Strength = kRevivedGangStrength;
    GangList& bucket = BucketFor(g, *node);
    PushFront(bucket, std::move(node));
  }
}

std::vector<NpcRecord> GangsOnDisk(Game& g) {
  std::vector<NpcRecord> gangs;
  if (!g.GangFile) return gangs;
  const int32_t records = std::min<int32_t>(g.GangFile->RecordCount(), kMaxGangs);
  // In one read: it is taken at every turn of a visit that shares the world.
  std::vector<uint8_t> bytes(static_cast<size_t>(records) * kNpcRecordSize);
  if (records > 0) g.GangFile->ReadRecords(0, records, bytes.data());
  for (int32_t n = 0; n < records; ++n) {
    auto at = bytes.begin() + static_cast<std::ptrdiff_t>(n) * kNpcRecordSize;
    gangs.push_back(DecodeNpc(std::vector<uint8_t>(at, at + kNpcRecordSize)));
  }
  return gangs;
}

void TakeGangsChangedOnDisk(Game& g, const std::vector<NpcRecord>& before, const std::vector<NpcRecord>& now) {
  for (size_t n = 0; n < now.size(); ++n) {
    if (n < before.size() && before[n] == now[n]) continue;
    if (now[n].RecordNo != static_cast<int16_t>(n)) continue;  // not a record this visit could keep
    // Out of its bucket wherever it stands, then back in as the disk has it.
    for (GangList& bucket : g.GangBuckets) {
      for (GangList* at = &bucket; *at; at = &(*at)->Next) {
        if ((*at)->RecordNo != now[n].RecordNo) continue;
        std::unique_ptr<GangNode> gone = std::move(*at);
        *at = std::move(gone->Next);
        break;
      }
    }
    if (!Alive(now[n])) continue;
    auto node = std::make_unique<GangNode>();
    static_cast<NpcRecord&>(*node) = now[n];
    GangList& bucket = BucketFor(g, *node);
    PushFront(bucket, std::move(node));
  }
}

bool GangsChangedSince(const Game& g, const std::vector<NpcRecord>& known) {
  for (const GangList& bucket : g.GangBuckets) {
    for (const GangNode* n = bucket.get(); n; n = n->Next.get()) {
      const size_t at = static_cast<size_t>(n->RecordNo);
      if (at >= known.size() || !(known[at] == *n)) return true;
    }
  }
  return false;
}

void NoteLivingGangs(const Game& g, std::vector<NpcRecord>& into) {
  for (const GangList& bucket : g.GangBuckets) {
    for (const GangNode* n = bucket.get(); n; n = n->Next.get()) {
      const size_t at = static_cast<size_t>(n->RecordNo);
      if (at >= into.size()) into.resize(at + 1);
      into[at] = *n;
    }
  }
}

void WriteChangedGangs(Game& g, std::vector<NpcRecord>& known) {
  if (!g.GangFile) return;
  for (const GangList& bucket : g.GangBuckets) {
    for (const GangNode* n = bucket.get(); n; n = n->Next.get()) {
      const size_t at = static_cast<size_t>(n->RecordNo);
      if (at < known.size() && known[at] == *n) continue;
      WriteGang(g, *n);
      if (at >= known.size()) known.resize(at + 1);
      known[at] = *n;
    }
  }
}

void SaveGangs(Game& g) {
  if (!g.GangsChanged || !g.GangFile) return;
  for (GangList& bucket : g.GangBuckets) {
    while (bucket) {
      std::unique_ptr<GangNode> node = PopFront(bucket);
      WriteGang(g, *node);
    }
  }
  g.GangFile->Sync();
  g.GangFile->Close();
  g.GangFile.reset();
}

GangNode* FindGangInCity(Game& g, int16_t city) {
  for (GangList& bucket : g.GangBuckets)
    for (GangNode* n = bucket.get(); n; n = n->Next.get())
      if (n->City == city && Alive(*n)) return n;
  return nullptr;
}

void PurgeDeadGangs(Game& g, int bucket) {
  GangList& list = g.GangBuckets[static_cast<size_t>(bucket)];
  GangList living;
  while (list) {
    std::unique_ptr<GangNode> node = PopFront(list);
    if (Alive(*node)) {
      PushFront(living, std::move(node));
    } else {
      WriteGang(g, *node);
    }
  }
  list = std::move(living);
}

void GangStep(Game& g) {
  g.GangTurnCounter = static_cast<int16_t>(g.GangTurnCounter + 1);
  GangAmbush(g);
  int bucket = g.GangTurnCounter % kGangBucketCount;
  g.GangWalkState = GangWalk{bucket, false};
  for (GangNode* n = g.GangBuckets[static_cast<size_t>(bucket)].get(); n; n = n->Next.get()) {
    if (Alive(*n)) GangTurn(g, *n);
    if (!Alive(*n)) g.GangWalkState.DeadNoted = true;
  }
  bool purge = g.GangWalkState.DeadNoted;
  g.GangWalkState = GangWalk{};
  GangAmbush(g);
  if (purge) PurgeDeadGangs(g, bucket);
}

void GangAmbush(Game& g) {
  GangNode* gang = FindGangInCity(g, g.CurrentPlayer.City);
  if (!gang || gang->Side == SideOf(g.CurrentPlayer.Alignment)) return;
  int bucket = BucketOf(*gang);
  // The fight has purged the bucket already; the second pass only turns
  // its order round again.
  if (FightGang(g, gang->Name + " attack you", "")) PurgeDeadGangs(g, bucket);
}

void GangTurn(Game& g, GangNode& gang) {
  const PlayerRecord& p = g.CurrentPlayer;
  if (gang.City == p.City) {
    if (gang.Side != SideOf(p.Alignment)) FightGang(g, gang.Name + " attack you", "");
    return;
  }
  int m = g.Sys.random.Draw(17) % 6;
  int step = 0;
  if (m == 3 || m == 5) {
    step = Sign(Column(p.City) - Column(gang.City));
  } else if (m == 2 || m == 4) {
    step = Sign(Row(p.City) - Row(gang.City)) * kGridSide;
  }
  if (step == 0) return;
  int16_t target = static_cast<int16_t>(gang.City + step);

  if (GangNode* other = FindGangInCity(g, target)) {
    if (other->Side == gang.Side) return;
    int exchanges = other->Strength;
    for (int i = 0; i < exchanges; ++i) {
      if (g.Sys.random.Draw(21) % 2 == 0) {
        other->Strength = static_cast<int16_t>(other->Strength - 1);
      } else {
        gang.Strength = static_cast<int16_t>(gang.Strength - 1);
      }
    }
    return;
  }
  GangRaid(g, gang, target);
}

}  // namespace gravlok
