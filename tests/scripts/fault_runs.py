#!/usr/bin/env python3
"""vtset against vtsim with faults on, end to end, vtset on a pty of its own as its
controlling terminal:

  noise    single-byte corruptions of the unit's blocks at a set rate: the download ends
           byte exact through its repeats, or stops with the reason, and the file is only
           whole, good blocks; and bit flips in any byte, where a bad block in the file must
           be one whose errors cancel in the 8-bit sum;
  gone     the unit goes away mid-download (vtsim killed: the pty closes, or the TCP peer of
           an RFC 2217 port goes): the run ends in bounded time with the failure shown, the
           terminal restored, and a next vtset runs on a fresh unit;
  hostile  identification and serial texts full of control bytes and escape sequences: the
           terminal receives none of them;
  stream   an RFC 2217 server that sends without pause and never reads, and SIGINT, SIGTERM,
           SIGHUP inside it: exit 128 + n, terminal modes identical, the connection closed;
           the time from the signal to the exit is printed (goal under 200 ms);
  console  a console nobody reads (a full pipe): SIGTERM still ends the run (143); a pipe
           whose reader has gone: exit 141 at the first write, the unit's data intact;
  fds      started with stdin, stdout and stderr closed: the run reads no key from its own
           output and leaves the unit's settings as they were;
  file     Download.raw a link, a FIFO, a directory, held by a second run, or on a 64 KiB
           tmpfs that fills in the middle of a block (root): refused with the reason, or
           stopped with only whole blocks on the disk.

    tests/scripts/fault_runs.py [--quick] [--only noise|gone|hostile|stream|console|fds|file]

Prints one row a run and a summary; exits 1 when any run fails a check.
"""
import argparse
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vtpair  # noqa: E402

BAUD = 57600
GONE_BOUND_S = 15.0   # the unit gone: the run must end within this


class Table:
    def __init__(self):
        self.rows = []

    def add(self, kind, case, outcome, fails, output=b""):
        self.rows.append((kind, case, outcome, fails))
        print("%-8s %-28s %-52s %s" % (kind, case, outcome, "ok" if not fails else
                                       "FAIL: " + "; ".join(fails)), flush=True)
        if fails and output:
            print(vtpair.text(output)[-1500:])

    def failed(self):
        return sum(1 for r in self.rows if r[3])


def last_error(output):
    m = vtpair.re.search(rb"Last error = ([^|\r\n]*?) *\|", output)
    return m.group(1).decode("utf-8", "replace") if m else None


def sum_delta(got, want):
    """How much a block's bytes moved its 8-bit sum: 0 when its errors cancel in the sum."""
    return (sum(got) - sum(want)) % 256


def bad_blocks(got, data):
    return [i for i in range(0, len(got), vtpair.BLOCK)
            if got[i:i + vtpair.BLOCK] != data[i:i + vtpair.BLOCK]]


