#!/usr/bin/env python3
"""Three figures of a single vtset run against vtsim on a pty, printed with their bounds:
the time to print the usage and exit (mean of 100 runs), vtset's processor time during a
silent wake-up (the unit hears nothing: the whole 5.8 s wake-up and its failure), and the
peak memory of a 64 KiB download (/usr/bin/time -f %M, whose small fork does not inflate it).

    tools/figures.py
"""
import os
import resource
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "scripts"))
import vtpair  # noqa: E402


def children_cpu():
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ru.ru_utime + ru.ru_stime


def held_stdin():
    """A pipe that gives one key (ending the wait for DSR and CTS) and then stays open."""
    r, w = os.pipe()
    os.write(w, b" ")
    return r, w


def usage_time(runs=100):
    t0 = time.perf_counter()
    for _ in range(runs):
        subprocess.run([vtpair.VTSET], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - t0) / runs


def silent_wake():
    work = vtpair.new_dir("vtset-silent-")
    sim = vtpair.Vtsim(work, None, ["--silent"])
    r, w = held_stdin()
    cpu0, t0 = children_cpu(), time.monotonic()
    out = subprocess.run([vtpair.VTSET, sim.name, "9600", "?"], stdin=r, capture_output=True)
    wall, cpu = time.monotonic() - t0, children_cpu() - cpu0
    os.close(r), os.close(w)
    sim.stop()
    shutil.rmtree(work, ignore_errors=True)
    return cpu, wall, b"not found" in out.stdout


def download_peak_memory(kib=64):
    work = vtpair.new_dir("vtset-memory-")
    data = vtpair.unit_data(kib * 1024)
    sim = vtpair.Vtsim(work, data, baud=57600)
    r, w = held_stdin()
    res = os.path.join(work, "time.out")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", res, vtpair.VTSET, sim.name, "57600", "G"],
                   stdin=r, stdout=subprocess.DEVNULL, cwd=work)
    os.close(r), os.close(w)
    sim.stop()
    with open(res) as f:
        peak = int(f.read().split()[-1])
    with open(os.path.join(work, "Download.raw"), "rb") as f:
        exact = f.read() == data
    shutil.rmtree(work, ignore_errors=True)
    return peak, exact


def main():
    u = usage_time()
    print("usage and exit: %.2f ms a run, mean of 100 (bound 5 ms): %s" %
          (u * 1000, "met" if u <= 0.005 else "NOT MET"))
    cpu, wall, shown = silent_wake()
    print("silent wake-up: %.4f s of processor time in %.2f s, %.3f%% (bound 1%%)%s: %s" %
          (cpu, wall, 100 * cpu / wall, "" if shown else " [failure not shown]",
           "met" if cpu <= 0.01 * wall and shown else "NOT MET"))
    peak, exact = download_peak_memory()
    print("download of 64 KiB: peak memory %d KiB (bound 8192 KiB)%s: %s" %
          (peak, "" if exact else " [not byte exact]",
           "met" if peak <= 8192 and exact else "NOT MET"))


if __name__ == "__main__":
    main()
