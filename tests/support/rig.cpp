#include "support/rig.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "files/courier_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/options_file.h"
#include "visit/startup.h"

namespace gravlok::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "gravlok-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

VisitRig::VisitRig() = default;

void VisitRig::WriteWorld(int16_t turnsPerDay) {
  WriteBytes(dir.File("options.dat"), EncodeOptions(GameOptions{0, 0, turnsPerDay}));
  std::vector<uint8_t> map;
  for (int n = 1; n <= kCityCount; ++n) {
    CityRecord c;
    c.CityNo = static_cast<int16_t>(n);
    c.RoadA = static_cast<int16_t>(n % kCityCount + 1);
    auto bytes = EncodeCity(c);
    map.insert(map.end(), bytes.begin(), bytes.end());
  }
  WriteBytes(dir.File("map.dat"), map);
  WriteBytes(dir.File("joinfile.dat"), EncodeJoinHeader(JoinHeader{}));
  WriteBytes(dir.File("courrier.dat"), EncodeCourierHeader(CourierHeader{}));
  WriteBytes(dir.File("player.dat"), {});
  WriteBytes(dir.File("smallmsg.msg"), {});
  WriteBytes(dir.File("npc.dat"), {});
}

void VisitRig::WriteDropFile(const std::string& name, uint8_t portCode, int16_t minutes, char colour) {
  DropRecord d;
  d.PortCode = portCode;
  d.UserName = name;
  d.TimeLeft = minutes;
  d.ColourFlag = static_cast<uint8_t>(colour);
  WriteBytes(dir.File(kDropFileName), EncodeDropRecord(d));
}

int VisitRig::Run() { return RunVisit(game); }

std::string VisitRig::ScreenText() const {
  std::string s;
  for (int row = 1; row <= ScreenModel::kRows; ++row) {
    if (row > 1) s += "\n";
    s += console.Screen().RowText(row);
  }
  return s;
}

}  // namespace gravlok::testing
