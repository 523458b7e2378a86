#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

#include "platform/console.h"
#include "platform/event_wait.h"
#include "platform/serial_link.h"
#include "platform/stop_signal.h"

namespace gravlok {

namespace {

// One set of handlers per process, so the state is the process's too; the
// handler may touch only these.
volatile sig_atomic_t gResized = 0;
int gWakeRead = -1;
volatile int gWakeWrite = -1;
bool gLive = false;
struct sigaction gOldHup, gOldTerm, gOldInt, gOldPipe, gOldWinch;

void WakeUp() {
  int fd = gWakeWrite;
  if (fd >= 0) {
    char b = 1;
    // A full pipe already holds a wake-up; nothing more to do.
    ssize_t ignored = write(fd, &b, 1);
    (void)ignored;
  }
}

extern "C" void OnStopSignal(int) {
  int saved = errno;
  gStopSignal = 1;
  WakeUp();
  errno = saved;
}

extern "C" void OnResizeSignal(int) {
  int saved = errno;
  gResized = 1;
  WakeUp();
  errno = saved;
}

void DrainWakePipe() {
  char buf[64];
  while (read(gWakeRead, buf, sizeof buf) > 0) {
  }
}

}  // namespace

volatile sig_atomic_t gStopSignal = 0;

PollEventWait::PollEventWait() {
  if (gLive) throw std::logic_error("only one PollEventWait may exist at a time");
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot make the wake-up pipe");
  gWakeRead = fds[0];
  gWakeWrite = fds[1];
  gStopSignal = 0;
  gResized = 0;
  gLive = true;

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked call must come back with EINTR
  sigaction(SIGHUP, &sa, &gOldHup);
  sigaction(SIGTERM, &sa, &gOldTerm);
  // Ctrl-C at the sysop's console while it is not raw (before the visit
  // takes it, after it is given back): a stop like the others.
  sigaction(SIGINT, &sa, &gOldInt);

  // A resize comes whenever the sysop drags the window: SA_RESTART keeps it
  // from cutting other calls short; poll() returns early all the same.
  struct sigaction winch {};
  winch.sa_handler = OnResizeSignal;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &winch, &gOldWinch);

  // A write to a dropped line must fail with EPIPE, not kill the visit.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, &gOldPipe);
}

PollEventWait::~PollEventWait() {
  sigaction(SIGHUP, &gOldHup, nullptr);
  sigaction(SIGTERM, &gOldTerm, nullptr);
  sigaction(SIGINT, &gOldInt, nullptr);
  sigaction(SIGPIPE, &gOldPipe, nullptr);
  sigaction(SIGWINCH, &gOldWinch, nullptr);
  int w = gWakeWrite;
  gWakeWrite = -1;
  close(w);
  close(gWakeRead);
  gWakeRead = -1;
  // A stop that came while this wait was live ends with it.
  gStopSignal = 0;
  gLive = false;
}

void PollEventWait::WaitForEvent(Console& console, SerialLink* link, int ms) {
  // The sysop must see everything drawn so far while we sit here.
  console.Flush();
  if (gStopSignal) return;

  pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = pollfd{gWakeRead, POLLIN, 0};
  int keyFd = console.KeyFd();
  if (keyFd >= 0) fds[n++] = pollfd{keyFd, POLLIN, 0};
  int lineFd = link ? link->InputFd() : -1;
  // POLLHUP and POLLERR are always reported: a dropped line ends the wait
  // and the caller tests the carrier.
  if (lineFd >= 0) fds[n++] = pollfd{lineFd, POLLIN, 0};

  // A key the line holds back for its wait is let go when the wait is over,
  // on the next look at the line after this one.
  int due = link ? link->InputDueMs() : -1;
  if (due >= 0 && due < ms) ms = due;
  int r = poll(fds, n, ms < 0 ? 0 : ms);
  if (r > 0 && (fds[0].revents & POLLIN)) DrainWakePipe();
  if (gResized) {
    // Cleared before the console reads the size, so a resize after that
    // read wakes the next wait.
    gResized = 0;
    console.Refit();
    console.Flush();
  }
}

bool PollEventWait::StopRequested() { return gStopSignal != 0; }

}  // namespace gravlok
