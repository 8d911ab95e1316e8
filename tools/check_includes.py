#!/usr/bin/env python3
"""Fails when an #include goes against the order of the layers.

The layers share one include root (src/), so the CMake targets alone cannot stop a file from
including a header of a layer above it. This check reads every #include under src/ and sim/:

  - a quoted include must name a header of the file's own layer or of one it may use;
  - nothing above src/platform includes a system header: an angle include there must be a
    standard C++ header (no ".h", no "/").

It also fails on a file under src/ or sim/ that opens a file for writing by itself (open,
openat or creat with a write flag, fopen for writing, an ofstream, CreateFile for writing):
every output file goes through the platform's one function (output_file_*.cc), lock files
aside. A device is opened O_RDWR with O_NOCTTY and is no output file.

It also fails on a .cc file under src/, sim/, testkit/, tests/, fuzz/ or bench/ that no
CMakeLists.txt names: with every source listed, a file nobody listed would not be built.

Usage: check_includes.py SOURCE_DIR. Prints each offending line and exits 1, or exits 0.
"""
import os
import re
import sys

# What each folder may include, by prefix of the quoted path (spelled from src/). The order:
# platform < text < serial (with the bridge), console, state < device < app. The sim is its own
# program over the command table, the text unit and the platform's lines and clocks.
ALLOWED = {
    "src/platform": ["platform/"],
    "src/text": ["text/"],
    "src/state": ["state/", "text/"],
    "src/console": ["console/", "text/", "platform/terminal/", "platform/exit_chain.h",
                    "platform/error_stream.h"],
    "src/serial": ["serial/", "text/", "platform/winapi/", "platform/time/",
                   "platform/exit_chain.h", "platform/signals.h"],
    "src/device": ["device/", "serial/comm_port.h", "console/", "state/", "text/",
                   "platform/time/", "platform/download_file", "platform/trace.h"],
    "src/app": ["app/", "device/", "serial/", "console/", "state/", "text/", "platform/"],
    "sim": ["device/commands.h", "text/", "platform/line/", "platform/time/", "platform/trace.h",
            "platform/output_file.h"],
}
# Library headers a folder may include besides the standard ones: the report's JSON.
LIBRARY_ALLOWED = {"src/app": ["nlohmann/json.hpp"]}
# Folders whose files may call the operating system, and so include its headers.
SYSTEM_ALLOWED = {"src/platform", "sim"}
# A quoted name without a folder is a header beside the file; only the sim spells its own so.
LOCAL_ALLOWED = {"sim"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(rel):
    for layer in sorted(ALLOWED, key=len, reverse=True):
        if rel == layer or rel.startswith(layer + "/"):
            return layer
    return None


def check_file(root, rel, layer):
    faults = []
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            where = f"{rel}:{number}: {line.strip()}"
            if kind == "<":
                standard = "." not in name and "/" not in name
                library = name in LIBRARY_ALLOWED.get(layer, [])
                if not standard and not library and layer not in SYSTEM_ALLOWED:
                    faults.append(f"{where}: a system header above the platform")
                continue
            if "/" not in name:
                if layer not in LOCAL_ALLOWED:
                    faults.append(f"{where}: spell the header from src/")
                continue
            if not any(name.startswith(p) for p in ALLOWED[layer]):
                faults.append(f"{where}: {layer} may include only "
                              + ", ".join(ALLOWED[layer]))
    return faults


# Files that may open for writing themselves, and why.
OUTPUT_OPENERS = {
    "src/platform/output_file_posix.cc": "the one function for output files",
    "src/platform/output_file_win32.cc": "the one function for output files",
    "src/platform/line/lock_file_posix.cc": "lock files",
    "src/platform/line/tty_line_win32.cc": "the COM port, a device",
    "src/platform/std_descriptors_win32.cc": "NUL in place of a closed standard descriptor",
}
OPEN_CALL = re.compile(r"(?<![\w.>:])(?:std::|::)?(open|openat|creat|_open|_wopen|_sopen_s|fopen|"
                       r"freopen|_wfopen|CreateFileA|CreateFileW|CreateFile2|CreateFile)\s*\(")
STREAM = re.compile(r"^(?!\s*#).*?\b((?:std::)?(?:w?ofstream|basic_ofstream)|std::w?fstream|"
                    r"std::basic_fstream)\b", re.M)
POSIX_WRITE = re.compile(r"\b_?O_(?:WRONLY|CREAT|TRUNC|APPEND)\b")
WIN_WRITE = re.compile(r"\b(?:GENERIC_WRITE|GENERIC_ALL|FILE_WRITE_DATA|FILE_APPEND_DATA|"
                       r"CREATE_ALWAYS|CREATE_NEW|OPEN_ALWAYS|TRUNCATE_EXISTING)\b")


def strip_comments(text):
    """The text with comments and string contents blanked, line numbers kept."""
    out = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", out)


def output_opens(root, rel):
    """Each place where the file opens a file for writing itself."""
    if rel in OUTPUT_OPENERS:
        return []
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        text = strip_comments(f.read())
    faults = []
    for m in OPEN_CALL.finditer(text):
        call = m.group(1)
        statement = text[m.start():text.find(";", m.start()) + 1 or len(text)]
        if call in ("fopen", "freopen", "_wfopen"):
            mode = re.search(r',\s*L?"([^"]*)"', statement)
            writes = mode is None or re.search(r"[wa+]", mode.group(1)) is not None
        elif call.startswith("CreateFile"):
            writes = WIN_WRITE.search(statement) is not None
        elif call == "creat":
            writes = True
        else:
            writes = POSIX_WRITE.search(statement) is not None or (
                "O_RDWR" in statement and "O_NOCTTY" not in statement)
        if writes:
            number = text.count("\n", 0, m.start()) + 1
            faults.append(f"{rel}:{number}: {call}() for writing: open output files through "
                          "platform/output_file.h")
    for m in STREAM.finditer(text):
        number = text.count("\n", 0, m.start(1)) + 1
        faults.append(f"{rel}:{number}: an output stream: open output files through "
                      "platform/output_file.h")
    return faults


def unlisted_sources(root):
    listed = ""
    for dirpath, dirnames, names in os.walk(root):
        # Skip the history and any build folder (it holds a CMakeCache.txt).
        dirnames[:] = [d for d in dirnames if d != ".git"
                       and not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt"))]
        if "CMakeLists.txt" in names:
            with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
                listed += f.read()
    words = set(re.findall(r"[\w/.-]+", listed))
    faults = []
    for top in ("src", "sim", "testkit", "tests", "fuzz", "bench"):
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith(".cc"):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                here = os.path.relpath(rel, top).replace(os.sep, "/")
                # A fuzz target is listed by its name without the extension.
                if not {rel, here, here[:-3]} & words:
                    faults.append(f"{rel}: no CMakeLists.txt lists it")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))
    faults = []
    for top in ("src", "sim"):
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith((".h", ".cc")):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                layer = layer_of(rel)
                if layer is None:
                    faults.append(f"{rel}: in no known layer (add its folder to ALLOWED)")
                    continue
                faults.extend(check_file(root, rel, layer))
                faults.extend(output_opens(root, rel))
    faults.extend(unlisted_sources(root))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
