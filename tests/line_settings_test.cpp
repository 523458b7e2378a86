#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/line_settings.h"

namespace gravlok {
namespace {

PortSettings Stdio() { return PortSettings{}; }

PortSettings Telnet(int fd, bool protocol = true, bool negotiate = false) {
  PortSettings p;
  p.way = LineWay::kTelnet;
  p.fd = fd;
  p.telnetProtocol = protocol;
  p.negotiate = negotiate;
  return p;
}

PortSettings Serial(std::string device) {
  PortSettings p;
  p.way = LineWay::kSerial;
  p.device = std::move(device);
  return p;
}

PortSettings Utf8(PortSettings p) {
  p.charset = Charset::kUtf8;
  return p;
}

TEST(LineSettingsTest, GoodFiles) {
  struct Case {
    const char* name;
    std::string text;
    PortSettings port0, port1;
  };
  const Case cases[] = {
      {"empty file", "", Stdio(), Stdio()},
      {"comments and blanks only", "# nothing here\n\n   \t\n", Stdio(), Stdio()},
      {"stdio named", "port0 = stdio\nport1=stdio\n", Stdio(), Stdio()},
      {"telnet, trailing comment, CRLF", "port1 = telnet fd 3   # from the board\r\n", Stdio(), Telnet(3)},
      {"descriptor 0 as inetd gives it", "port0 = telnet fd 0\nport0.negotiate = on\n", Telnet(0, true, true), Stdio()},
      {"raw socket", "port0 = telnet fd 7\nport0.telnet = off\n", Telnet(7, false), Stdio()},
      {"options before the way, any case", "PORT1.Negotiate = Yes\nPort1 = TELNET FD 12\n", Stdio(),
       Telnet(12, true, true)},
      {"serial keeps the path's case", "port0 = serial /dev/serial/by-id/usb-FTDI_A9\n", Serial("/dev/serial/by-id/usb-FTDI_A9"),
       Stdio()},
      {"both ports, no final newline", "port0 = serial /dev/ttyS0\nport1 = telnet fd 65535", Serial("/dev/ttyS0"),
       Telnet(65535)},
      {"tabs around everything", "\tport0\t=\ttelnet\tfd\t4\t\n", Telnet(4), Stdio()},
      {"charset on every way, any case", "port0.charset = UTF8\nport1 = serial /dev/ttyS1\nport1.Charset = utf-8\n",
       Utf8(Stdio()), Utf8(Serial("/dev/ttyS1"))},
      {"charset of a telnet port", "port1 = telnet fd 3\nport1.charset = utf8\nport0.charset = cp437\n", Stdio(),
       Utf8(Telnet(3))},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<LineSettings> s = ParseLineSettings(c.text, &error);
    ASSERT_TRUE(s.has_value()) << c.name << ": " << error;
    EXPECT_EQ(s->ports[0], c.port0) << c.name;
    EXPECT_EQ(s->ports[1], c.port1) << c.name;
  }
}

// Several nodes play the world at once unless the file says one at a time.
TEST(LineSettingsTest, VisitsOneOrSeveral) {
  struct Case {
    std::string text;
    bool oneVisit;
  };
  const Case cases[] = {
      {"", false},
      {"visits = several\n", false},
      {"visits = one\n", true},
      {"Visits = ONE\nport1 = telnet fd 3\n", true},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<LineSettings> s = ParseLineSettings(c.text, &error);
    ASSERT_TRUE(s.has_value()) << c.text << ": " << error;
    EXPECT_EQ(s->oneVisit, c.oneVisit) << c.text;
  }
}

TEST(LineSettingsTest, BadFilesAreRefusedWithTheLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* errorHas;
  };
  const Case cases[] = {
      {"no equals sign", "port0 stdio\n", "line 1"},
      {"unknown key", "# ok\nspeed = 9600\n", "line 2"},
      {"third port", "port2 = stdio\n", "unknown key"},
      {"unknown option", "port0 = telnet fd 3\nport0.binary = on\n", "unknown key"},
      {"empty value", "port0 =\n", "no value"},
      {"unknown way", "port0 = modem\n", "line 1: 'modem' is not a kind of line; write stdio"},
      {"unknown way of two words", "port0 = carrier pigeon\n", "line 1: 'carrier pigeon' is not a kind of line"},
      {"telnet without fd word", "port0 = telnet 3\n", "'telnet 3' is not a kind of line"},
      {"negative descriptor", "port0 = telnet fd -1\n", "-1 is not a descriptor number"},
      {"signed descriptor", "port0 = telnet fd +3\n", "+3 is not a descriptor number"},
      {"hex descriptor", "port0 = telnet fd 0x3\n", "0x3 is not a descriptor number"},
      {"descriptor too big", "port0 = telnet fd 65536\n", "65536 is not a descriptor number"},
      {"descriptor overflow", "port0 = telnet fd 99999999999\n", "is not a descriptor number"},
      {"trailing word", "port0 = telnet fd 3 now\n", "'telnet fd 3 now' is not a kind of line"},
      {"stdio with argument", "port0 = stdio 1\n", "'stdio 1' is not a kind of line"},
      {"serial without path", "port0 = serial\n", "'serial' is not a kind of line"},
      {"relative device path", "port0 = serial ttyS0\n", "'serial ttyS0': the device must be an absolute path"},
      {"path with a blank", "port0 = serial /dev/tty S0\n", "'serial /dev/tty S0' is not a kind of line"},
      {"way twice", "port0 = stdio\nport0 = telnet fd 3\n", "line 2"},
      {"option twice", "port0 = telnet fd 3\nport0.telnet = on\nport0.telnet = on\n", "twice"},
      {"switch not on or off", "port0 = telnet fd 3\nport0.telnet = maybe\n", "on or off"},
      {"telnet option on a serial port", "port0 = serial /dev/ttyS0\nport0.telnet = off\n", "need a telnet port"},
      {"option on a port left stdio", "port1.negotiate = on\n", "need a telnet port"},
      {"negotiate over a raw socket", "port0 = telnet fd 3\nport0.telnet = off\nport0.negotiate = on\n",
       "cannot negotiate"},
      {"control character", std::string("port0 = serial /dev/ttyS0\x1b\n"), "unexpected character"},
      {"NUL byte", std::string("port0 = stdio\0\n", 15), "unexpected character"},
      {"8-bit byte", "port0 = serial /dev/tty\xe9\n", "unexpected character"},
      {"huge file", std::string(20000, '#'), "too large"},
      {"unknown charset", "port0.charset = latin1\n", "cp437 or utf8"},
      {"charset twice", "port0.charset = utf8\nport0.charset = utf8\n", "twice"},
      {"visits neither one nor several", "visits = two\n", "line 1: visits must be one or several"},
      {"visits twice", "visits = one\nvisits = one\n", "line 2: visits given twice"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseLineSettings(c.text, &error).has_value()) << c.name;
    EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.name << ": " << error;
  }
}

class LoadLineSettingsTest : public ::testing::Test {
 protected:
  LoadLineSettingsTest() {
    char pattern[] = "/tmp/gravlok-line-XXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/" + kLineSettingsFile;
  }
  ~LoadLineSettingsTest() override { std::filesystem::remove_all(dir); }
  void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string dir, path;
};

TEST_F(LoadLineSettingsTest, NoFileMeansStdioOnBothPorts) {
  std::optional<LineSettings> s = LoadLineSettings(dir);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, LineSettings{});
}