def noise_runs(table, quick):
    """--block-noise: single-byte corruptions, which the sum always sees: every run ends byte
    exact or stops with its reason, and the file is whole, good blocks. --noise: every byte
    of a block at risk, so two flips in one block can cancel in the sum; a bad block in the
    file must then be one the sum cannot see (delta 0), else the program let it through."""
    data = vtpair.unit_data(16 * 1024 if quick else 64 * 1024, seed=7)
    cases = [("--block-noise", 0.2, 1)]
    if not quick:
        cases = [("--block-noise", r, seed) for r in (0.01, 0.05, 0.2, 0.5) for seed in (1, 2, 3)]
        cases += [("--noise", r, seed) for r in (0.0002, 0.001, 0.005) for seed in (1, 2, 3)]
    for switch, rate, seed in cases:
        work = vtpair.new_dir("vtset-noise-")
        sim = vtpair.Vtsim(work, data, [switch, "%g:%d" % (rate, seed)], baud=BAUD)
        r = vtpair.run_vtset(work, [sim.name, str(BAUD), "G"], timeout=300)
        sim.stop()
        got = r.download or b""
        err = last_error(r.output)
        bad = bad_blocks(got, data)
        unseen = [i for i in bad if sum_delta(got[i:i + vtpair.BLOCK],
                                              data[i:i + vtpair.BLOCK]) == 0]
        fails = []
        if r.status != 0:
            fails.append("exit %s" % r.status)
        if err is not None and not err.strip():
            fails.append("stopped without a reason")
        if len(got) > len(data) or (len(got) % vtpair.BLOCK and len(got) != len(data)):
            fails.append("file is not whole blocks (%d bytes)" % len(got))
        if switch == "--block-noise":
            if bad:
                fails.append("bad blocks written at %s" % bad[:5])
            if err is None and got != data:
                fails.append("finished but not byte exact (%d of %d)" % (len(got), len(data)))
        elif len(unseen) != len(bad):
            fails.append("bad blocks the sum did see were written: %s" %
                         sorted(set(bad) - set(unseen))[:5])
        retries = vtpair.re.findall(rb"\((\d+) retr", r.output)
        outcome = ("exact %d B" % len(got) if err is None and got == data else
                   "stopped at %d B: %s" % (len(got), err) if err is not None else
                   "ended at %d B" % len(got))
        if retries:
            outcome += ", %s retries" % retries[-1].decode()
        if unseen:
            outcome += ", %d block(s) past the sum" % len(unseen)
        table.add("noise", "%s %g seed %d" % (switch, rate, seed), outcome, fails, r.output)
        shutil.rmtree(work, ignore_errors=True)


def gone_runs(table, quick):
    data = vtpair.unit_data(8 * 1024 if quick else 32 * 1024, seed=9)
    cases = [("pty, vtsim SIGKILL", [], signal.SIGKILL),
             ("pty, vtsim SIGTERM", [], signal.SIGTERM),
             ("rfc2217, vtsim SIGKILL", ["--rfc2217", "127.0.0.1:0"], signal.SIGKILL)]
    if quick:
        cases = cases[::2]
    for name, extra, sig in cases:
        work = vtpair.new_dir("vtset-gone-")
        sim = vtpair.Vtsim(work, data, extra, baud=BAUD)
        gone = {}

        def kill_unit(run, pid, t):
            if "at" not in gone and b"Downloaded 2048" in run.output:
                gone["at"] = t
                sim.kill(sig)

        r = vtpair.run_vtset(work, [sim.name, str(BAUD), "G"], on_output=kill_unit,
                             timeout=GONE_BOUND_S * 4)
        after = r.elapsed - gone.get("at", r.elapsed)
        err = last_error(r.output)
        fails = []
        if "at" not in gone:
            fails.append("the download never reached 2048 bytes")
        if r.status != 0:
            fails.append("exit %s" % r.status)
        if after > GONE_BOUND_S:
            fails.append("ended %.1f s after the unit went" % after)
        if not err:
            fails.append("no failure shown")
        if not vtpair.whole_block_prefix(r.download, data):
            fails.append("file holds a bad or partial block")
        if not r.restored():
            fails.append("terminal modes changed")
        sim.proc.stdout.close()
        # A fresh unit: the next vtset opens it and downloads everything.
        fresh = vtpair.Vtsim(work, data, extra, baud=BAUD)
        os.remove(os.path.join(work, "Download.raw"))
        nxt = vtpair.run_vtset(work, [fresh.name, str(BAUD), "G"], timeout=60)
        if not vtpair.port_free(fresh.name):
            fails.append("fresh port left locked")
        fresh.stop()
        if nxt.status != 0 or nxt.download != data:
            fails.append("next run on a fresh unit: exit %s, %d bytes" %
                         (nxt.status, len(nxt.download or b"")))
        table.add("gone", name, "ended %.2f s after, %d B, %s" % (after, len(r.download or b""),
                                                                  err), fails, r.output)
        shutil.rmtree(work, ignore_errors=True)


# Texts a hostile or broken unit could send: CSI and OSC sequences, a terminal reset, a title
# change, 8-bit CSI, bells, backspaces, form feeds, DEL, and UTF-8 encoded C1 controls.
HOSTILE_ID = (b"KELDRIM\x1b[2J\x1b[H\x1b]0;owned\x07 Vantorel\x9b31m V1.14\x1bc\x08\x08\x7f"
              b"\xc2\x9b1m\x0c\x1b[5A")
