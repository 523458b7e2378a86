#include "door/drop_file.h"

#include <cerrno>

#include "door/door.h"
#include "door/fossil.h"
#include "door/screen_frame.h"
#include "platform/codec.h"
#include "platform/exit.h"

namespace gravlok {

std::vector<uint8_t> EncodeDropRecord(const DropRecord& d) {
  ByteWriter w(kDropRecordSize);
  w.Skip(1);
  w.U8(d.PortCode);
  w.Skip(2);
  w.Str(d.UserName, 20);
  w.I16(d.TimeLeft);
  w.U8(d.ColourFlag);
  return w.Take();
}

DropRecord DecodeDropRecord(const std::vector<uint8_t>& bytes) {
  ByteReader r(bytes);
  DropRecord d;
  r.Skip(1);
  d.PortCode = r.U8();
  r.Skip(2);
  // The board may leave a length byte above 20; the name is its first 20
  // characters then, not a damaged file.
  uint8_t len = r.U8();
  std::string chars(20, '\0');
  for (char& c : chars) c = static_cast<char>(r.U8());
  d.UserName = chars.substr(0, len < 20 ? len : 20);
  d.TimeLeft = r.I16();
  d.ColourFlag = r.U8();
  return d;
}

namespace {

void StartLine(Door& d) {
  FossilInit(d);
  // A caller on this very terminal sees the game on his line; drawing the
  // local screen there too would garble it.
  // The line is opened again once the console has let go of the terminal,
  // so each puts back the terminal modes it found.
  if (SharesTerminal(d.Sys.console, d.Sys.link.InputFd())) {
    FossilDeinit(d);
    d.Sys.console.Detach();
    FossilInit(d);
  }
}

// Who writes the drop file, for the sysop whose door found none.
constexpr const char* kWhoWritesIt = "(gravlok-sysop dropfile writes one by hand)";

}  // namespace

void ReadDropFile(Door& d, std::string& callerName) {
  DropRecord drop;
  try {
    auto file = d.Sys.files.OpenRecords(kDropFileName, kDropRecordSize);
    // Left where it is, it stops every start that finds it: the sysop is
    // told how short it is and what to do.
    int64_t size = file->ByteSize();
    if (size < kDropRecordSize) {
      RunTimeError(kReadFailure, "read " + std::string(kDropFileName) + " record 0",
                   ExitCause{"read", kDropFileName, 0,
                             "is " + std::to_string(size) + " bytes, not " + std::to_string(kDropRecordSize),
                             "delete it; the board's door loader must write all " +
                                 std::to_string(kDropRecordSize) + " bytes of it for each caller " + kWhoWritesIt,
                             ""});
    }
    drop = DecodeDropRecord(file->Read(0));
    file->Close();
  } catch (ProgramExit& e) {
    if (e.cause.err == ENOENT && e.cause.file == kDropFileName)
      e.cause.remedy = std::string("the board's door loader writes it for each caller ") + kWhoWritesIt +
                       ", or give the door the board's own drop file with -d";
    throw;
  }
  d.Sys.files.Delete(kDropFileName);

  // A port no board writes: the file is damaged, whatever a driver would
  // say to the port it names.
  if (drop.PortCode > 2) {
    RunTimeError(kReadFailure, "read " + std::string(kDropFileName) + " record 0",
                 ExitCause{"read", kDropFileName, 0,
                           "was damaged: port code " + std::to_string(drop.PortCode) + " (0, 1 or 2 expected)",
                           "it was removed; check how the board writes it", ""});
  }

  callerName = drop.UserName;
  d.TimeLimit = drop.TimeLeft;
  d.RemoteOnly = false;
  d.ColourScreens = drop.ColourFlag == 'Y';
  d.LocalMode = drop.PortCode == 0;
  if (!d.LocalMode) d.ComPort = static_cast<int16_t>(drop.PortCode - 1);
  if (!d.LocalMode) StartLine(d);
  DrawScreenFrame(d, callerName);
}

void StartFromBoardDrop(Door& d, const BoardCaller& caller, std::string& callerName) {
  callerName = caller.Name;
  d.TimeLimit = caller.Minutes;
  d.RemoteOnly = false;
  d.ColourScreens = caller.Colour;
  d.LocalMode = !caller.Remote;
  d.ComPort = 0;
  if (!d.LocalMode) StartLine(d);
  DrawScreenFrame(d, callerName);
}

}  // namespace gravlok
