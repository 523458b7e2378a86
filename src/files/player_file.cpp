#include "files/player_file.h"

#include "platform/codec.h"
#include "platform/exit.h"

namespace gravlok {

std::vector<uint8_t> EncodePlayer(const PlayerRecord& p) {
  ByteWriter w(kPlayerRecordSize);
  w.I16(p.PlayerNo);
  w.Str(p.Name, kPlayerNameLength);
  w.Str(p.Alias, kPlayerNameLength);
  w.I32(p.Money);
  w.I16(p.FirstMission);
  w.I16(p.MissionCount);
  w.I16(p.Alignment);
  w.I16(p.City);
  w.I16(p.DeployedHenchmen);
  w.I16(p.DeployedCars);
  w.I16(p.DeployedMotorcycles);
  w.I16(p.Henchmen);
  w.I16(p.Cars);
  w.I16(p.EighteenWheelers);
  w.I16(p.Motorcycles);
  w.I16(p.TurnsLeft);
  w.U8(static_cast<uint8_t>(p.Destroyed));
  w.Str(p.DestroyedBy, 255);
  w.I16(p.LastDay);
  w.I16(p.LastMonth);
  w.I16(p.LastYear);
  return w.Take();
}

namespace {

void Decode(ByteReader& r, PlayerRecord& p) {
  p.PlayerNo = r.I16();
  r.StrInto(kPlayerNameLength, p.Name);
  r.StrInto(kPlayerNameLength, p.Alias);
  p.Money = r.I32();
  p.FirstMission = r.I16();
  p.MissionCount = r.I16();
  p.Alignment = r.I16();
  p.City = r.I16();
  p.DeployedHenchmen = r.I16();
  p.DeployedCars = r.I16();
  p.DeployedMotorcycles = r.I16();
  p.Henchmen = r.I16();
  p.Cars = r.I16();
  p.EighteenWheelers = r.I16();
  p.Motorcycles = r.I16();
  p.TurnsLeft = r.I16();
  p.Destroyed = static_cast<char>(r.U8());
  r.StrInto(255, p.DestroyedBy);
  p.LastDay = r.I16();
  p.LastMonth = r.I16();
  p.LastYear = r.I16();
}

}  // namespace

PlayerRecord DecodePlayer(const std::vector<uint8_t>& bytes) {
  ByteReader r(bytes);
  PlayerRecord p;
  Decode(r, p);
  return p;
}

void DecodePlayerInto(const uint8_t* data, PlayerRecord& p) {
  ByteReader r(data, kPlayerRecordSize);
  Decode(r, p);
}

PlayerStanding StandingOf(const PlayerRecord& p) {
  return {PlayerKey{p.PlayerNo, p.Name, p.Alias},
          p.Money,
          p.Alignment,
          p.DeployedHenchmen,
          p.DeployedCars,
          p.DeployedMotorcycles,
          p.Henchmen,
          p.Cars,
          p.EighteenWheelers,
          p.Motorcycles,
          p.Destroyed};
}

PlayerRecord ReadPlayer(RecordFile& file, int32_t n) { return DecodePlayer(file.Read(n)); }

void WritePlayer(RecordFile& file, const PlayerRecord& p) {
  if (p.PlayerNo < 0) RunTimeError(kWriteFailure);
  file.Write(p.PlayerNo, EncodePlayer(p));
}

void SetNewPlayerDefaults(PlayerRecord& p, Date today, int16_t turnsPerDay, Random& random) {
  p.LastYear = today.year;
  p.LastMonth = today.month;
  p.LastDay = today.day;
  p.Destroyed = 'N';
  p.DestroyedBy.clear();
  p.Henchmen = 10;
  p.Motorcycles = 3;
  p.Cars = 1;
  p.EighteenWheelers = 1;
  p.Money = 100;
  p.City = 1;
  p.DeployedHenchmen = 0;
  p.DeployedCars = 0;
  p.DeployedMotorcycles = 0;
  p.TurnsLeft = turnsPerDay;
  p.FirstMission = 0;
  p.MissionCount = 0;
  p.Alignment = static_cast<int16_t>(random.Draw(2) == 0 ? -1 : 0);
}

int16_t AlignmentLevel(int16_t alignment) {
  int sign = alignment < 0 ? -1 : 1;
  // 32-bit: the magnitude of -32768 and the thresholds past the sixteenth
  // do not fit in 16 bits.
  int32_t magnitude = alignment < 0 ? -static_cast<int32_t>(alignment) : alignment;
  int32_t threshold = 15;
  int32_t level = 1;
  while (threshold < magnitude) {
    threshold = threshold + 10 * level + threshold / 2;
    ++level;
  }
  return static_cast<int16_t>(sign * level);
}

const char* AlignmentMark(int16_t alignment) { return alignment < 0 ? "<" : ">"; }

}  // namespace gravlok
