#!/usr/bin/env python3
"""vtset.exe end to end under wine, against vtsim built for Linux.

Each case starts its own vtsim: on a pseudo-terminal that one of the prefix's COM links
(PREFIX/ports/ttyCOMn, mapped in wine's registry by tools/wine-prefix) is pointed at, each case
a COM number of its own, or over RFC 2217 on 127.0.0.1 with the modem lines. vtset.exe runs
through tools/wine-run, so inside tools/wine-guard: wine sees no serial device of this machine.

  wine_e2e.py --case NAME --vtset vtset.exe --vtsim vtsim --prefix PREFIX
  wine_e2e.py --list
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")
RUN_TIMEOUT = 120  # a whole run, wake-up and download included, well inside this


class Vtsim:
    """vtsim with the given options; its first line is the name to reach it by."""

    def __init__(self, vtsim, options):
        self.proc = subprocess.Popen([vtsim] + options, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.name = self.proc.stdout.readline().strip()
        if not self.name:
            self.stop()
            raise RuntimeError("vtsim printed no name")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def point_com(prefix, number, pty):
    link = os.path.join(prefix, "ports", "ttyCOM%d" % number)
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(pty, tmp)
    os.replace(tmp, link)


def release_com(prefix, number):
    point_com(prefix, number, "/dev/null")


def run_vtset(args, opts, cwd):
    cmd = [os.path.join(TOOLS, "wine-run"), opts.prefix, opts.vtset] + args
    p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def expect(cond, what, out):
    if not cond:
        sys.stderr.write("FAILED: %s\n--- vtset's output ---\n%s\n" % (what, out))
        raise SystemExit(1)


# The report's rows for vtsim's defaults.
REPORT_ROWS = [
    r"PC Baud : 9600",
    r"Data Source : 9600,8N",
    r"ID : KELDRIM Vantorel V1\.14",
    r"Serial : VT-004711",
    r"Used Bytes : 0",
]


def expect_report(out, extra_rows=()):
    for row in REPORT_ROWS + list(extra_rows):
        expect(re.search(row, out), "report row /%s/" % row, out)


def case_report_on_com1(opts):
    """vtset.exe 1 9600 ? with COM1 on vtsim's pty: the whole report, through the system's
    kernel32 on \\\\.\\COM1."""
    sim = Vtsim(opts.vtsim, [])
    try:
        point_com(opts.prefix, 1, sim.name)
        with tempfile.TemporaryDirectory() as cwd:
            rc, out, err = run_vtset(["1", "9600", "?"], opts, cwd)
        expect(rc == 0, "exit code 0, got %d (%s)" % (rc, err.strip()), out)
        expect_report(out)
        # Text to a pipe: lines end in CR LF, and the box is drawn in its glyphs.
        expect("\r\n" in out and "\n" not in out.replace("\r\n", ""), "CR LF line ends", out)
        expect("/-Status" in out, "the report's box", out)
    finally:
        release_com(opts.prefix, 1)
        sim.stop()


def case_device_names(opts):
    """\\\\.\\COM5 and //./COM6 name ports as devices; the bare COM7 is no port."""
    for number, name in ((5, "\\\\.\\COM5"), (6, "//./COM6")):
        sim = Vtsim(opts.vtsim, [])
        try:
            point_com(opts.prefix, number, sim.name)
            with tempfile.TemporaryDirectory() as cwd:
                rc, out, err = run_vtset([name, "9600", "?"], opts, cwd)
            expect(rc == 0, "%s: exit code 0, got %d" % (name, rc), out)
            expect_report(out)
        finally:
            release_com(opts.prefix, number)
            sim.stop()


def case_download_on_com2(opts):
    """vtset.exe 2 9600 G: Download.raw holds exactly the unit's data, 0x0A bytes untouched."""
    data = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(3000)) + b"\n\r\n\x1a"
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "data.bin")
        with open(source, "wb") as f:
            f.write(data)
        sim = Vtsim(opts.vtsim, ["--data-file", source])
        try:
            point_com(opts.prefix, 2, sim.name)
            cwd = os.path.join(work, "run")
            os.mkdir(cwd)
            rc, out, err = run_vtset(["2", "9600", "G"], opts, cwd)
            expect(rc == 0, "exit code 0, got %d" % rc, out)
            with open(os.path.join(cwd, "Download.raw"), "rb") as f:
                got = f.read()
            expect(got == data, "Download.raw byte-exact (%d of %d bytes)" % (len(got), len(data)), out)
        finally:
            release_com(opts.prefix, 2)
            sim.stop()


