// player.dat: one 355-byte PlayerRecord per player, record n at byte 355 n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/random.h"

namespace gravlok {

constexpr int kPlayerRecordSize = 355;
// Where the length bytes of the names lie in a record, for readers that
// look at them in place, and how many characters each holds.
constexpr size_t kPlayerNameAt = 2;
constexpr size_t kPlayerAliasAt = kPlayerNameAt + 31;
constexpr uint8_t kPlayerNameLength = 30;

struct PlayerRecord {
  int16_t PlayerNo = -1;
  std::string Name;   // at most 30
  std::string Alias;  // at most 30
  int32_t Money = 0;
  int16_t FirstMission = 0;
  int16_t MissionCount = 0;
  int16_t Alignment = 0;
  int16_t City = 1;
  int16_t DeployedHenchmen = 0;
  int16_t DeployedCars = 0;
  int16_t DeployedMotorcycles = 0;
  int16_t Henchmen = 0;
  int16_t Cars = 0;
  int16_t EighteenWheelers = 0;
  int16_t Motorcycles = 0;
  int16_t TurnsLeft = 0;
  char Destroyed = 'N';
  std::string DestroyedBy;  // at most 255
  int16_t LastDay = 0;
  int16_t LastMonth = 0;
  int16_t LastYear = 0;
  bool operator==(const PlayerRecord&) const = default;
};

std::vector<uint8_t> EncodePlayer(const PlayerRecord& p);
PlayerRecord DecodePlayer(const std::vector<uint8_t>& bytes);
// Decodes the kPlayerRecordSize bytes at data into p, reusing its storage.
void DecodePlayerInto(const uint8_t* data, PlayerRecord& p);

// What a scan of player.dat looks for, read in place from the record at data
// (valid while data is); its string lengths are checked as DecodePlayer
// checks them, so a damaged record stops a scan here as it would there.
struct PlayerKey {
  int16_t PlayerNo;
  std::string_view Name;
  std::string_view Alias;
};
namespace detail {
// A length-prefixed field read in place. The rest of the record is
// skipped: DestroyedBy's length byte cannot exceed its 255-byte field.
inline std::string_view FieldAt(const uint8_t* data, size_t at, uint8_t maxLen) {
  uint8_t len = data[at];
  if (len > maxLen) RunTimeError(kReadFailure);
  return {reinterpret_cast<const char*>(data + at + 1), len};
}
}  // namespace detail
// Inline: a login looks at every record before the caller's.
inline PlayerKey PeekPlayer(const uint8_t* data) {
  return {static_cast<int16_t>(static_cast<uint16_t>(data[0] | (data[1] << 8))),
          detail::FieldAt(data, kPlayerNameAt, kPlayerNameLength),
          detail::FieldAt(data, kPlayerAliasAt, kPlayerNameLength)};
}

// What a ranking looks at, read in place from the record at data like
// PeekPlayer (the same length checks): the fleet, the purse, the side and
// whether the player is destroyed.
struct PlayerStanding {
  PlayerKey key;
  int32_t Money;
  int16_t Alignment;
  int16_t DeployedHenchmen;
  int16_t DeployedCars;
  int16_t DeployedMotorcycles;
  int16_t Henchmen;
  int16_t Cars;
  int16_t EighteenWheelers;
  int16_t Motorcycles;
  char Destroyed;
};
namespace detail {
inline int16_t I16At(const uint8_t* data, size_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(data[at] | (data[at + 1] << 8)));
}
inline int32_t I32At(const uint8_t* data, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(I16At(data, at))) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(I16At(data, at + 2))) << 16));
}
// Where the fields after the names lie.
constexpr size_t kPlayerMoneyAt = kPlayerAliasAt + 31;
constexpr size_t kPlayerAlignmentAt = kPlayerMoneyAt + 8;
constexpr size_t kPlayerDeployedAt = kPlayerAlignmentAt + 4;
constexpr size_t kPlayerDestroyedAt = kPlayerDeployedAt + 16;
}  // namespace detail
inline PlayerStanding PeekStanding(const uint8_t* data) {
  using namespace detail;
  return {PeekPlayer(data),
          I32At(data, kPlayerMoneyAt),
          I16At(data, kPlayerAlignmentAt),
          I16At(data, kPlayerDeployedAt),
          I16At(data, kPlayerDeployedAt + 2),
          I16At(data, kPlayerDeployedAt + 4),
          I16At(data, kPlayerDeployedAt + 6),
          I16At(data, kPlayerDeployedAt + 8),
          I16At(data, kPlayerDeployedAt + 10),
          I16At(data, kPlayerDeployedAt + 12),
          static_cast<char>(data[kPlayerDestroyedAt])};
}
// The same fields of a decoded record (its strings must outlive the answer).
PlayerStanding StandingOf(const PlayerRecord& p);

PlayerRecord ReadPlayer(RecordFile& file, int32_t n);
// Writes the record at its own PlayerNo.
void WritePlayer(RecordFile& file, const PlayerRecord& p);

// The starting values of a new or restarted player: last played today, a
// fresh fleet and purse in city 1, turnsPerDay turns, no missions, and his
// side from one draw(2) (0 gives -1, 1 gives 0). Name, alias and PlayerNo
// are left as they are. The game's login and the sysop's new season share
// it, so a restart is the same wherever it happens.
void SetNewPlayerDefaults(PlayerRecord& p, Date today, int16_t turnsPerDay, Random& random);

// Number of alignment marks, signed: 1 to 17, or -1 to -17 below 0.
int16_t AlignmentLevel(int16_t alignment);
// ">" for the side of alignment 0 or more, "<" for the other.
const char* AlignmentMark(int16_t alignment);

}  // namespace gravlok