HOSTILE_SERIAL = b"\x1b[31mVT\x1b(0\x0e-00\x0f4711\x1bP+q\x1b\\\x05\x1b[?1049h\r\n\t"


def hostile_runs(table, quick):
    cases = [("id and serial", ["--id", HOSTILE_ID, "--serial", HOSTILE_SERIAL], ["?"]),
             ("id at the baud search", ["--id", HOSTILE_ID], ["F"])]
    if quick:
        cases = cases[:1]
    for name, extra, actions in cases:
        work = vtpair.new_dir("vtset-hostile-")
        sim = vtpair.Vtsim(work, vtpair.unit_data(100), extra, baud=19200)
        port = [sim.name] if "F" in actions else [sim.name, "19200"]
        r = vtpair.run_vtset(work, port + actions, timeout=60)
        sim.stop()
        foreign = vtpair.foreign_controls(r.output)
        c1 = vtpair.re.findall(rb"\xc2[\x80-\x9f]", r.output)
        fails = []
        if r.status != 0:
            fails.append("exit %s" % r.status)
        if foreign or c1:
            fails.append("control bytes reached the terminal: %r" % (foreign + c1)[:10])
        if b"Vantorel" not in r.output or (b"ID :" not in r.output and "F" not in actions):
            fails.append("the unit was not shown")
        if not r.restored():
            fails.append("terminal modes changed")
        table.add("hostile", name, "%d bytes out, %d foreign controls" % (
            len(r.output), len(foreign) + len(c1)), fails, r.output)
        shutil.rmtree(work, ignore_errors=True)


