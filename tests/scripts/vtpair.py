"""A vtset run against a vtsim unit, with vtset on a pseudo-terminal of its own as its
controlling terminal: the raw bytes it writes to the terminal, the terminal's modes before and
after, its exit status and processor time, the file it downloaded and the port's state after.

Used by the fault and signal scripts beside it (and by their short versions in the suite), and
by tools/load.py and tools/figures.py.
"""
import fcntl
import os
import pty
import random
import re
import resource
import select
import signal
import subprocess
import tempfile
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("VTSET_BUILD", os.path.join(ROOT, "build"))
VTSET = os.path.join(BUILD, "vtset")
VTSIM = os.path.join(BUILD, "vtsim")
BLOCK = 256


def unit_data(n, seed=12345):
    """n random bytes: a block lost, doubled or moved shows in a comparison."""
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(n))


class Vtsim:
    """vtsim serving the data in dir; .name is what vtset opens (a pty or rfc2217://)."""

    def __init__(self, workdir, data=None, args=(), baud=9600):
        self.dir = workdir
        argv = [VTSIM, "--baud", str(baud)]
        if data is not None:
            with open(os.path.join(workdir, "unit.bin"), "wb") as f:
                f.write(data)
            argv += ["--data-file", "unit.bin"]
        self.proc = subprocess.Popen(argv + list(args), cwd=workdir, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], 5)
        line = self.proc.stdout.readline() if ready else b""
        self.name = line.decode().strip()
        if not self.name:
            self.stop()
            raise RuntimeError("vtsim did not start")

    def kill(self, sig=signal.SIGKILL):
        """Stops vtsim; its processor time (user + system seconds) when this call reaped it."""
        if self.proc.returncode is not None:
            return 0.0
        self.proc.send_signal(sig)
        _, status, ru = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        return ru.ru_utime + ru.ru_stime

    def stop(self):
        cpu = self.kill(signal.SIGTERM)
        self.proc.stdout.close()
        return cpu


def port_free(path):
    """True when the next program can open and lock the port: no flock, no exclusive flag
    (checked as nobody when we are root, since the flag does not bind root)."""
    if path.startswith("rfc2217://"):
        return True
    code = ("import os,fcntl,sys\n"
            "fd=os.open(sys.argv[1],os.O_RDWR|os.O_NOCTTY|os.O_NONBLOCK)\n"
            "fcntl.flock(fd,fcntl.LOCK_EX|fcntl.LOCK_NB)\n")
    argv = ["python3", "-c", code, path]
    if os.geteuid() == 0:
        os.chmod(path, 0o666)
        argv = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"] + argv
    return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def modes(fd):
    a = termios.tcgetattr(fd)
    return a[:6] + [b"".join(c if isinstance(c, bytes) else bytes([c]) for c in a[6])]


class Run:
    """The outcome of one vtset run."""
    status = None        # exit status, 128 + n for signal n
    output = b""         # the raw bytes written to the terminal
    modes_before = None
    modes_after = None
    cpu = 0.0            # user + system seconds (its peak memory would count the forked
                         # harness too: measure that with /usr/bin/time -f %M)
    elapsed = 0.0
    download = b""       # Download.raw
    progress = []        # every "Downloaded N" value the terminal showed

    def restored(self):
        return self.modes_before == self.modes_after


def run_vtset(workdir, args, keys=b" ", timeout=120, on_output=None, job_control=False):
    """Runs vtset with args in workdir on a fresh pty as stdin, stdout and controlling
    terminal. keys are typed at the start (a space ends the wait for DSR and CTS, which a
    pty lacks). on_output(run, pid, t) is called every 10 ms and on each read, and may signal
    the process (pid is vtset's). job_control: vtset runs as a shell's foreground job, in a process group
    of its own under a session leader that waits for it, so that a stop signal stops it (the
    kernel does not stop an orphaned group)."""
    master, slave = pty.openpty()
    # The terminal the technician starts from: cooked, echoing.
    r = Run()
    r.modes_before = modes(slave)
    t0 = time.monotonic()
    pid_pipe = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.close(pid_pipe[0])
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        if slave > 2:
            os.close(slave)
        os.chdir(workdir)
        job = os.fork() if job_control else 0
        if job == 0:
            if job_control:
                os.setpgid(0, 0)
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                os.tcsetpgrp(0, os.getpgrp())
                signal.signal(signal.SIGTTOU, signal.SIG_DFL)
            os.write(pid_pipe[1], b"%d\n" % os.getpid())
            os.close(pid_pipe[1])
            try:
                os.execv(VTSET, [VTSET] + list(args))
            finally:
                os._exit(127)
        os.close(pid_pipe[1])
        _, st = os.waitpid(job, 0)
        code = os.waitstatus_to_exitcode(st)
        os._exit(128 - code if code < 0 else code)
    os.close(pid_pipe[1])
    with os.fdopen(pid_pipe[0]) as f:
        vtset_pid = int(f.readline() or pid)
    r.tty = slave  # for on_output: the terminal's modes while the run goes on
    if keys:
        os.write(master, keys)
    out = bytearray()
    deadline = t0 + timeout
    status = None
    while status is None:
        ready, _, _ = select.select([master], [], [], 0.01)  # the end is seen within 10 ms
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            out += chunk
        if on_output:  # on every pass, so that it can act on time as well as on output
            r.output = bytes(out)
            on_output(r, vtset_pid, time.monotonic() - t0)
        done, st, ru = os.wait4(pid, os.WNOHANG)
        if done:
            status = st
        elif time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            _, status, ru = os.wait4(pid, 0)
            out += b"\n[harness: killed after %ds]" % timeout
    r.elapsed = time.monotonic() - t0
    # What is left in the terminal's queue.
    while select.select([master], [], [], 0.05)[0]:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    r.modes_after = modes(slave)
    os.close(slave)
    os.close(master)
    r.status = os.waitstatus_to_exitcode(status)
    if r.status < 0:
        r.status = 128 - r.status
    r.cpu = ru.ru_utime + ru.ru_stime
    r.output = bytes(out)
    r.progress = [int(m) for m in re.findall(rb"Downloaded +(\d+)", r.output)]
    r.download = None
    path = os.path.join(workdir, "Download.raw")
    if os.path.isfile(path):  # not a FIFO: opening one to read would wait for a writer
        with open(path, "rb") as f:
            r.download = f.read()
    return r


def whole_block_prefix(got, data):
    """The file is the unit's first blocks, whole: an exact prefix ending on a block edge (or
    the whole data)."""
    if got is None:
        return False
    return data[:len(got)] == got and (len(got) % BLOCK == 0 or len(got) == len(data))


# vtset's own cursor moves (a row redrawn in place); anything else from ESC on is foreign.
OWN_SEQUENCE = re.compile(rb"\x1b\[[0-9]{1,3}[ABC]")
CONTROL = re.compile(rb"[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]")


def foreign_controls(output):
    """Control bytes in the output that vtset did not put there itself: C0 controls other
    than CR and LF, DEL, and ESC outside vtset's own cursor moves."""
    return CONTROL.findall(OWN_SEQUENCE.sub(b"", output))


def text(output):
    """The output as readable text, for reports."""
    return output.decode("utf-8", "replace")


def new_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def children_cpu():
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ru.ru_utime + ru.ru_stime