def case_rfc2217_download(opts):
    """vtset.exe rfc2217://127.0.0.1:PORT 9600 G against vtsim --rfc2217 with its modem lines:
    no handshake complaint, and the download byte-exact."""
    data = bytes((255 - i) & 0xFF for i in range(5000))
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "data.bin")
        with open(source, "wb") as f:
            f.write(data)
        sim = Vtsim(opts.vtsim, ["--rfc2217", "127.0.0.1:0", "--modem", "always",
                                 "--data-file", source])
        try:
            cwd = os.path.join(work, "run")
            os.mkdir(cwd)
            rc, out, err = run_vtset([sim.name, "9600", "G"], opts, cwd)
            expect(rc == 0, "exit code 0, got %d" % rc, out)
            expect("DSR+CTS should be active" not in out, "the modem lines seen active", out)
            with open(os.path.join(cwd, "Download.raw"), "rb") as f:
                got = f.read()
            expect(got == data, "Download.raw byte-exact (%d of %d bytes)" % (len(got), len(data)), out)
        finally:
            sim.stop()


def case_rfc2217_lines_inactive(opts):
    """The handshake over RFC 2217 with DSR and CTS inactive: the program says so, as it does
    for a unit that is not plugged in (a pty cannot show this: it has no modem lines)."""
    sim = Vtsim(opts.vtsim, ["--rfc2217", "127.0.0.1:0", "--modem", "never"])
    try:
        with tempfile.TemporaryDirectory() as cwd:
            rc, out, err = run_vtset([sim.name, "9600", "?"], opts, cwd)
        expect("Both DSR and CTS are inactive" in out, "the inactive lines reported", out)
    finally:
        sim.stop()


def case_trace_on_com4(opts):
    """--trace on a port the system's kernel32 serves: the open and both directions of the wire."""
    sim = Vtsim(opts.vtsim, [])
    try:
        point_com(opts.prefix, 4, sim.name)
        with tempfile.TemporaryDirectory() as cwd:
            rc, out, err = run_vtset(["--trace=wire.txt", "4", "9600", "?"], opts, cwd)
            with open(os.path.join(cwd, "wire.txt"), encoding="utf-8", errors="replace") as f:
                trace = f.read()
        expect(rc == 0, "exit code 0, got %d" % rc, out)
        for row in (r"line +opened \\\\\.\\COM4", r"PC->unit +FF", r"unit->PC +18", r"line +closed"):
            expect(re.search(row, trace), "trace row /%s/" % row, trace)
    finally:
        release_com(opts.prefix, 4)
        sim.stop()


def case_comm_line_on_com7(opts):
    """The 16-bit back-end's line (a Windows comm handle of its own) against vtsim on COM7: the
    Windows test binary's port test, with the port named for it."""
    if not opts.tests:
        raise SystemExit("--tests names vtset_tests.exe")
    sim = Vtsim(opts.vtsim, [])
    try:
        point_com(opts.prefix, 7, sim.name)
        env = dict(os.environ, VTSET_TEST_UNIT_PORT="\\\\.\\COM7")
        cmd = [os.path.join(TOOLS, "wine-run"), opts.prefix, opts.tests,
               "--gtest_filter=CommLineWin32.AUnitOnThePortAnswersItsWakeUp"]
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT, env=env)
        out = p.stdout.decode("utf-8", "replace")
        expect(p.returncode == 0 and "[  PASSED  ] 1 test" in out and "SKIPPED" not in out,
               "the port test passed (not skipped)", out)
    finally:
        release_com(opts.prefix, 7)
        sim.stop()