class ZeroServer:
    """A TCP peer on 127.0.0.1 that sends zero bytes as fast as the socket takes them and
    never reads: /dev/zero behind a listener."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.closed_by_peer = threading.Event()
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.sock.accept()
        zeros = bytes(65536)
        conn.settimeout(0.2)
        while not self.stop:
            try:
                conn.send(zeros)
            except socket.timeout:
                continue
            except OSError:
                self.closed_by_peer.set()  # the program has gone: its end of the connection
                break
        conn.close()

    def close(self):
        self.stop = True
        self.thread.join(5)
        self.sock.close()


def stream_runs(table, quick):
    for sig in ([signal.SIGTERM] if quick else [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]):
        work = vtpair.new_dir("vtset-stream-")
        server = ZeroServer()
        sent = {}

        def fire(run, pid, t):
            if "wake" not in sent and b"Please wait." in run.output:
                sent["wake"] = t
            if "wake" in sent and "at" not in sent and t >= sent["wake"] + 0.5:
                sent["at"] = time.monotonic()
                os.kill(pid, sig)

        r = vtpair.run_vtset(work, ["rfc2217://127.0.0.1:%d" % server.port, "9600", "?"],
                             on_output=fire, timeout=30)
        ended = time.monotonic()
        closed = server.closed_by_peer.wait(2)
        server.close()
        fails = []
        if "at" not in sent:
            fails.append("never reached the wake-up")
        if r.status != 128 + sig:
            fails.append("exit %s" % r.status)
        if not r.restored():
            fails.append("terminal modes changed")
        if not closed:
            fails.append("connection still open")
        ms = (ended - sent["at"]) * 1000 if "at" in sent else float("nan")
        table.add("stream", "zeros without pause, %s" % signal.Signals(sig).name,
                  "exit %s, %.0f ms from the signal to the exit" % (r.status, ms), fails,
                  r.output)
        shutil.rmtree(work, ignore_errors=True)


def spawn(argv, stdin, stdout, stderr, cwd):
    """argv with the descriptors given as 0, 1 and 2 (None: closed)."""
    pid = os.fork()
    if pid == 0:
        try:
            fds = [os.dup(fd) if fd is not None else None for fd in (stdin, stdout, stderr)]
            for i, fd in enumerate(fds):
                if fd is None:
                    os.close(i)
                else:
                    os.dup2(fd, i)
            os.chdir(cwd)
            os.closerange(3, 256)
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    return pid


def reap(pid, seconds):
    """The exit status (128 + n for signal n), or None after seconds (the process killed)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            code = os.waitstatus_to_exitcode(st)
            return 128 - code if code < 0 else code
        time.sleep(0.005)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def console_runs(table, quick):
    data = vtpair.unit_data(3000, seed=5)
    # A console nobody reads: a pipe of one page, full before the start.
    work = vtpair.new_dir("vtset-console-")
    sim = vtpair.Vtsim(work, data, baud=9600)
    rd, wr = os.pipe()
    fcntl.fcntl(wr, 1031, 4096)  # F_SETPIPE_SZ
    fcntl.fcntl(wr, fcntl.F_SETFL, os.O_NONBLOCK)
    try:
        while True:
            os.write(wr, b"x")
    except BlockingIOError:
        pass
    fcntl.fcntl(wr, fcntl.F_SETFL, 0)
    null = os.open(os.devnull, os.O_RDWR)
    pid = spawn([vtpair.VTSET, sim.name, "9600", "G"], null, wr, null, work)
    time.sleep(0.5)
    waiting = os.waitpid(pid, os.WNOHANG)[0] == 0
    t = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    status = reap(pid, 5)
    ms = (time.monotonic() - t) * 1000
    fails = [] if waiting else ["ended though its console was full"]
    if status != 128 + signal.SIGTERM:
        fails.append("exit %s" % status)
    table.add("console", "full pipe nobody reads, SIGTERM", "exit %s, %.0f ms from the signal"
              % (status, ms), fails)
    os.close(rd)
    os.close(wr)
    # A pipe whose reader has gone before the start, with the delete asked for.
    rd, wr = os.pipe()
    os.close(rd)
    pid = spawn([vtpair.VTSET, sim.name, "9600", "D"], null, wr, null, work)
    os.close(wr)
    status = reap(pid, 20)
    nxt = vtpair.run_vtset(work, [sim.name, "9600", "G"], timeout=60)
    fails = []
    if status != 141:
        fails.append("exit %s" % status)
    if nxt.download != data:
        fails.append("the unit's data was not intact: %d of %d bytes" %
                     (len(nxt.download or b""), len(data)))
    table.add("console", "reader gone, action D", "exit %s; next G: %d of %d bytes" % (
        status, len(nxt.download or b""), len(data)), fails, nxt.output)
    os.close(null)
    sim.stop()
    shutil.rmtree(work, ignore_errors=True)


def fds_runs(table, quick):
    work = vtpair.new_dir("vtset-fds-")
    sim = vtpair.Vtsim(work, None, ["--state", "unit.state", "--rfc2217", "127.0.0.1:0"])
    with open(os.path.join(work, "unit.state")) as f:
        before = f.read()
    for actions in (["C"] if quick else ["C", "?C", "?"]):
        pid = spawn([vtpair.VTSET, sim.name, "9600", actions], None, None, None, work)
        status = reap(pid, 30)
        with open(os.path.join(work, "unit.state")) as f:
            after = f.read()
        fails = []
        if status != 0:
            fails.append("exit %s" % status)
        if after != before:
            fails.append("the unit's settings changed")
        table.add("fds", "0, 1, 2 closed, %s" % actions, "exit %s, settings %s" % (
            status, "as they were" if after == before else "CHANGED"), fails)
    sim.stop()
    shutil.rmtree(work, ignore_errors=True)


