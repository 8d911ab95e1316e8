#!/usr/bin/env python3
"""SIGINT, SIGTERM and SIGHUP at random moments of a download, vtset on a pty of its own as
its controlling terminal. Each run checks: the exit status is 128 + the signal; Download.raw
holds exactly the unit's first blocks, whole, and no fewer than the progress row had shown;
the terminal's modes are as before; the port is free, and a next vtset runs on it.

    tools/signal_runs.py [--runs 50] [--jobs 8] [--seed N] [--quiet]

Prints one row a run and a summary; exits 1 when any run fails a check.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import sys

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vtpair  # noqa: E402

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
BAUD = 57600
DATA = vtpair.unit_data(16 * 1024 + 100)   # about 2.9 s of download at 57600
DOWNLOAD_SECONDS = 2.4


def one_run(index, seed):
    rng = random.Random(seed * 1000 + index)
    sig = rng.choice(SIGNALS)
    delay = rng.uniform(0.0, DOWNLOAD_SECONDS)
    work = vtpair.new_dir("vtset-signal-")
    try:
        sim = vtpair.Vtsim(work, DATA, baud=BAUD)
        when = {}

        def fire(run, pid, t):
            if "start" not in when and b"Downloading data" in run.output:
                when["start"] = t
            if "start" in when and "sent" not in when and t >= when["start"] + delay:
                when["sent"] = t
                os.kill(pid, sig)

        r = vtpair.run_vtset(work, [sim.name, str(BAUD), "G"], on_output=fire, timeout=60)
        # The progress row shows the bytes written before each request: the last one shown is
        # what was accepted, unless the signal came between a block's write and the next row.
        shown = r.progress[-1] if r.progress else 0
        got = r.download or b""
        fails = []
        if "sent" not in when:
            fails.append("the download ended before the signal")
        elif r.status != 128 + sig:
            fails.append("exit %s" % r.status)
        if not vtpair.whole_block_prefix(r.download, DATA):
            fails.append("file is not whole first blocks (%d bytes)" % len(got))
        if len(got) < shown:
            fails.append("file %d < shown %d" % (len(got), shown))
        if len(got) > shown + vtpair.BLOCK:
            fails.append("file %d beyond the block in progress after %d" % (len(got), shown))
        if not r.restored():
            fails.append("terminal modes changed")
        if not vtpair.port_free(sim.name):
            fails.append("port still locked")
        nxt = vtpair.run_vtset(work, [sim.name, str(BAUD), "?"], timeout=30)
        if nxt.status != 0 or b"Commands are now disabled" not in nxt.output:
            fails.append("next run on the port: exit %s" % nxt.status)
        sim.stop()
        return dict(index=index, sig=signal.Signals(sig).name, delay=delay, shown=shown,
                    bytes=len(got), status=r.status, restored=r.restored(),
                    fails=fails, output=vtpair.text(r.output) if fails else "")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=50)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--quiet", action="store_true", help="the summary only")
    a = ap.parse_args()
    with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
        results = sorted(pool.map(one_run, range(a.runs), [a.seed] * a.runs),
                         key=lambda x: x["index"])
    if not a.quiet:
        print("%4s %-8s %8s %8s %8s %5s %9s  %s" % ("run", "signal", "delay_s", "shown", "file",
                                                  "exit", "terminal", "outcome"))
    by_sig = {}
    for x in results:
        ok = not x["fails"]
        s = by_sig.setdefault(x["sig"], [0, 0])
        s[0] += 1
        s[1] += ok
        if not a.quiet or not ok:
            print("%4d %-8s %8.3f %8d %8d %5s %9s  %s" % (
                x["index"], x["sig"], x["delay"], x["shown"], x["bytes"], x["status"],
                "restored" if x["restored"] else "CHANGED", "ok" if ok else "; ".join(x["fails"])))
        if not ok:
            print(x["output"][-1500:])
    total = sum(v[1] for v in by_sig.values())
    print("signal runs: %d of %d passed (%s)" % (total, len(results), ", ".join(
        "%s %d/%d" % (k, v[1], v[0]) for k, v in sorted(by_sig.items()))))
    return 0 if total == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
