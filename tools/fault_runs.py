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
           terminal receives none of them.

    tools/fault_runs.py [--quick] [--only noise|gone|hostile]

Prints one row a run and a summary; exits 1 when any run fails a check.
"""
import argparse
import os
import shutil
import signal
import sys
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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="one short case of each kind")
    ap.add_argument("--only", choices=["noise", "gone", "hostile"])
    a = ap.parse_args()
    table = Table()
    t0 = time.monotonic()
    for kind, fn in [("noise", noise_runs), ("gone", gone_runs), ("hostile", hostile_runs)]:
        if a.only in (None, kind):
            fn(table, a.quick)
    print("fault runs: %d of %d passed in %.0f s" % (len(table.rows) - table.failed(),
                                                    len(table.rows), time.monotonic() - t0))
    return 1 if table.failed() else 0


if __name__ == "__main__":
    sys.exit(main())