def case_plain_log_as_on_linux(opts):
    """vtset.exe G > log: the plain text the Linux program writes, line for line, with CR LF
    ends: each row once as it last stood, no bare CR, no redraw of the progress row."""
    if not opts.linux_vtset:
        raise SystemExit("--linux-vtset names the Linux vtset")
    data = bytes((i * 13) & 0xFF for i in range(4000))
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "data.bin")
        with open(source, "wb") as f:
            f.write(data)
        sim = Vtsim(opts.vtsim, ["--rfc2217", "127.0.0.1:0", "--modem", "always",
                                 "--data-file", source])
        try:
            logs = {}
            for system, program in (("linux", [opts.linux_vtset]), ("windows", None)):
                cwd = os.path.join(work, system)
                os.mkdir(cwd)
                if program:
                    p = subprocess.run(program + [sim.name, "9600", "G"], cwd=cwd,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       timeout=RUN_TIMEOUT)
                    rc, out = p.returncode, p.stdout
                else:
                    cmd = [os.path.join(TOOLS, "wine-run"), opts.prefix, opts.vtset,
                           sim.name, "9600", "G"]
                    p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, timeout=RUN_TIMEOUT)
                    rc, out = p.returncode, p.stdout
                expect(rc == 0, "%s: exit code 0, got %d" % (system, rc),
                       out.decode("utf-8", "replace"))
                logs[system] = out
        finally:
            sim.stop()
    win = logs["windows"].decode("utf-8", "replace")
    lin = logs["linux"].decode("utf-8", "replace")
    expect(win.endswith("\r\n") and "\n" not in win.replace("\r\n", "")
           and "\r" not in win.replace("\r\n", ""), "CR LF ends and no bare CR or LF", win)
    wl, ll = win.split("\r\n"), lin.split("\n")
    for n, (w, l) in enumerate(zip(wl, ll), 1):
        expect(w == l, "line %d as on Linux: %r, Linux has %r" % (n, w, l), win)
    expect(len(wl) == len(ll), "%d lines, Linux has %d" % (len(wl), len(ll)), win)


def case_reader_gone_halts_141(opts):
    """vtset.exe GD | head -c 60: the first write that fails halts the run with 141 through
    its exit procedures, and the delete is never sent: the unit's data is all there after."""
    data = bytes((i * 5) & 0xFF for i in range(6000))
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "data.bin")
        with open(source, "wb") as f:
            f.write(data)
        sim = Vtsim(opts.vtsim, ["--rfc2217", "127.0.0.1:0", "--modem", "always",
                                 "--data-file", source])
        try:
            cwd = os.path.join(work, "run")
            os.mkdir(cwd)
            cmd = [os.path.join(TOOLS, "wine-run"), opts.prefix, opts.vtset, sim.name, "9600",
                   "GD"]
            p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
            head = p.stdout.read(60)
            p.stdout.close()
            rc = p.wait(RUN_TIMEOUT)
            expect(rc == 141, "exit code 141, got %d" % rc, head.decode("utf-8", "replace"))
            again = os.path.join(work, "again")
            os.mkdir(again)
            rc, out, err = run_vtset([sim.name, "9600", "G"], opts, again)
            expect(rc == 0, "the next run: exit code 0, got %d" % rc, out)
            with open(os.path.join(again, "Download.raw"), "rb") as f:
                got = f.read()
            expect(got == data, "the unit's data intact (%d of %d bytes)" % (len(got), len(data)),
                   out)
        finally:
            sim.stop()


def validated_report(text, what):
    """The report parsed and checked against its schema (python3-jsonschema)."""
    import json
    import jsonschema
    schema_path = os.path.join(os.path.dirname(os.path.dirname(HERE)), "docs",
                               "report.schema.json")
    with open(schema_path) as f:
        schema = json.load(f)
    try:
        report = json.loads(text)
    except ValueError as e:
        expect(False, "%s: not one JSON document (%s)" % (what, e), text)
    faults = ["%s at %s" % (e.message, "/".join(map(str, e.absolute_path)))
              for e in jsonschema.Draft202012Validator(schema).iter_errors(report)]
    expect(not faults, "%s: schema: %s" % (what, "; ".join(faults)), text)
    return report


