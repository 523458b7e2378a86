#!/usr/bin/env python3
"""The targets measured through the real programs, started as a board or a
sysop starts them, on worlds made by `gravlok-sysop init` and filled a record
at a time (gravlok-fill). Each row: the ratio min/median/max over the
repetitions, beside its reference and target, then ok or MISSED.

usage: bench_door.py BUILD_DIR [ROW ...]   rows: screen login startup
                                           messages r export check syncs
"""
import os
import pty
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import tty

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
DOOR = os.path.join(BUILD, "gravlok")
SYSOP = os.path.join(BUILD, "gravlok-sysop")
FILL = os.path.join(BUILD, "gravlok-fill")
REPS = int(os.environ.get("GRAVLOK_BENCH_REPS", "9"))
BANNER_S = 1.8
PROMPT = b"Command [Help] "
SCRATCH = tempfile.mkdtemp(prefix="gravlok-bench-")
missed = []


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)


def world(name, players, messages=0):
    d = os.path.join(SCRATCH, name)
    run(SYSOP, "init", d, "--seed", "3")
    run(FILL, d, "players", str(players))
    if messages:
        run(FILL, d, "messages", str(messages))
    return d


def median(xs):
    s = sorted(xs)
    return s[len(s) // 2]


def row(label, ratios, reference, target, higher_better=False):
    lo, mid, hi = min(ratios), median(ratios), max(ratios)
    met = mid >= target if higher_better else mid <= target
    if not met:
        missed.append(label)
    sign = ">=" if higher_better else "<="
    print(f"{label:<58} {lo:6.2f} {mid:6.2f} {hi:6.2f}x  ({reference}; target {sign} {target}x)  "
          f"{'ok' if met else 'MISSED'}", flush=True)


def drop_cache(d):
    for n in os.listdir(d):
        p = os.path.join(d, n)
        if os.path.isfile(p):
            fd = os.open(p, os.O_RDONLY)
            os.fdatasync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            os.close(fd)


class Channel:
    """The caller's end of a line to a program: a pipe pair, a pty or a
    loopback TCP socket."""

    def __init__(self, kind):
        self.kind = kind
        if kind == "pipe":
            self.prog_in, self.mine_out = os.pipe()
            self.mine_in, self.prog_out = os.pipe()
        elif kind == "pty":
            self.master, slave = pty.openpty()
            tty.setraw(slave)
            self.prog_in = self.prog_out = slave
            self.mine_in = self.mine_out = self.master
        else:
            lsn = socket.socket()
            lsn.bind(("127.0.0.1", 0))
            lsn.listen(1)
            self.client = socket.create_connection(lsn.getsockname())
            self.server, _ = lsn.accept()
            lsn.close()
            self.prog_in = self.prog_out = self.server.fileno()
            self.mine_in = self.mine_out = self.client.fileno()

    def start(self, argv, cwd, door_socket=False):
        if self.kind == "telnet" and door_socket:
            argv = argv + ["-s", str(self.prog_out)]
            return subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, pass_fds=(self.prog_out,))
        p = subprocess.Popen(argv, cwd=cwd, stdin=self.prog_in, stdout=self.prog_out,
                             stderr=subprocess.DEVNULL)
        return p

    def after_start(self):
        if self.kind == "pipe":
            os.close(self.prog_in)
            os.close(self.prog_out)
        elif self.kind == "pty":
            os.close(self.prog_in)
        else:
            self.server.close()

    def send(self, b):
        os.write(self.mine_out, b)

    def close(self):
        for fd in {self.mine_in, self.mine_out}:
            try:
                os.close(fd)
            except OSError:
                pass
        if self.kind == "telnet":
            self.client.detach()


class Reader:
    def __init__(self, ch):
        self.ch, self.buf, self.marks = ch, bytearray(), {}

    def until(self, token, watch=()):
        """Reads until token; notes when each of watch first shows."""
        start = 0
        while True:
            for w in watch:
                if w not in self.marks and self.buf.find(w, max(0, start - len(w))) >= 0:
                    self.marks[w] = (time.perf_counter(), len(self.buf))
            at = self.buf.find(token, max(0, start - len(token)))
            if at >= 0:
                return time.perf_counter()
            start = len(self.buf)
            try:
                got = os.read(self.ch.mine_in, 1 << 20)
            except OSError:
                got = b""
            if not got:
                raise RuntimeError("the line closed before %r" % token)
            self.buf += got


