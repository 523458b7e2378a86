// The real door at the sysop's console: a local visit started from a shell
// on a pty of a chosen size, read back through a terminal emulator. How the
// screen fits the terminal and follows its resizes, and what is left of the
// terminal on every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/screen_model.h"
#include "platform/terminal_console.h"
#include "support/door_process.h"
#include "support/pty_terminal.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::ExpectLeftBelow;
using testing::Fits;
using testing::LeftMargin;
using testing::MakeWorld;
using testing::PtyTerminal;
using testing::RunProgram;
using testing::TempDir;
using testing::TermScreen;
using testing::TopMargin;

constexpr char kCaller[] = "Sam Sysop";
constexpr int kWaitMs = 10000;

// The door as a sysop starts it from a shell: the pty is its controlling
// terminal and its standard input and output, and its standard error too
// unless errPath names a file for it (as a board that logs it).
class ConsoleDoor {
 public:
  ConsoleDoor(const std::string& dir, int tty, const std::string& errPath = "") {
    int err = errPath.empty() ? tty : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) return;
    static char door[] = GRAVLOK_DOOR_PATH;
    char* argv[] = {door, nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      // Only calls that are safe between fork and exec.
      setsid();
      if (ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
      if (dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(err, 2) < 0) _exit(126);
      syscall(SYS_close_range, 3U, ~0U, 0U);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      for (int sig : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGWINCH}) sigaction(sig, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execv(door, argv);
      _exit(127);
    }
    if (err != tty) close(err);
    if (pid_ > 0) pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~ConsoleDoor() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
    if (pidFd_ >= 0) close(pidFd_);
  }
  ConsoleDoor(const ConsoleDoor&) = delete;
  ConsoleDoor& operator=(const ConsoleDoor&) = delete;

