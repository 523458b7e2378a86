#!/usr/bin/env python3
"""Several nodes in one world: N doors (default 8) on their own drop files,
each a caller who enrols and then takes commands one after another for a
while. Prints the commands per second of all the nodes together and how long
a command takes from the caller's key to the next prompt (median and 99th
percentile), beside the same with one node alone: the difference is what a
command waits for the world while the others play.

usage: bench_nodes.py BUILD_DIR [NODES] [SECONDS]
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
NODES = int(sys.argv[2]) if len(sys.argv) > 2 else 8
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
DOOR = os.path.join(BUILD, "gravlok")
SYSOP = os.path.join(BUILD, "gravlok-sysop")
PROMPT = b"Command [Help] "
# Commands that ask nothing and use no turns: they read the world and the
# caller's record, as most commands of a visit do.
COMMANDS = [b"d", b"p", b"r", b"t", b"x"]


class Node:
    def __init__(self, world, scratch, n):
        self.n = n
        self.folder = os.path.join(scratch, f"node{n}")
        os.makedirs(self.folder)
        name = f"Bench Caller {n}"
        with open(os.path.join(self.folder, "door32.sys"), "w") as f:
            f.write(f"1\n0\n38400\nBoard\n1\n{name}\n{name}\n100\n60\n1\n{n}\n")
        self.keys_r, self.keys_w = os.pipe()
        self.screen_r, self.screen_w = os.pipe()
        self.p = subprocess.Popen([DOOR, "--dir", world, "-d", self.folder, "-n", str(n)], cwd=self.folder,
                                  stdin=self.keys_r, stdout=self.screen_w, stderr=subprocess.DEVNULL)
        os.close(self.keys_r)
        os.close(self.screen_w)
        self.buf = bytearray()
        self.times = []

    def until(self, token, answers=()):
        start = 0
        while True:
            at = self.buf.find(token, start)
            if at >= 0:
                del self.buf[:at + len(token)]
                return
            for prompt, answer in answers:
                a = self.buf.find(prompt)
                if a >= 0:
                    del self.buf[:a + len(prompt)]
                    os.write(self.keys_w, answer)
            start = max(0, len(self.buf) - len(token))
            r, _, _ = select.select([self.screen_r], [], [], 30)
            if not r:
                raise RuntimeError(f"node {self.n}: no {token!r} in 30 s: {bytes(self.buf[-200:])!r}")
            chunk = os.read(self.screen_r, 65536)
            if not chunk:
                raise RuntimeError(f"node {self.n}: the door ended")
            self.buf += chunk

    def enrol(self):
        self.until(PROMPT, answers=[(b"<<<] ", f"Bench Alias {self.n}\r".encode()), (b"[N]? ", b"y\r"),
                                    (b"<Press enter>", b"\r")])

    def play(self, stop_at):
        i = self.n
        while time.perf_counter() < stop_at:
            c = COMMANDS[i % len(COMMANDS)]
            i += 1
            t0 = time.perf_counter()
            os.write(self.keys_w, c + b"\r")
            self.until(PROMPT, answers=[(b"<Press enter>", b"\r")])
            self.times.append(time.perf_counter() - t0)

    def quit(self):
        os.write(self.keys_w, b"q\r")
        self.until(b"Quit [N]? ")
        os.write(self.keys_w, b"y\r")
        try:
            while os.read(self.screen_r, 65536):
                pass
        except OSError:
            pass
        self.p.wait(timeout=30)
        os.close(self.keys_w)
        os.close(self.screen_r)


def run(nodes):
    scratch = tempfile.mkdtemp(prefix="gravlok-bench-nodes-")
    world = os.path.join(scratch, "world")
    subprocess.run([SYSOP, "init", world, "--seed", "3"], check=True, stdout=subprocess.DEVNULL)
    ns = [Node(world, scratch, n + 1) for n in range(nodes)]
    threads = [threading.Thread(target=n.enrol) for n in ns]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop_at = time.perf_counter() + SECONDS
    threads = [threading.Thread(target=n.play, args=(stop_at,)) for n in ns]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for n in ns:
        n.quit()
    times = sorted(t for n in ns for t in n.times)
    check = subprocess.run([SYSOP, "check", world], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    shutil.rmtree(scratch)
    return times, check.returncode


def pct(xs, p):
    return xs[min(len(xs) - 1, int(len(xs) * p))] * 1000


alone, _ = run(1)
together, checked = run(NODES)
print(f"1 node:  {len(alone) / SECONDS:8.1f} commands/s   command median {pct(alone, 0.5):6.2f} ms"
      f"   99th {pct(alone, 0.99):6.2f} ms")
print(f"{NODES} nodes: {len(together) / SECONDS:8.1f} commands/s   command median {pct(together, 0.5):6.2f} ms"
      f"   99th {pct(together, 0.99):6.2f} ms")
wait99 = pct(together, 0.99) - pct(alone, 0.5)
print(f"waiting for the world (99th of {NODES} nodes less the median alone): {wait99:6.2f} ms  (target < 50 ms)"
      f"  {'ok' if wait99 < 50 else 'MISSED'}")
print(f"gravlok-sysop check after: exit {checked}")