class ScreenClock:
    """Times a screen's bytes as they arrive: from the read that brings its
    first line to the read that brings its last byte. The door's reader and
    cat's are this one, so neither side is paced by a slower reader than the
    other. It reads up to 1 MiB a call, as cat's side always did, into one
    buffer made beforehand (a read allocates nothing), and finds the
    screen's end by counting its bytes from where its first line was found:
    searching each read for the end and for the prompt cost the door's side
    0.8 ms a MiB, as long as cat's whole copy took. The bytes are compared
    with the screen afterwards, outside the timing."""

    CHUNK = 1 << 20

    def __init__(self, ch, text):
        self.fd, self.text = ch.mine_in, text
        self.head = text[:text.index(b"\n") + 1]
        self.mem = bytearray(len(text) + 4 * self.CHUNK)
        self.view = memoryview(self.mem)
        self.have = self.at = 0

    def _read(self):
        if len(self.mem) - self.have < self.CHUNK:
            self.view.release()
            self.mem.extend(bytes(len(self.mem)))
            self.view = memoryview(self.mem)
        try:
            got = os.readv(self.fd, [self.view[self.have:self.have + self.CHUNK]])
        except OSError:  # a pty whose other end closed
            got = 0
        if not got:
            raise RuntimeError("the line closed in the screen")
        self.have += got

    def run(self):
        """(first, last) arrival, once the whole screen is here."""
        while True:
            self._read()
            found = self.mem.find(self.head, max(0, self.at - len(self.head)), self.have)
            if found >= 0:
                first = time.perf_counter()
                self.at = found
                break
            self.at = self.have
        end = self.at + len(self.text)
        while self.have < end:
            self._read()
        last = time.perf_counter()
        if self.view[self.at:end] != self.text:
            raise RuntimeError("the screen arrived changed")
        return first, last

    def rest(self):
        """What was read past the screen."""
        return bytes(self.view[self.at + len(self.text):self.have])


def wait_rusage(p):
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = status
    return ru


def visit(d, name, kind="pipe", colour=False, watch=(), after_prompt=None, cold=False, rss=None, screen=None,
          prompt_cpu=False):
    """One visit of name: the door's start to its first prompt, less the
    banner's pause; then Q. With screen (its bytes) the screen is timed on
    the way (ScreenClock); with prompt_cpu the door's CPU is read once the
    prompt is here; extra is then ((first, last) arrival or None, CPU).
    Returns (seconds, rusage, reader, extra)."""
    args = [SYSOP, "dropfile", d, "--name", name, "--port", "1", "--minutes", "60"]
    run(*(args + (["--colour"] if colour else [])))
    if cold:
        drop_cache(d)
    ch = Channel(kind)
    t0 = time.perf_counter()
    # The door's own peak memory, from a small program between (a child
    # forked from this one starts with its pages).
    argv = ["/usr/bin/time", "-f", "%M", "-o", rss, DOOR] if rss else [DOOR]
    p = ch.start(argv, d, door_socket=True)
    ch.after_start()
    r = Reader(ch)
    r.started = t0
    timed_screen = None
    if screen is not None:
        clock = ScreenClock(ch, screen)
        timed_screen = clock.run()
        r.buf += clock.rest()
    t1 = r.until(PROMPT, watch)
    if prompt_cpu:
        extra = (timed_screen, cpu_so_far(p.pid))
    else:
        extra = after_prompt(ch, r) if after_prompt else None
    ch.send(b"q\r")
    r.until(b"Quit [N]? ")
    ch.send(b"y\r")
    # The rest of the visit: read to its end.
    try:
        while os.read(ch.mine_in, 1 << 16):
            pass
    except OSError:
        pass
    ru = wait_rusage(p)
    ch.close()
    return t1 - t0 - BANNER_S, ru, r, extra