TEST_F(LoadLineSettingsTest, FileIsReadFromTheDirectory) {
  Write("port1 = telnet fd 5\nport1.negotiate = on\n");
  std::optional<LineSettings> s = LoadLineSettings(dir);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->ports[1], Telnet(5, true, true));
  // Named as the sysop points at it: the file, then its line.
  Write("# the caller's line\nport1 = telnet fd five\n");
  std::string error;
  EXPECT_FALSE(LoadLineSettings(dir, &error).has_value());
  EXPECT_EQ(error, "gravlok-line.cfg line 2: 'telnet fd five': five is not a descriptor number (0 to 65535)");
  Write(std::string(20000, '#'));
  EXPECT_FALSE(LoadLineSettings(dir, &error).has_value());
  EXPECT_EQ(error, "gravlok-line.cfg: file too large");
}

TEST_F(LoadLineSettingsTest, SomethingElseInThePlaceOfTheFileIsAnError) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  EXPECT_FALSE(LoadLineSettings(dir).has_value()) << "a directory";
  rmdir(path.c_str());
  // A FIFO nobody writes to must not hold up the door.
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  EXPECT_FALSE(LoadLineSettings(dir).has_value()) << "a FIFO";
  unlink(path.c_str());
  // Present but not to be opened is not the same as absent.
  ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
  EXPECT_FALSE(LoadLineSettings(dir).has_value()) << "a symbolic link to itself";
}

}  // namespace
}  // namespace gravlok
