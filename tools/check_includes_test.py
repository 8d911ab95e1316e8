#!/usr/bin/env python3
"""Cases for check_includes.py: each include line in a file of a layer, passed or refused."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

# (file, include line, refused)
CASES = [
    ("src/console/boxes.cc", '#include "serial/comm_port.h"', True),   # console below serial
    ("src/device/link.cc", "#include <termios.h>", True),              # a system header
    ("src/device/link.cc", "#include <sys/types.h>", True),
    ("src/device/link.cc", '#include "serial/comm_port.h"', False),
    ("src/device/link.cc", '#include "serial/call32/call32.h"', True),  # only the port
    ("src/device/link.cc", '#include "platform/line/tty_line.h"', True),  # lines are below the port
    ("src/device/link.cc", '#include "app/program.h"', True),          # app is above
    ("src/device/link.cc", "#include <string>", False),
    ("src/text/text.cc", '#include "platform/exit_chain.h"', True),    # text is pure
    ("src/state/run_state.cc", '#include "text/text.h"', False),
    ("src/serial/call32/call32.cc", '#include "platform/winapi/win16_kernel.h"', False),
    ("src/serial/comm_port.cc", '#include "console/boxes.h"', True),
    ("src/platform/line/tty_line_posix.cc", "#include <termios.h>", False),
    ("src/platform/line/tty_line_posix.cc", '#include "text/text.h"', True),  # platform is lowest
    ("src/app/program.cc", '#include "platform/signals.h"', False),
    ("src/app/program.cc", '#include "testkit/bench.h"', True),        # the kit is not the product
    ("src/app/program.cc", '#include "unit.h"', True),                 # nor is the sim
    ("sim/unit.cc", '#include "unit.h"', False),
    ("sim/unit.cc", "#include <termios.h>", False),
    ("sim/unit.cc", '#include "device/commands.h"', False),
    ("sim/unit.cc", '#include "device/link.h"', True),                 # the sim is no job
    # The table's bytes and names through commands.h only: the table itself says what the
    # program awaits in reply, and the unit answers as the protocol says.
    ("sim/unit.cc", '#include "device/command_table.h"', True),
    ("sim/unit.cc", '#include "device/command_names.h"', True),
    ("sim/unit.cc", '#include "testkit/bench.h"', True),
]

# (file, statement, refused): a file opened for writing anywhere but the one function.
OUTPUT_CASES = [
    ("src/platform/trace_sink_posix.cc", 'int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);', True),
    ("sim/state_file.cc", "int fd = ::open(tmp.c_str(),\n    O_RDWR | O_CREAT, 0644);", True),
    ("sim/state_file.cc", 'FILE* f = std::fopen(path.c_str(), "wb");', True),
    ("sim/state_file.cc", 'FILE* f = std::fopen(path.c_str(), "rb");', False),
    ("sim/state_file.cc", "std::ofstream out(path);", True),
    ("sim/state_file.cc", "std::ifstream in(path);", False),
    ("sim/state_file.cc", "#include <fstream>", False),
    ("src/platform/trace_sink_win32.cc",
     "HANDLE h = CreateFileA(p, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);", True),
    ("src/platform/line/tty_line_posix.cc", "int fd = open(p, O_RDWR | O_NOCTTY | O_NONBLOCK);", False),
    ("src/platform/line/tty_line_posix.cc", "int fd = open(p, O_RDONLY | O_CLOEXEC);", False),
    ("src/platform/line/lock_file_posix.cc", "int fd = open(p, O_WRONLY | O_CREAT | O_EXCL);", False),
    ("src/platform/output_file_posix.cc", "int fd = openat(d, n, O_WRONLY | O_CREAT);", False),
    ("src/platform/output_file_posix.cc", "// open(p, O_WRONLY) in a comment", False),
    ("src/app/program.cc", "// open(p, O_WRONLY) in a comment", False),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        for rel, line, refused in CASES:
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(line + "\n")
            layer = check_includes.layer_of(rel)
            faults = check_includes.check_file(root, rel, layer) if layer else ["no layer"]
            if bool(faults) != refused:
                failures += 1
                print(f"{rel}: {line}: expected {'refused' if refused else 'passed'}, got {faults}")
        # A source file no CMakeLists.txt names is refused; once listed it passes.
        with open(os.path.join(root, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write("add_library(x src/device/link.cc)\n")
        unlisted = check_includes.unlisted_sources(root)
        wanted = sorted(f"{rel}: no CMakeLists.txt lists it" for rel, _, _ in CASES
                        if rel.endswith(".cc") and rel != "src/device/link.cc")
        if sorted(set(unlisted)) != sorted(set(wanted)):
            failures += 1
            print(f"unlisted sources: expected {sorted(set(wanted))}, got {sorted(set(unlisted))}")
        for rel, statement, refused in OUTPUT_CASES:
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(statement + "\n")
            faults = check_includes.output_opens(root, rel)
            if bool(faults) != refused:
                failures += 1
                print(f"{rel}: {statement}: expected {'refused' if refused else 'passed'}, "
                      f"got {faults}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
