#!/usr/bin/env python3
"""Load: N pairs of vtset and vtsim downloading at once, each pair on its own pty and in its
own directory, each download checked byte exact. Prints the wall time, the sum of vtset's
processor time per second of download, and vtsim's for comparison.

    tools/load.py [--pairs 32] [--kib 64] [--baud 57600] [--fifo 1]
"""
import argparse
import concurrent.futures
import os
import shutil
import sys
import time

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "scripts"))
import vtpair  # noqa: E402


def pair(index, kib, baud, fifo):
    data = vtpair.unit_data(kib * 1024, seed=index)
    work = vtpair.new_dir("vtset-load-")
    try:
        sim = vtpair.Vtsim(work, data, ["--fifo", str(fifo)], baud=baud)
        mark = {}

        def note(run, pid, t):
            if "start" not in mark and b"Downloading data" in run.output:
                mark["start"] = t

        r = vtpair.run_vtset(work, [sim.name, str(baud), "G"], on_output=note, timeout=600)
        sim_cpu = sim.stop()
        download_s = r.elapsed - mark.get("start", 0.0)
        return dict(index=index, exact=r.download == data and r.status == 0, cpu=r.cpu,
                    sim_cpu=sim_cpu, run_s=r.elapsed, download_s=download_s,
                    bytes=len(r.download or b""), status=r.status)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--pairs", type=int, default=32)
    ap.add_argument("--kib", type=int, default=64)
    ap.add_argument("--baud", type=int, default=57600)
    ap.add_argument("--fifo", type=int, default=1,
                    help="vtsim --fifo: bytes handed on in groups, as a UART's FIFO does")
    a = ap.parse_args()
    t0 = time.monotonic()
    with concurrent.futures.ProcessPoolExecutor(a.pairs) as pool:
        res = list(pool.map(pair, range(a.pairs), [a.kib] * a.pairs, [a.baud] * a.pairs,
                            [a.fifo] * a.pairs))
    wall = time.monotonic() - t0
    exact = sum(x["exact"] for x in res)
    cpu = sum(x["cpu"] for x in res)
    sim_cpu = sum(x["sim_cpu"] for x in res)
    per_s = sum(x["cpu"] / x["download_s"] for x in res if x["download_s"] > 0)
    print("pairs %d, %d KiB each at %d baud, fifo %d" % (a.pairs, a.kib, a.baud, a.fifo))
    print("byte exact: %d of %d" % (exact, a.pairs))
    for x in res:
        if not x["exact"]:
            print("  pair %d: exit %s, %d bytes" % (x["index"], x["status"], x["bytes"]))
    print("wall time: %.1f s (one run %.1f..%.1f s, its download %.1f..%.1f s)" % (
        wall, min(x["run_s"] for x in res), max(x["run_s"] for x in res),
        min(x["download_s"] for x in res), max(x["download_s"] for x in res)))
    print("vtset processor time: %.3f s in all, %.4f s per second of download summed over "
          "the pairs (%.2f%% of one processor)" % (cpu, per_s, 100 * per_s))
    print("vtsim processor time: %.3f s in all" % sim_cpu)
    return 0 if exact == a.pairs else 1


if __name__ == "__main__":
    sys.exit(main())