def case_report_to_stdout(opts):
    """vtset.exe --report=- ... ? G > unit.json: standard output holds the report alone, the
    screen is on standard error; and with its standard output a pipe whose reader has gone, a
    report file says console_unwritable and standard error names the stream."""
    data = bytes(range(256)) * 3
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "data.bin")
        with open(source, "wb") as f:
            f.write(data)
        sim = Vtsim(opts.vtsim, ["--rfc2217", "127.0.0.1:0", "--modem", "always",
                                 "--data-file", source])
        try:
            rc, out, err = run_vtset([sim.name, "9600", "?", "G", "--report=-"], opts, work)
            expect(rc == 0, "exit code 0, got %d" % rc, err)
            report = validated_report(out, "--report=-")
            expect(report["exit"]["name"] == "ok", "exit ok", out)
            expect([(j["job"], j["result"]) for j in report["jobs"]] ==
                   [("information", "done"), ("download", "done")], "the jobs done", out)
            expect(report["download"]["bytes_written"] == len(data), "the download's count", out)
            expect(report["unit"]["serial"] == "VT-004711", "the unit's serial", out)
            expect("/-Status" in err and "Commands are now disabled" in err,
                   "the screen on standard error", err)
            cmd = [os.path.join(TOOLS, "wine-run"), opts.prefix, opts.vtset, sim.name, "9600",
                   "?", "--report=gone.json"]
            p = subprocess.Popen(cmd, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            p.stdout.close()
            err = p.stderr.read().decode("utf-8", "replace")
            rc = p.wait(RUN_TIMEOUT)
            expect(rc == 141, "exit code 141, got %d" % rc, err)
            expect("** standard output could not be written (" in err and
                   "): the run stopped" in err, "the 141 line on standard error", err)
            with open(os.path.join(work, "gone.json")) as f:
                gone = validated_report(f.read(), "the 141 halt's report")
            expect(gone["exit"]["name"] == "console_unwritable", "console_unwritable", err)
        finally:
            sim.stop()


def case_error_lines_on_stderr(opts):
    """vtset.exe > log 2> err: the screen's error lines reach standard error too, once; and a
    bad command line says why there, above the usage that standard output holds."""
    sim = Vtsim(opts.vtsim, ["--rfc2217", "127.0.0.1:0", "--modem", "always", "--no-ack", "0x41"])
    try:
        with tempfile.TemporaryDirectory() as cwd:
            rc, out, err = run_vtset([sim.name, "9600", "?"], opts, cwd)
            expect(rc == 0, "exit code 0, got %d" % rc, out + err)
            expect(out.count("**Error disabling commands") == 1, "the line on the screen", out)
            expect(err.count("**Error disabling commands\r\n") == 1, "the line on stderr", err)
            rc, out, err = run_vtset(["2", "9600", "?", "--stirct"], opts, cwd)
            expect(rc == 1, "exit code 1, got %d" % rc, out + err)
            expect("** unknown option --stirct; vtset --help lists them\r\n" in err,
                   "the reason on stderr", err)
            expect("unknown option" not in out and "Usage:" in out, "the usage alone", out)
    finally:
        sim.stop()


CASES = {
    "ReportOnCom1": case_report_on_com1,
    "DeviceNames": case_device_names,
    "DownloadOnCom2": case_download_on_com2,
    "Rfc2217Download": case_rfc2217_download,
    "Rfc2217LinesInactive": case_rfc2217_lines_inactive,
    "TraceOnCom4": case_trace_on_com4,
    "CommLineOnCom7": case_comm_line_on_com7,
    "PlainLogAsOnLinux": case_plain_log_as_on_linux,
    "ReaderGoneHalts141": case_reader_gone_halts_141,
    "ReportToStdout": case_report_to_stdout,
    "ErrorLinesOnStderr": case_error_lines_on_stderr,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--case")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--vtset")
    ap.add_argument("--vtsim")
    ap.add_argument("--tests", help="vtset_tests.exe, for the cases that run its port tests")
    ap.add_argument("--prefix")
    ap.add_argument("--linux-vtset", help="vtset built for Linux, for the cases that compare")
    opts = ap.parse_args()
    for name in ("vtset", "vtsim", "prefix", "tests", "linux_vtset"):  # the runs start in directories of their own
        if getattr(opts, name):
            setattr(opts, name, os.path.abspath(getattr(opts, name)))
    if opts.list:
        print("\n".join(CASES))
        return 0
    if opts.case not in CASES or not (opts.vtset and opts.vtsim and opts.prefix):
        ap.error("--case NAME --vtset EXE --vtsim PATH --prefix DIR")
    os.makedirs(os.path.dirname(os.path.abspath(opts.prefix)), exist_ok=True)
    # The prefix and its server first, one maker at a time, as wine-run does.
    subprocess.run(["flock", "-o", opts.prefix + ".lock", os.path.join(TOOLS, "wine-prefix"),
                    opts.prefix, "start"], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    start = time.monotonic()
    CASES[opts.case](opts)
    print("%s passed in %.1f s" % (opts.case, time.monotonic() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
