#include "visit/startup.h"

#include <new>

#include "door/drop_file.h"
#include "door/fossil.h"
#include "door/terminal.h"
#include "files/join_file.h"
#include "files/message_file.h"
#include "files/missions_store.h"
#include "files/occupants.h"
#include "files/options_file.h"
#include "game/command_loop.h"
#include "game/game.h"
#include "game/gangs.h"
#include "game/mission_offers.h"
#include "platform/exit.h"
#include "visit/login.h"

namespace gravlok {

namespace {

constexpr int kBannerWaitMs = 1800;

void ReadOptions(Game& g) {
  auto file = g.sys.files.OpenRecords(kOptionsFileName, kOptionsRecordSize);
  g.Options = DecodeOptions(file->Read(0));
  file->Close();
}

void CloseFile(std::unique_ptr<RecordFile>& file) {
  if (!file) return;
  file->Close();
  file.reset();
}

void ShowOnLocalScreen(Console& console, const std::string& text) {
  for (char c : text) console.PutChar(static_cast<uint8_t>(c));
  console.LineEnd();
}

}  // namespace

void StartUp(Game& g) {
  g.sys.random.Seed(g.sys.clock.SeedValue());
  ReadDropFile(g, g.CurrentPlayer.Name);
  ClearGangsChanged(g);
  ClearCityOffers(g);
  g.StartTime = g.sys.clock.Now();
  ReadOptions(g);
  FileSystem& fs = g.sys.files;
  g.JoinFile = fs.OpenRecords(kJoinFileName, kJoinRecordSize);
  g.MapFile = fs.OpenRecords(kMapFileName, kCityRecordSize);
  g.PlayerFile = fs.OpenRecords(kPlayerFileName, kPlayerRecordSize);
  g.MessageFile = fs.OpenRecords(kMessageFileName, kMessageRecordSize);
  g.CourierFile = fs.OpenRecords(kCourierFileName, kCourierRecordSize);
}

void ShowBanner(Game& g) {
  NewLine(g);
  NewLine(g);
  WriteLine(g, "   Gravlok Version 3.0");
  WriteLine(g, "   Now with Courier Missions");
  NewLine(g);
  WriteLine(g, "   Credits:");
  WriteLine(g, "   Written by the Gravlok team");
  NewLine(g);
  WriteLine(g, "   Questions, ideas or trouble?");
  WriteLine(g, "   Leave a message for your sysop,");
  WriteLine(g, "   who can pass it on to the Gravlok team.");
  WriteLine(g, "   Every board runs a world of its own:");
  WriteLine(g, "   good luck out on the roads!");
  NewLine(g);
  NewLine(g);
  NewLine(g);
  if (!g.LocalMode) Delay(g, kBannerWaitMs);
}

void ShutDown(Game& g) {
  if (!g.LocalMode) {
    if (!FossilCarrier(g)) g.CurrentPlayer.City = 1;
    FossilDeinit(g);
  }
  PlayerRecord& p = g.CurrentPlayer;
  if (p.PlayerNo >= 0 && g.PlayerFile) {
    if (p.Destroyed != 'Y') AddOccupant(*g.MapFile, *g.JoinFile, p.City, p.PlayerNo);
    p.FirstMission = SaveCarriedMissions(*g.CourierFile, g.CarriedMissions);
    WritePlayer(*g.PlayerFile, p);
  }
  SaveGangs(g);
  CloseFile(g.MapFile);
  CloseFile(g.PlayerFile);
  CloseFile(g.JoinFile);
  CloseFile(g.MessageFile);
  CloseFile(g.CourierFile);
  throw ProgramExit{0, ""};
}

int RunVisit(Game& g) {
  int code = 0;
  try {
    try {
      StartUp(g);
      ShowBanner(g);
      try {
        Login(g);
        CommandLoop(g);
      } catch (const EndVisit&) {
        // A limit, a lost line, a caller turned away or wiped out: the
        // visit ends here like one that quit.
      }
      ShutDown(g);
    } catch (const std::bad_alloc&) {
      RunTimeError(kOutOfMemory);
    }
  } catch (const ProgramExit& e) {
    if (!e.localMessage.empty()) ShowOnLocalScreen(g.sys.console, e.localMessage);
    code = e.code;
  }
  g.sys.console.Flush();
  return code;
}

}  // namespace gravlok
