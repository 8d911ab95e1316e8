#!/usr/bin/env bash
# windows_suite.sh LINUX_BUILD: builds vtset.exe with mingw-w64 and runs the Windows suite under
# wine: the in-process tests once per comm back-end, and vtset.exe end to end against the Linux
# build's vtsim. Then packs the zip. Run as root on a Debian-like system, after the Linux build.
#
# What the machine cannot give (no packages to be had, no private mount namespace for the guard,
# a wine that does not start) ends the step with a notice and status 0: that is no fault of the
# program. A build or a test that fails is one, and fails the step.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux_build=$(realpath -m "${1:?usage: windows_suite.sh LINUX_BUILD}")
win_build=$root/build-win
prefix=$win_build/wineprefix

skip() {
  echo "windows suite: skipped: $*" >&2
  exit 0
}
fail() {
  echo "windows suite: FAILED: $*" >&2
  exit 1
}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix wine64 wine \
      >/dev/null 2>&1 || { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq \
      --no-install-recommends g++-mingw-w64-x86-64-posix wine64 wine >/dev/null 2>&1; } ||
      skip "the mingw-w64 compiler and wine could not be installed"
  else
    skip "no mingw-w64 compiler or wine, and no way to install them"
  fi
fi
[ -x "$linux_build/vtsim" ] || fail "no Linux vtsim in $linux_build"
# Every wine command runs inside the guard; without it no wine command runs at all.
WINEPREFIX="$prefix" "$root/tools/wine-guard" true 2>/dev/null </dev/null ||
  skip "the guard cannot make a private /dev here (it needs root and mount namespaces)"

# The README's own lines ("Building and testing the Windows program"), as a user types them,
# with this Linux build in place of build/; the packages were seen to above.
script=$(awk '/^### Building and testing the Windows program/ {f = 1; next}
              f && /^#/ {exit}
              f && /^    / {print substr($0, 5)}' README.md | sed -e :a -e '/\\$/N; s/\\\n//; ta' |
         grep -v '^apt-get ')
[ -n "$script" ] || fail "no Windows build lines in README.md"
script=${script//\$PWD\/build\//$linux_build/}
echo "$script" | grep -q 'ctest --test-dir build-win' || fail "the README's lines run no tests"
# ctest starts the tests' one wine server and stops it after the last; this stops it on every
# other way out.
trap '"$root/tools/wine-prefix" "$prefix" stop' EXIT
# The machine can run a Windows program at all, or the step is skipped.
mkdir -p "$win_build"
flock -o "$prefix.lock" "$root/tools/wine-prefix" "$prefix" start </dev/null >/dev/null 2>&1 ||
  skip "wine could not make its prefix here"
"$root/tools/wine-run" "$prefix" cmd /c exit 0 </dev/null >/dev/null 2>&1 ||
  skip "wine does not run a Windows program here"
echo "windows suite: the README's lines:"
echo "$script" | sed 's/^/    /'
# Line by line: in one shell, "a && b" failing in a would not stop the lines after it.
while IFS= read -r line; do
  (cd "$root" && bash -euo pipefail -c "$line") || fail "the README's line: $line"
done <<<"$script"
ls "$win_build"/vtset-*-win64.zip >/dev/null 2>&1 || fail "no vtset-<version>-win64.zip"
# What a Windows user unpacks: the texts with CR LF ends, and the Windows page, not Linux's.
python3 - "$win_build"/vtset-*-win64.zip <<'PY' || fail "the zip's texts"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
files = {n.split("/", 1)[1]: z.read(n) for n in z.namelist() if "/" in n and not n.endswith("/")}
bad = []
for name in ("README.md", "LICENSE", "vtset.txt"):
    text = files.get(name)
    if text is None:
        bad.append("no " + name)
    elif b"\n" in text.replace(b"\r\n", b"") or b"\r\n" not in text:
        bad.append(name + " has line ends other than CR LF")
page = files.get("vtset.txt", b"")
for want in (b"\\\\.\\COM7", b"Ctrl-C", b'vtset 2 F "?"'):
    if want not in page:
        bad.append("vtset.txt lacks %r" % want)
for unwanted in (b"/dev/ttyUSB0", b"/run/lock", b"SIGTERM"):
    if unwanted in page:
        bad.append("vtset.txt has the Linux page's %r" % unwanted)
for b in bad:
    print("zip: " + b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
echo "windows suite: passed"