def cpu(ru):
    return ru.ru_utime + ru.ru_stime


def cpu_so_far(pid):
    """A running program's CPU in seconds, to the scheduler's nanosecond
    (its threads' schedstat); None where the system does not keep it."""
    try:
        return sum(int(open(f"/proc/{pid}/task/{t}/schedstat").read().split()[0])
                   for t in os.listdir(f"/proc/{pid}/task")) / 1e9
    except (OSError, ValueError, IndexError):
        return None


# ------------------------------------------------------------------ rows

def screen_text(colour):
    lines, n = [b"SCREEN-BEGIN\r\n"], 0
    while sum(map(len, lines)) < (1 << 20) - 64:
        body = b"%05d the wastes stretch on, dust and wrecks to the skyline %s" % (n, b"\xb0\xdb" * 4)
        lines.append((b"\x1b[1;3%dm" % (n % 7 + 1) + body if colour else body) + b"\r\n")
        n += 1
    lines.append(b"SCREEN-END\r\n")
    return b"".join(lines)


def bench_screen():
    d = world("screen", 12 * REPS + 2)
    k = 0
    for colour in (False, True):
        name = "gravlok.clr" if colour else "gravlok.msg"
        text = screen_text(colour)
        path = os.path.join(d, name)
        with open(path, "wb") as f:
            f.write(text)
        empty = os.path.join(SCRATCH, "empty")
        open(empty, "wb").close()
        for kind in ("pipe", "pty", "telnet"):
            rates, door_cpus, cat_cpus = [], [], []
            for _ in range(REPS):
                # The door with the screen and without it, the difference
                # being the screen's CPU; cat of the screen and of nothing.
                # The door's is read at the first prompt, which the screen
                # comes before: what the visit does after it (the quit, the
                # game files' writes and syncs) is no part of the screen, and
                # varied by a millisecond or so from visit to visit, as much
                # as the screen costs.
                _, ru, _, ((tb, te), at1) = visit(d, "Bench Player %d" % k, kind, colour, screen=text,
                                                  prompt_cpu=True)
                k += 1
                os.rename(path, path + ".off")
                _, ru0, _, (_, at0) = visit(d, "Bench Player %d" % k, kind, colour, prompt_cpu=True)
                k += 1
                os.rename(path + ".off", path)
                door_rate = len(text) / max(te - tb, 1e-6)
                door_cpu = at1 - at0 if at1 is not None and at0 is not None else cpu(ru) - cpu(ru0)
                cat_rate, cat_cpu = cat_through(kind, path, empty)
                rates.append(door_rate / cat_rate)
                door_cpus.append(max(door_cpu, 0))
                cat_cpus.append(cat_cpu)
            # Each door's screen against cat's median copy: cat's copy (0.3-0.5
            # ms) is the difference of two runs of cat that each vary by as
            # much, so one pass's can come out near nothing and its ratio at
            # hundreds.
            cat_ref = max(median(cat_cpus), 1e-6)
            row(f"1 MiB {name} over a {kind}: rate", rates, "cat of the same bytes", 0.7, True)
            row(f"1 MiB {name} over a {kind}: CPU", [c / cat_ref for c in door_cpus],
                f"cat's CPU, median {cat_ref * 1e3:.2f} ms", 3)


def cat_through(kind, path, empty):
    def once(p):
        ch = Channel(kind)
        proc = ch.start(["cat", p], SCRATCH)
        ch.after_start()
        if p == empty:
            ru = wait_rusage(proc)
            ch.close()
            return 0, 0, ru
        tb, te = ScreenClock(ch, text).run()
        ru = wait_rusage(proc)
        ch.close()
        return len(text), te - tb, ru
    with open(path, "rb") as f:
        text = f.read()
    n, secs, ru = once(path)
    _, _, ru0 = once(empty)
    return n / max(secs, 1e-6), cpu(ru) - cpu(ru0)


BANNER_END = b"good luck out on the roads!\r\n\r\n\r\n\r\n"


