#include "door/screen_frame.h"

#include <string>

#include "door/door.h"

namespace gravlok {

void DrawScreenFrame(Door& d, std::string_view callerName) {
  Console& con = d.Sys.console;
  con.SetColours(kLightGrey, kBlack);
  con.ClearScreen();
  con.FillRow(1, kBlue);
  con.GotoXY(31, 1);
  con.SetColours(kWhite, kBlack);
  con.PutChar(']');
  con.SetColours(kLightCyan, kBlack);
  for (char c : std::string("     Gravlok     ")) con.PutChar(static_cast<uint8_t>(c));
  con.SetColours(kWhite, kBlack);
  con.PutChar('[');
  con.FillRow(25, kBlue);
  con.GotoXY(1, 25);
  con.SetColours(kLightCyan, kBlue);
  for (char c : callerName) con.PutChar(static_cast<uint8_t>(c));
  con.SetWindow(2, 24);
  con.SetColours(kLightGrey, kBlack);
  con.Flush();
}

}  // namespace gravlok