  bool Started() const { return pid_ > 0 && pidFd_ >= 0; }
  void Signal(int sig) const { kill(pid_, sig); }
  bool WaitEnd(int ms) {
    pollfd p{pidFd_, POLLIN, 0};
    if (!reaped_ && poll(&p, 1, ms) > 0) reaped_ = waitpid(pid_, &status_, 0) == pid_;
    return reaped_;
  }
  bool ExitedWith(int code) const { return reaped_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code; }
  int Status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// The drop file a board leaves for a local visit.
void MakeLocalDropFile(const TempDir& dir) {
  ASSERT_EQ(RunProgram({GRAVLOK_SYSOP_PATH, "dropfile", dir.path(), "--name", kCaller, "--port", "0", "--minutes",
                        "60"}),
            0);
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

// The frame centred on the terminal: the blue title bar, the caller's name
// on the blue bottom bar, blank margins; and the cursor in the window just
// after `prompt`, on its row.
bool FramedAtPrompt(const TermScreen& t, const std::string& prompt) {
  int ox = LeftMargin(t), oy = TopMargin(t);
  auto blank = [&](int col, int row) { return t.Char(col, row) == ' ' && t.Bg(col, row) == -1; };
  bool bars = t.Bg(ox + 1, oy + 1) == kBlue && t.Bg(ox + 80, oy + 1) == kBlue &&
              t.RowText(oy + 1, ox + 31, 19) == "]     Gravlok     [" && t.Bg(ox + 1, oy + 25) == kBlue &&
              t.Bg(ox + 80, oy + 25) == kBlue && t.RowText(oy + 25, ox + 1, 80) == kCaller;
  bool margins = (ox == 0 || (blank(ox, oy + 1) && blank(ox + 81, oy + 25))) && (oy == 0 || blank(ox + 1, oy)) &&
                 (oy + 25 == t.Rows() || blank(ox + 1, oy + 26));
  int row = t.CursorRow();
  std::string trimmed = prompt.substr(0, prompt.find_last_not_of(' ') + 1);
  bool atPrompt = row > oy + 1 && row < oy + 25 && t.RowText(row, ox + 1, 80) == trimmed &&
                  t.CursorCol() == ox + 1 + static_cast<int>(prompt.size());
  return bars && margins && atPrompt;
}

// Too small: no colour anywhere, the cursor after `prompt` on its own line.
bool PlainAtPrompt(const TermScreen& t, const std::string& prompt) {
  for (int r = 1; r <= t.Rows(); ++r)
    for (int c = 1; c <= t.Cols(); ++c)
      if (t.Bg(c, r) != -1) return false;
  std::string trimmed = prompt.substr(0, prompt.find_last_not_of(' ') + 1);
  return t.RowText(t.CursorRow()) == trimmed && t.CursorCol() == 1 + static_cast<int>(prompt.size());
}

bool AtPrompt(const TermScreen& t, const std::string& prompt) {
  return Fits(t) ? FramedAtPrompt(t, prompt) : PlainAtPrompt(t, prompt);
}

constexpr char kAliasPrompt[] = "<<<] ";

TEST(LocalConsole, ScreenFollowsTheTerminalThroughResizes) {
  TempDir dir;
  MakeWorld(dir.path());
  MakeLocalDropFile(dir);
  PtyTerminal term(80, 25);
  ConsoleDoor door(dir.path(), term.slave());
  ASSERT_TRUE(door.Started());
  auto at = [](const std::string& prompt) { return [prompt](const TermScreen& t) { return AtPrompt(t, prompt); }; };

  ASSERT_TRUE(term.WaitFor(at(kAliasPrompt), kWaitMs));
  const std::string known = std::string(kCaller) + " known as Pat [N]? ";

  struct Step {
    int cols, rows;
    const char* keys;    // typed after the resize
    std::string prompt;  // where the visit waits after them
  };
  const Step steps[] = {
      {132, 50, "", kAliasPrompt},
      {60, 20, "Pat\r", known},
      {100, 30, "", known},
      {81, 25, "y\r", "Command [Help] "},
  };
  std::string waitingAt = kAliasPrompt;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.cols) + "x" + std::to_string(s.rows));
    term.Resize(s.cols, s.rows);  // the kernel signals the door
    if (Fits(term.screen())) {
      // The window's rows come back from the model, not only the frame: the
      // banner is still there above the prompt.
      ASSERT_TRUE(term.WaitFor(
          [&](const TermScreen& t) {
            int ox = LeftMargin(t), oy = TopMargin(t);
            for (int r = oy + 2; r < oy + 25; ++r)
              if (t.RowText(r, ox + 1, 80) == "   Gravlok Version 3.0") return FramedAtPrompt(t, waitingAt);
            return false;
          },
          kWaitMs));
    } else {
      // Drawn anew from the top: the notice, then plain text from there on.
      ASSERT_TRUE(term.WaitFor(
          [](const TermScreen& t) {
            return t.RowText(1) == TerminalConsole::TooSmallNotice(t.Cols(), t.Rows()) && t.CursorRow() == 2;
          },
          kWaitMs));
    }
    if (*s.keys) term.Type(s.keys);
    ASSERT_TRUE(term.WaitFor(at(s.prompt), kWaitMs));
    waitingAt = s.prompt;
  }
  term.Type("q\r");
  ASSERT_TRUE(term.WaitFor(at("Quit [N]? "), kWaitMs));
  term.Type("y\r");
  ASSERT_TRUE(door.WaitEnd(kWaitMs));
  EXPECT_TRUE(door.ExitedWith(0)) << door.Status();
}

// Lines as a terminal of cols columns wraps them, listed from the bottom
// up as ExpectLeftBelow takes them, each row without its leading blanks.
std::vector<std::string> WrappedRows(const std::vector<std::string>& bottomUp, int cols) {
  std::vector<std::string> rows;
  for (const std::string& line : bottomUp) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at == 0 || at < line.size(); at += static_cast<size_t>(cols)) {
      std::string piece = line.substr(at, static_cast<size_t>(cols));
      piece.erase(0, piece.find_first_not_of(' '));
      piece.erase(piece.find_last_not_of(' ') + 1);
      pieces.push_back(piece);
    }
    rows.insert(rows.end(), pieces.rbegin(), pieces.rend());
  }
  return rows;
}

