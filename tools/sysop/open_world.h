// The world's record files as the sysop's commands open them: each file
// when a command needs it, all of them for a check or a change of the
// lists, and on the disk before the lock lets a visit in.
#pragma once

#include <memory>
#include <string>

#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/file_calls.h"
#include "platform/files.h"

namespace gravlok {

struct OpenWorld {
  explicit OpenWorld(const std::string& dir, FileCalls& calls = SystemFileCalls()) : fs(dir, calls) {}

  void OpenAll() {
    players = fs.OpenRecords(kPlayerFileName, kPlayerRecordSize);
    map = fs.OpenRecords(kMapFileName, kCityRecordSize);
    join = fs.OpenRecords(kJoinFileName, kJoinRecordSize);
    courier = fs.OpenRecords(kCourierFileName, kCourierRecordSize);
    gangs = fs.OpenRecords(kGangFileName, kNpcRecordSize);
    messages = fs.OpenRecords(kMessageFileName, kMessageRecordSize);
  }
  WorldFiles Files() { return WorldFiles{*players, *map, *join, *courier, gangs.get(), messages.get()}; }
  // On the disk before the lock lets a visit in.
  void Sync() {
    for (RecordFile* f : {players.get(), map.get(), join.get(), courier.get(), gangs.get(), messages.get()})
      if (f) f->Sync();
  }
  // The same, then closed, so a failing close is heard too.
  void SyncAndClose() {
    Sync();
    for (RecordFile* f : {players.get(), map.get(), join.get(), courier.get(), gangs.get(), messages.get()})
      if (f) f->Close();
  }

  PosixFileSystem fs;
  std::unique_ptr<RecordFile> players, map, join, courier, gangs, messages;
};

}  // namespace gravlok
