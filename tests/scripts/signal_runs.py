#!/usr/bin/env python3
"""Every signal that ends the program, at random moments of a download, vtset on a pty of its
own as its controlling terminal. Each run checks: the exit status is 128 + the signal;
Download.raw holds exactly the unit's first blocks, whole, and no fewer than the progress row
had shown; the halt disabled the unit's commands as the run's end would; the terminal's modes
are as before; the port is free, and a next vtset downloads all of the data from its first byte.

Then the terminal cases, once each: a crash signal (SIGSEGV, SIGBUS, SIGABRT, SIGTRAP, SIGSYS
sent to it) ends it by that signal with the terminal restored; SIGTSTP stops it with the terminal restored
while it is stopped, SIGCONT sets the terminal up again, and SIGINT then halts it with 130.

    tests/scripts/signal_runs.py [--runs 50] [--jobs 8] [--seed N] [--quiet]

Prints one row a run and a summary; exits 1 when any run fails a check.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import sys
import time

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vtpair  # noqa: E402

# A sanitizer build catches SIGSEGV and SIGBUS itself; the crash cases test the program's own
# handler, so the sanitizer leaves those two to it.
os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":handle_segv=0:handle_sigbus=0"

# SIGXFSZ is not among them: it is ignored, so that a file-size limit fails the write instead.
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
           signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU,
           signal.SIGPWR, signal.SIGSTKFLT, signal.SIGIO, signal.SIGRTMIN, signal.SIGRTMAX]
CRASHES = [signal.SIGSEGV, signal.SIGBUS, signal.SIGABRT, signal.SIGTRAP, signal.SIGSYS]
BAUD = 57600
DATA = vtpair.unit_data(16 * 1024 + 100)   # about 2.9 s of download at 57600
DOWNLOAD_SECONDS = 2.4


def one_run(index, seed):
    rng = random.Random(seed * 1000 + index)
    sig = SIGNALS[index % len(SIGNALS)]  # every signal in a few runs, each at a random moment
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
        if b"Commands are now disabled" not in r.output:
            fails.append("the halt did not disable commands")
        # The unit was left as found: the next run's download starts at the first byte.
        if os.path.exists(os.path.join(work, "Download.raw")):
            os.remove(os.path.join(work, "Download.raw"))
        nxt = vtpair.run_vtset(work, [sim.name, str(BAUD), "G"], timeout=30)
        if nxt.status != 0 or nxt.download != DATA:
            fails.append("next run on the port: exit %s, %d bytes%s" % (
                nxt.status, len(nxt.download or b""),
                ", from the first byte" if nxt.download and DATA.startswith(nxt.download) else
                ", not from the first byte"))
        sim.stop()
        return dict(index=index, sig=signal.Signals(sig).name, delay=delay, shown=shown,
                    bytes=len(got), status=r.status, restored=r.restored(),
                    fails=fails, output=vtpair.text(r.output) if fails else "")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def proc_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "?"


def wait_state(pid, want, seconds=2.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if proc_state(pid) == want:
            return True
        time.sleep(0.01)
    return False


def terminal_case(name):
    """A crash signal or a stop and continue, 0.5 s into a download."""
    work = vtpair.new_dir("vtset-terminal-")
    try:
        sim = vtpair.Vtsim(work, DATA, baud=BAUD)
        seen = {}

        def fire(run, pid, t):
            if "start" not in seen and b"Downloading data" in run.output:
                seen["start"] = t
            if "start" not in seen or "done" in seen or t < seen["start"] + 0.5:
                return
            seen["done"] = True
            if name != "SIGTSTP":
                os.kill(pid, getattr(signal, name))
                return
            os.kill(pid, signal.SIGTSTP)
            seen["stopped"] = wait_state(pid, "T")
            seen["cooked while stopped"] = vtpair.modes(run.tty) == run.modes_before
            os.kill(pid, signal.SIGCONT)
            time.sleep(0.3)
            seen["raw again"] = vtpair.modes(run.tty) != run.modes_before
            os.kill(pid, signal.SIGINT)

        r = vtpair.run_vtset(work, [sim.name, str(BAUD), "G"], on_output=fire, timeout=60,
                             job_control=True)
        sim.stop()
        want = 130 if name == "SIGTSTP" else 128 + getattr(signal, name)
        fails = []
        if "done" not in seen:
            fails.append("the download ended before the signal")
        if r.status != want:
            fails.append("exit %s, not %d" % (r.status, want))
        for check in ("stopped", "cooked while stopped", "raw again"):
            if check in seen and not seen[check]:
                fails.append("not " + check)
        if not r.restored():
            fails.append("terminal modes changed")
        return name, r.status, fails, vtpair.text(r.output) if fails else ""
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
    names = [signal.Signals(s).name for s in CRASHES] + ["SIGTSTP"]
    with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
        cases = list(pool.map(terminal_case, names))
    for name, status, fails, output in cases:
        print("terminal %-8s exit %-5s %s" % (name, status, "ok" if not fails else
                                                "FAIL: " + "; ".join(fails)))
        if fails:
            print(output[-1500:])
    bad = sum(1 for c in cases if c[2])
    print("terminal cases: %d of %d passed" % (len(cases) - bad, len(cases)))
    return 0 if total == len(results) and not bad else 1


if __name__ == "__main__":
    sys.exit(main())