def bench_login():
    n = 10000
    d = world("login", n)
    visit(d, "Bench Player %d" % (n // 2))  # the first visit checks the world in full

    def login(name, cold):
        # The whole (start to prompt, less the pause) and the login's own
        # window: from the banner's pause, which ends the start-up, to the
        # prompt.
        secs, _, r, _ = visit(d, name, cold=cold, watch=(BANNER_END,))
        banner = r.marks[BANNER_END][0] - r.started
        return secs, secs - banner

    for cold in (False, True):
        whole, window = [], []
        for i in range(REPS):
            # Each a player of his own, who has not played today.
            j = i + (REPS if cold else 0)
            first = login("Bench Player %d" % (j + 1), cold)
            last = login("Bench Player %d" % (n - 1 - j), cold)
            whole.append(last[0] / first[0])
            window.append(last[1] / first[1])
        cache = "cold" if cold else "warm"
        row(f"the last of 10,000 players, {cache} cache", whole, "the first of them", 1.2)
        row(f"the last of 10,000 players, {cache} cache: the login's window", window, "the first of them", 1.2)


def bench_startup():
    worlds = {n: world("start%d" % n, max(n, REPS + 2)) for n in (10, 10000, 30000)}
    for d in worlds.values():
        visit(d, "Bench Player %d" % (REPS + 1))
    times = {n: [] for n in worlds}
    for i in range(REPS):
        for n, d in worlds.items():
            times[n].append(visit(d, "Bench Player %d" % i)[0])
    for n in (10000, 30000):
        row(f"start-up to the first prompt, {n:,} players", [a / b for a, b in zip(times[n], times[10])],
            "the same with 10 players", 1.5)


def buffered_read(path):
    t0 = time.perf_counter()
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t0


def bench_messages():
    counts = [int(c) for c in os.environ.get("GRAVLOK_BENCH_MESSAGES", "1000000 10000000").split()]
    for m in counts:
        d = world("messages%d" % m, 2 * REPS + 2, m)
        visit(d, "Bench Player %d" % (2 * REPS + 1))
        ratios, rss = [], []
        msgs = os.path.join(d, "smallmsg.msg")
        note = os.path.join(SCRATCH, "rss")
        for i in range(REPS):
            secs, _, _, _ = visit(d, "Bench Player %d" % i)
            ratios.append(secs / buffered_read(msgs))
            # The peak memory from a visit of its own: the program that reads
            # it starts first, and its start is no part of the door's time.
            visit(d, "Bench Player %d" % (REPS + i), rss=note)
            rss.append(int(open(note).read().split()[-1]) / 1024)
        row(f"login over {m:,} messages", ratios, "cat of the message file", 1.5)
        row(f"the door's max RSS over {m:,} messages (MiB, not a ratio)", rss, "16 MiB", 16)
        shutil.rmtree(d)
        # The gigabyte just written and removed reaches the disk now, not
        # under the rows after this one.
        os.sync()


def bench_r():
    d = world("r", 1000)
    presses = 5

    def press_r(ch, r):
        # From the keys to the next prompt after the one waited for, a few
        # times over: one round trip of a tenth of a millisecond is at the
        # mercy of a single wake-up of either side.
        times, answer = [], None
        for _ in range(presses):
            at = len(r.buf)
            t0 = time.perf_counter()
            ch.send(b"r\r")
            t1 = t0
            while r.buf.find(PROMPT, at) < 0:
                r.buf += os.read(ch.mine_in, 1 << 16)
                t1 = time.perf_counter()
            times.append(t1 - t0)
            answer = answer or bytes(r.buf[at:])
        return median(times), answer

    def round_trip(answer):
        with open(os.path.join(SCRATCH, "r-answer"), "wb") as f:
            f.write(answer)
        ch = Channel("pty")
        proc = ch.start([FILL, "answer", os.path.join(SCRATCH, "r-answer"), "-"], SCRATCH)
        ch.after_start()
        r = Reader(ch)
        r.until(b"ready\r\n")
        times = []
        for _ in range(presses):
            r.buf.clear()
            t0 = time.perf_counter()
            ch.send(b"r\r")
            while len(r.buf) < len(answer):
                r.buf += os.read(ch.mine_in, 1 << 16)
            times.append(time.perf_counter() - t0)
        ch.close()
        proc.wait()
        return median(times)

    visit(d, "Bench Player 999")  # the first visit checks the world in full
    ratios = []
    for i in range(REPS):
        # Each visit's R beside the round trips of the bytes it answered, run
        # right after it: run apart (all the visits, then all the round
        # trips) the two sides of a ratio met different loads of the machine.
        t, answer = visit(d, "Bench Player %d" % i, "pty", after_prompt=press_r)[3]
        ratios.append(t / round_trip(answer))
    row("R with 1,000 players over a pty", ratios, "the pty's round trip of the same bytes", 2)


def timed(argv):
    t0 = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def bench_export():
    d = world("league", 30000)
    out = os.path.join(SCRATCH, "outb")
    inb = os.path.join(SCRATCH, "inb")
    os.makedirs(out, exist_ok=True)
    os.makedirs(inb, exist_ok=True)
    with open(os.path.join(d, "gravlok-league.cfg"), "w") as f:
        f.write("league = 7 Bench League\nboard = 1\nboard.1 = 2:250/10 One\nboard.2 = 2:250/20 Two\n"
                f"coordinator = 1\noutbound = {out}\ninbound = {inb}\n")
    files = [os.path.join(d, n) for n in ("player.dat", "map.dat", "npc.dat", "smallmsg.msg")]
    ratios = []
    for _ in range(REPS):
        e = timed([SYSOP, "league", "export", d])
        ratios.append(e / timed(["cat"] + files))
    row("league export, 30,000 players", ratios, "cat of the files it reads", 2)
    bench_check(d)


def bench_check(d):
    files = [os.path.join(d, n) for n in ("player.dat", "map.dat", "joinfile.dat", "courrier.dat", "npc.dat",
                                          "smallmsg.msg", "options.dat")]
    for cmd in ("check", "repair"):
        ratios = []
        for _ in range(REPS):
            ratios.append(timed([SYSOP, cmd, d]) / timed(["cat"] + files))
        row(f"gravlok-sysop {cmd}, 30,000 players", ratios, "cat of the game files", 2)


def bench_syncs():
    d = world("syncs", 10)
    visit(d, "Bench Player 9")
    run(SYSOP, "dropfile", d, "--name", "Bench Player 1", "--port", "1", "--minutes", "60")
    keys = os.path.join(SCRATCH, "keys")
    with open(keys, "wb") as f:
        f.write(b"q\ry\r")
    log = os.path.join(SCRATCH, "strace")
    with open(keys, "rb") as k:
        subprocess.run(["strace", "-f", "-o", log, "-e", "trace=fsync,fdatasync,sync_file_range,syncfs,sync,openat,rename",
                        DOOR], cwd=d, stdin=k, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fds, syncs = {}, []
    for line in open(log):
        parts = line.split(None, 1)
        if len(parts) < 2:
            continue
        call = parts[1]
        if call.startswith("openat("):
            name = call.split('"')[1] if '"' in call else "?"
            fd = call.rsplit("=", 1)[-1].strip().split()[0]
            fds[fd] = name
        elif call.split("(")[0] in ("fsync", "fdatasync", "sync_file_range", "syncfs", "sync"):
            fd = call.split("(")[1].split(")")[0].split(",")[0]
            syncs.append(fds.get(fd, "fd " + fd))
    print(f"{'syncs of a short visit (a returning caller quits)':<58} {len(syncs)}: " + ", ".join(syncs), flush=True)


# The message rows last: the gigabyte their worlds write and remove is still
# being written back and discarded by the file system when the rows after
# them start, even after a sync (the sysop rows came out a fifth slower).
ROWS = {"screen": bench_screen, "login": bench_login, "startup": bench_startup, "r": bench_r,
        "export": bench_export, "syncs": bench_syncs, "messages": bench_messages}

if __name__ == "__main__":
    try:
        for name in (sys.argv[2:] or list(ROWS)):
            ROWS[name]()
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)
    if missed:
        print("MISSED: " + "; ".join(missed))
