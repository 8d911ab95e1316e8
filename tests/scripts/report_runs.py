#!/usr/bin/env python3
"""vtset --report against vtsim end to end, one run a row: every report written is validated
against docs/report.schema.json and its values are checked against what the run did; and the
lines a script sees on standard error (a bad command line, the screen's error lines copied
when standard output is a file, a 141 halt, a report that could not be written).

vtset runs with standard input a pipe (the keys), standard output and standard error files of
their own, against vtsim serving RFC 2217 on 127.0.0.1 with its modem lines active.

    tests/scripts/report_runs.py

Prints one row a run; exits 1 when any run fails a check.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import jsonschema

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vtpair  # noqa: E402

SCHEMA_PATH = os.path.join(vtpair.ROOT, "docs", "report.schema.json")
with open(SCHEMA_PATH) as f:
    SCHEMA = json.load(f)
jsonschema.Draft202012Validator.check_schema(SCHEMA)
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)


class Outcome:
    status = None
    stdout = b""
    stderr = b""
    report = None      # the parsed document, or None when no file was written
    report_text = b""


def run(work, sim, args, keys=b"", report="r.json", stdout_to=None, signal_after=None,
        closed_stdout=False):
    """vtset with args ({sim} is the unit's name) and --report=report (None: no option)."""
    argv = [vtpair.VTSET] + [a.replace("{sim}", sim.name if sim else "") for a in args]
    if report is not None:
        argv.append("--report=" + report)
    out_path = os.path.join(work, "stdout")
    err_path = os.path.join(work, "stderr")
    report_path = os.path.join(work, report) if report not in (None, "-") else None
    if report_path and os.path.exists(report_path) and not report_path.startswith("/dev/"):
        os.remove(report_path)
    o = Outcome()
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        stdout = out
        reader = None
        if closed_stdout:
            reader, writer = os.pipe()
            os.close(reader)
            stdout = writer
        p = subprocess.Popen(argv, cwd=work, stdin=subprocess.PIPE, stdout=stdout,
                             stderr=err if stdout_to != "stderr" else out)
        if closed_stdout:
            os.close(writer)
        if keys:
            p.stdin.write(keys)
            p.stdin.flush()
        if signal_after is not None:
            time.sleep(signal_after)
            p.send_signal(signal.SIGTERM)
        p.stdin.close()
        o.status = p.wait(timeout=120)
    with open(out_path, "rb") as f:
        o.stdout = f.read()
    with open(err_path, "rb") as f:
        o.stderr = f.read()
    text = o.stdout if report == "-" else None
    if report_path and os.path.isfile(report_path):
        with open(report_path, "rb") as f:
            text = f.read()
    if text:
        o.report_text = text
        o.report = json.loads(text)
    return o


def job(report, name):
    for j in report.get("jobs", []):
        if j["job"] == name:
            return j
    return None


# Each check takes the outcome and the unit and gives the faults it finds.
def expect(cond, what, fails):
    if not cond:
        fails.append(what)


def check_report(o, sim):
    f = []
    r = o.report
    u = r.get("unit", {})
    expect(r["port"] == {"given": sim.name, "opened": sim.name}, "port %r" % r.get("port"), f)
    expect(r["baud"] == 9600, "baud %r" % r.get("baud"), f)
    expect(u.get("identification") == "KELDRIM Vantorel V1.14", "identification %r" % u, f)
    expect(u.get("version") == 114 and u.get("serial") == "VT-004711", "version, serial", f)
    expect(u.get("data_source") == {"baud": 9600, "format": "8N", "byte": 10}, "data source", f)
    expect(u.get("mode_byte") == 0x11 and u.get("default_mode") == "packet", "mode byte", f)
    expect(u.get("status_flags") == ["reset"], "status flags %r" % u.get("status_flags"), f)
    expect(u.get("used_bytes") == 1000, "used bytes", f)
    expect(u.get("flash_register") == 0x20 and u.get("flash_verdict") == "okay", "flash", f)
    expect([(j["job"], j["result"]) for j in r["jobs"]] ==
           [("information", "done"), ("flash_status", "done"), ("reset_status", "done")],
           "jobs %r" % r["jobs"], f)
    expect(r["closing"] == {"command": "disable_commands", "acknowledged": True}, "closing", f)
    expect(r["exit"]["name"] == "ok" and o.status == 0, "exit %r" % r["exit"], f)
    return f


def check_download(o, sim):
    f = []
    d = o.report.get("download", {})
    expect(d == {"file": "Download.raw", "size_before": 0, "bytes_written": 1000,
                 "blocks_accepted": 4, "retries": 0, "end": "data ended"}, "download %r" % d, f)
    expect([(j["job"], j["result"]) for j in o.report["jobs"]] ==
           [("download", "done"), ("delete", "dropped")], "jobs %r" % o.report["jobs"], f)
    return f


def check_failed_download(o, sim):
    f = []
    d = o.report.get("download", {})
    expect(d.get("bytes_written") == 256 and d.get("blocks_accepted") == 1, "counts %r" % d, f)
    expect(d.get("retries") == 2 and d.get("last_error") == "No ACK", "retries %r" % d, f)
    expect(d.get("end") == "stopped", "end", f)
    expect(job(o.report, "download") == {"job": "download", "result": "failed",
                                          "reason": "No ACK"}, "job %r" % o.report["jobs"], f)
    expect(o.status == 4 and o.report["exit"]["name"] == "job_failed", "exit", f)
    expect(b"Downloading data: Last error = No ACK\n" in o.stderr, "stderr %r" % o.stderr, f)
    return f


def check_esc(o, sim):
    f = []
    expect(job(o.report, "download") == {"job": "download", "result": "stopped",
                                          "reason": "Esc"}, "job %r" % o.report["jobs"], f)
    expect(o.report["download"]["end"] == "stopped", "end", f)
    return f


def check_keys(o, sim):
    f = []
    expect(o.report.get("settings") == [{"name": "data", "from": "9600", "to": "300"}],
           "settings %r" % o.report.get("settings"), f)
    expect(job(o.report, "configure")["result"] == "done", "job", f)
    return f


def check_set(o, sim):
    f = []
    expect(o.report.get("settings") == [{"name": "mode", "from": "packet", "to": "hwflow"},
                                        {"name": "pc", "from": "9600", "to": "19200"}],
           "settings %r" % o.report.get("settings"), f)
    expect(o.report["baud"] == 19200, "the line's baud at the end %r" % o.report["baud"], f)
    expect(o.report["closing"]["command"] == "resume_flow", "closing", f)
    return f


def check_found(o, sim):
    f = []
    expect(o.report.get("found_baud") == 19200 and o.report["baud"] == 19200, "found", f)
    expect("found_baud" in o.report and "F" not in [j["job"] for j in o.report["jobs"]], "F", f)
    return f


def check_not_found(o, sim):
    f = []
    expect("found_baud" not in o.report, "found_baud", f)
    expect(job(o.report, "information") == {"job": "information", "result": "not reached",
                                             "reason": "the unit was not found at any baud"},
           "job %r" % o.report["jobs"], f)
    expect(o.status == 3 and o.report["exit"]["name"] == "unit_not_reached", "exit", f)
    return f


def check_not_available(o, sim):
    f = []
    e = o.report["exit"]
    expect(o.status == 2 and e["name"] == "port_not_available", "exit %r" % e, f)
    expect(e.get("reason", "").startswith("/dev/vtset-none does not exist"), "reason", f)
    expect(o.report["port"] == {"given": "/dev/vtset-none"}, "port %r" % o.report["port"], f)
    return f


def check_signal(o, sim):
    f = []
    e = o.report["exit"]
    expect(o.status == 143 and e["name"] == "signal" and e["signal"] == "SIGTERM", "exit %r" % e, f)
    expect(job(o.report, "download") == {"job": "download", "result": "stopped",
                                          "reason": "SIGTERM"}, "job %r" % o.report["jobs"], f)
    expect(job(o.report, "configure") == {"job": "configure", "result": "not reached",
                                           "reason": "the run stopped first: SIGTERM"}, "C", f)
    written = o.report["download"]["bytes_written"]
    expect(0 < written < 20000 and written % 256 == 0, "bytes written %d" % written, f)
    # The closing command still goes out on the way out of a halt.
    expect(o.report.get("closing", {}).get("acknowledged") is True, "closing", f)
    return f


def check_console_gone(o, sim):
    f = []
    e = o.report["exit"]
    expect(o.status == 141 and e["name"] == "console_unwritable", "exit %r" % e, f)
    expect(o.stderr == b"** standard output could not be written (Broken pipe): the run stopped\n",
           "stderr %r" % o.stderr, f)
    expect(job(o.report, "information")["result"] == "not reached", "job", f)
    return f


def check_bad_line(o, sim):
    f = []
    e = o.report["exit"]
    expect(o.status == 1 and e["name"] == "bad_command_line", "exit %r" % e, f)
    expect(e.get("reason") == "unknown option --stirct; vtset --help lists them", "reason", f)
    expect(o.stderr == b"** unknown option --stirct; vtset --help lists them\n", "stderr", f)
    return f


def check_to_stdout(o, sim):
    f = []
    expect(o.stdout.startswith(b"{") and o.stdout.endswith(b"}\n"), "stdout is the document", f)
    expect(b"Keldrim Vantorel Setter" in o.stderr and b"/-Status" in o.stderr, "the screen", f)
    expect(b"Commands are now disabled" in o.stderr, "the screen's end", f)
    return f


def check_copies(o, sim):
    f = []
    expect(o.stderr == b"**Error disabling commands\n", "stderr %r" % o.stderr, f)
    expect(o.stdout.count(b"**Error disabling commands") == 1, "stdout", f)
    return f


def check_one_file(o, sim):
    f = []
    expect(o.stdout.count(b"**Error disabling commands") == 1, "the line once %r" % o.stdout, f)
    return f


def check_full_report(o, sim):
    f = []
    expect(o.status == 4, "exit %s" % o.status, f)
    expect(o.stderr == b"** The report /dev/full is incomplete: No space left on device\n",
           "stderr %r" % o.stderr, f)
    return f


def check_report_not_created(o, sim):
    f = []
    expect(o.status == 1, "exit %s" % o.status, f)
    expect(o.stderr.startswith(b"** cannot write the report no/such/dir/r.json: "), "stderr", f)
    expect(b"Usage:" in o.stdout, "usage", f)
    return f


DATA = ["--data-count", "1000", "--mode", "0x11"]
# name, vtsim arguments (None: none), vtset arguments, keys, check, run() options;
# validated: a report was written and must meet the schema.
CASES = [
    ("report", DATA, ["{sim}", "9600", "?", "#", "R"], b"", check_report, {}),
    ("download", DATA, ["{sim}", "9600", "G", "D"], b"", check_download, {}),
    ("failed download", DATA + ["--block-fault", "2:no-ack", "--block-fault", "3:no-ack",
                                "--block-fault", "4:no-ack"],
     ["{sim}", "9600", "G", "--strict"], b"", check_failed_download, {}),
    ("Esc", DATA, ["{sim}", "9600", "G"], b"\x1b", check_esc, {}),
    ("C by keys", DATA, ["{sim}", "9600", "C"], b"\n3\n\n\n\n", check_keys, {}),
    ("--set", DATA, ["{sim}", "9600", "C", "--set=pc=19200,mode=hwflow"], b"", check_set, {}),
    ("search found", ["--baud", "19200"], ["{sim}", "F", "?"], b"", check_found, {}),
    ("search not found", DATA, ["{sim}", "F", "?", "--strict"], b"\x1b", check_not_found, {}),
    ("port not available", None, ["/dev/vtset-none", "9600", "?"], b"", check_not_available, {}),
    ("signal halt", ["--data-count", "20000"], ["{sim}", "9600", "G", "C"], b"", check_signal,
     {"signal_after": 3.0}),
    ("console gone", DATA, ["{sim}", "9600", "?"], b"", check_console_gone,
     {"closed_stdout": True}),
    ("bad command line", None, ["2", "9600", "?", "--stirct"], b"", check_bad_line, {}),
    ("--report=-", DATA, ["{sim}", "9600", "?"], b"", check_to_stdout, {"report": "-"}),
    ("error lines copied", DATA + ["--no-ack", "0x41"], ["{sim}", "9600", "?"], b"", check_copies,
     {"report": None}),
    ("both streams one file", DATA + ["--no-ack", "0x41"], ["{sim}", "9600", "?"], b"",
     check_one_file, {"report": None, "stdout_to": "stderr"}),
    ("report write fails", DATA, ["{sim}", "9600", "?", "--strict"], b"", check_full_report,
     {"report": "/dev/full"}),
    ("report not created", None, ["2", "9600", "?"], b"", check_report_not_created,
     {"report": "no/such/dir/r.json"}),
]


def main():
    failed = 0
    for name, sim_args, args, keys, check, options in CASES:
        work = tempfile.mkdtemp(prefix="vtset-report-")
        sim = None
        try:
            if sim_args is not None:
                sim = vtpair.Vtsim(work, None, ["--rfc2217", "127.0.0.1:0", "--modem", "always"]
                                   + sim_args, baud=9600)
            o = run(work, sim, args, keys, **options)
            fails = []
            writes = options.get("report", "r.json") not in (None, "/dev/full",
                                                             "no/such/dir/r.json")
            if writes and o.report is None:
                fails.append("no report written")
            elif writes:
                fails += ["schema: %s at %s" % (e.message, "/".join(map(str, e.absolute_path)))
                          for e in VALIDATOR.iter_errors(o.report)]
            if not fails:
                fails += check(o, sim)
        except Exception as e:  # a case that cannot even run is a failed case
            fails = ["%s: %s" % (type(e).__name__, e)]
            o = Outcome()
        finally:
            if sim:
                sim.stop()
        print("%-24s exit %-4s %s" % (name, o.status, "ok" if not fails else
                                       "FAIL: " + "; ".join(fails)), flush=True)
        if fails:
            failed += 1
            print(o.report_text.decode(errors="replace")[-3000:])
            print(o.stderr.decode(errors="replace")[-1500:])
        shutil.rmtree(work, ignore_errors=True)
    print("%d of %d runs failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