// Every way out of a visit, on terminals of several sizes.
TEST(LocalConsole, EveryWayOutLeavesTheTerminalClean) {
  enum class End { kQuit, kNoCourierFile, kNoDropFile, kTerminate, kHangUp };
  struct Case {
    const char* what;
    int cols, rows;
    End end;
    bool errorToLog;  // standard error to a file rather than the terminal
    int exitCode;
    std::vector<std::string> above;  // the rows over the cursor at the end
  };
  const std::string error = "Runtime error 2";
  const Case cases[] = {
      {"normal end", 132, 50, End::kQuit, false, 0, {kCaller}},
      {"run-time error, standard error on the terminal", 80, 25, End::kNoCourierFile, false, 2, {error, kCaller}},
      {"run-time error, standard error to a log", 100, 30, End::kNoCourierFile, true, 2, {error, kCaller}},
      {"run-time error before the screen is drawn", 80, 25, End::kNoDropFile, false, 2, {error}},
      {"terminated at a prompt", 100, 30, End::kTerminate, false, 0, {kCaller}},
      {"hung up at a prompt, plain text", 60, 20, End::kHangUp, false, 0, {"<<<]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeWorld(dir.path());
    if (c.end != End::kNoDropFile) MakeLocalDropFile(dir);
    // The sysop's account comes right under the error's own line.
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    std::string account;
    if (c.end == End::kNoCourierFile) {
      account = error + ": no courrier.dat in " + folder +
                "; restore it from a backup, or start a new world with: gravlok-sysop init " + folder + " --force";
    } else if (c.end == End::kNoDropFile) {
      account = error + ": no Tmpfile.Tmp in " + folder +
                "; the board's door loader writes it for each caller (gravlok-sysop dropfile writes one by hand)"
                ", or give the door the board's own drop file with -d";
    }
    std::vector<std::string> above = c.above;
    if (!account.empty()) above.insert(above.begin(), account);
    if (c.end == End::kNoCourierFile) {
      ASSERT_EQ(unlink(dir.File("courrier.dat").c_str()), 0);
    }
    PtyTerminal term(c.cols, c.rows);
    termios before{};
    ASSERT_EQ(tcgetattr(term.slave(), &before), 0);
    ConsoleDoor door(dir.path(), term.slave(), c.errorToLog ? dir.File("errors.txt") : "");
    ASSERT_TRUE(door.Started());
    if (c.end == End::kQuit || c.end == End::kTerminate || c.end == End::kHangUp) {
      ASSERT_TRUE(term.WaitFor([](const TermScreen& t) { return AtPrompt(t, kAliasPrompt); }, kWaitMs));
      if (!Fits(term.screen())) {
        // The notice came first, then plain text only.
        std::string first = term.Raw().substr(0, term.Raw().find('\n'));
        std::erase(first, '\r');
        EXPECT_EQ(first, TerminalConsole::TooSmallNotice(c.cols, c.rows));
        EXPECT_EQ(term.Raw().find('\x1b'), std::string::npos);
      }
    }
    if (c.end == End::kQuit) {
      term.Type("Pat\r");
      ASSERT_TRUE(term.WaitFor([](const TermScreen& t) { return t.RowText(t.CursorRow()).ends_with("[N]?"); }, kWaitMs));
      term.Type("y\r");
      ASSERT_TRUE(term.WaitFor([](const TermScreen& t) { return AtPrompt(t, "Command [Help] "); }, kWaitMs));
      term.Type("q\r");
      ASSERT_TRUE(term.WaitFor([](const TermScreen& t) { return AtPrompt(t, "Quit [N]? "); }, kWaitMs));
      term.Type("y\r");
    }
    if (c.end == End::kTerminate) door.Signal(SIGTERM);
    if (c.end == End::kHangUp) door.Signal(SIGHUP);

    ASSERT_TRUE(door.WaitEnd(kWaitMs));
    EXPECT_TRUE(door.ExitedWith(c.exitCode)) << door.Status();
    termios after{};
    ASSERT_EQ(tcgetattr(term.slave(), &after), 0);
    EXPECT_TRUE(SameModes(after, before)) << "lflag " << std::hex << before.c_lflag << " -> " << after.c_lflag
                                          << ", iflag " << before.c_iflag << " -> " << after.c_iflag;
    ASSERT_TRUE(term.ReadToEnd(kWaitMs));
    TermScreen& t = term.screen();

    const std::vector<std::string> rows = WrappedRows(above, t.Cols());
    int shown = 0;
    for (int r = 1; r <= t.Rows(); ++r) shown += t.RowText(r) == error;
    EXPECT_EQ(shown, c.exitCode == 2 ? 1 : 0) << "the error line, once\n" << t.Dump();
    if (c.end == End::kNoDropFile) {
      EXPECT_EQ(t.CursorRow(), 1 + static_cast<int>(rows.size()))
          << "nothing was drawn: the lines come where the shell left off";
    }
    if (c.above.back() == kCaller) {
      int bar = t.CursorRow() - static_cast<int>(rows.size());
      EXPECT_EQ(t.Bg(LeftMargin(t) + 1, bar), kBlue) << "the bottom bar, right over the end\n" << t.Dump();
    }
    if (c.errorToLog) {
      std::ifstream in(dir.File("errors.txt"));
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), error + "\n" + account + "\n");
    }
    ExpectLeftBelow(t, rows);
  }
}

}  // namespace
}  // namespace gravlok