def file_runs(table, quick):
    data = vtpair.unit_data(4096, seed=3)

    def download(work, sim):
        return vtpair.run_vtset(work, [sim.name, "57600", "G"], timeout=60)

    cases = [("symbolic link to a file", "is a symbolic link"),
             ("FIFO", "is a FIFO"),
             ("directory", "is a directory")]
    for name, reason in (cases[:1] if quick else cases):
        work = vtpair.new_dir("vtset-file-")
        sim = vtpair.Vtsim(work, data, baud=57600)
        target = os.path.join(work, "victim")
        with open(target, "wb") as f:
            f.write(b"someone else's file\n")
        path = os.path.join(work, "Download.raw")
        if name.startswith("symbolic"):
            os.symlink(target, path)
        elif name == "FIFO":
            os.mkfifo(path)
        else:
            os.mkdir(path)
        r = download(work, sim)
        sim.stop()
        with open(target, "rb") as f:
            victim = f.read()
        fails = []
        if r.status != 0:
            fails.append("exit %s" % r.status)
        if reason.encode() not in r.output:
            fails.append("no reason shown")
        if victim != b"someone else's file\n":
            fails.append("the link's target was written")
        table.add("file", name, "refused: %s" % (reason if reason.encode() in r.output else "?"),
                  fails, r.output)
        shutil.rmtree(work, ignore_errors=True)
    if not quick:
        # Two runs into one directory: the second is refused while the first holds the file.
        work = vtpair.new_dir("vtset-file-")
        big = vtpair.unit_data(16 * 1024, seed=4)
        one, two = vtpair.Vtsim(work, big, baud=57600), None
        sub = os.path.join(work, "two")
        os.mkdir(sub)
        two = vtpair.Vtsim(sub, data, baud=57600)
        second = {}

        def start_second(run, pid, t):
            if "r" not in second and b"Downloaded 2048" in run.output:
                second["r"] = vtpair.run_vtset(work, [two.name, "57600", "G"], timeout=60)

        r = vtpair.run_vtset(work, [one.name, "57600", "G"], on_output=start_second, timeout=60)
        one.stop()
        two.stop()
        fails = []
        if "r" not in second or b"is in use by another run" not in second["r"].output:
            fails.append("the second run was not refused")
        if r.download != big:
            fails.append("the first run's file is not its data alone")
        table.add("file", "two runs, one directory", "second refused, first %d of %d bytes" % (
            len(r.download or b""), len(big)), fails, r.output)
        shutil.rmtree(work, ignore_errors=True)
    if not quick and os.geteuid() == 0:
        # A 64 KiB tmpfs fills in the middle of a block.
        work = vtpair.new_dir("vtset-file-")
        full = os.path.join(work, "small")
        os.mkdir(full)
        big = vtpair.unit_data(100 * 1024, seed=6)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", full]).returncode == 0:
            try:
                with open(os.path.join(full, "pad"), "wb") as f:
                    f.write(b"p" * 1000)  # so that the disk fills inside a block
                sim = vtpair.Vtsim(work, big, baud=57600)
                r = vtpair.run_vtset(full, [sim.name, "57600", "G"], timeout=120)
                sim.stop()
                got = r.download or b""
                shown = r.progress[-1] if r.progress else -1
                # The reason may run past the box's edge: taken to the end of its row.
                m = vtpair.re.search(rb"Last error = ([^\r\n|]+)", r.output)
                err = m.group(1).decode("utf-8", "replace").strip() if m else None
                fails = []
                if not vtpair.whole_block_prefix(got, big):
                    fails.append("file is not whole first blocks (%d bytes)" % len(got))
                if shown != len(got):
                    fails.append("shown %d, on the disk %d" % (shown, len(got)))
                if not err:
                    fails.append("no reason shown")
                table.add("file", "64 KiB tmpfs fills mid-block", "stopped at %d B, %s" % (
                    len(got), err), fails, r.output)
            finally:
                subprocess.run(["umount", full])
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="one short case of each kind")
    ap.add_argument("--only", choices=["noise", "gone", "hostile", "stream", "console", "fds",
                                       "file"])
    a = ap.parse_args()
    table = Table()
    t0 = time.monotonic()
    for kind, fn in [("noise", noise_runs), ("gone", gone_runs), ("hostile", hostile_runs),
                     ("stream", stream_runs), ("console", console_runs), ("fds", fds_runs),
                     ("file", file_runs)]:
        if a.only in (None, kind):
            fn(table, a.quick)
    print("fault runs: %d of %d passed in %.0f s" % (len(table.rows) - table.failed(),
                                                    len(table.rows), time.monotonic() - t0))
    return 1 if table.failed() else 0


if __name__ == "__main__":
    sys.exit(main())
