#!/usr/bin/env bash
# Checks what a user gets: `cmake --install` into a scratch prefix holds exactly the expected
# files and the programs run from there; the man pages lint clean; the bash completion offers
# the actions quoted and the devices; `cpack -G DEB` builds a package whose file list,
# control fields and unpacked tree (dpkg -x) are right.
#   tools/check_install.sh [BUILD_DIR]     (default build/, configured and built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
bad() { echo "check_install: $*" >&2; fail=1; }

version=$(sed -n 's/^project(vtset VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { bad "no version in CMakeLists.txt's project()"; exit 1; }

# The files, relative to the prefix, that an install must give and nothing else.
expected_files() {
  printf '%s\n' bin/vtset bin/vtsim \
    share/bash-completion/completions/vtset share/bash-completion/completions/vtsim \
    share/doc/vtset/LICENSE share/doc/vtset/README.md share/doc/vtset/report.schema.json \
    share/doc/vtset/changelog.gz share/doc/vtset/copyright \
    share/man/man1/vtset.1.gz share/man/man1/vtsim.1.gz | sort
}

# 1. Install into a scratch prefix, from a build that is up to date (the pages are made by it).
cmake --build "$build" >/dev/null
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
diff <(expected_files) <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) ||
  bad "installed files differ from the expected list (- expected, + installed)"
[ -x "$prefix/bin/vtset" ] || bad "bin/vtset is not executable"

# The installed programs run: no arguments is a bad command line with the usage (code 1),
# vtsim --help exits 0. Neither opens a port.
set +e
out=$("$prefix/bin/vtset" </dev/null 2>&1); rc=$?
set -e
[ $rc = 1 ] && grep -q '^Usage:' <<<"$out" || bad "installed vtset: expected the usage and code 1, got $rc"
"$prefix/bin/vtsim" --help >/dev/null || bad "installed vtsim --help failed"

# The pages carry the version of project(), and lint clean.
for page in vtset.1 vtsim.1; do
  gzip -dc "$prefix/share/man/man1/$page.gz" | grep -q "^\.TH .*\"vtset $version\"" ||
    bad "$page does not carry version $version"
  gzip -dc "$prefix/share/man/man1/$page.gz" | cmp -s - "$build/man/$page" ||
    bad "$page.gz is not the page the build made"
done
tools/lint_man.sh "$build/man/vtset.1" "$build/man/vtsim.1" || bad "man pages lint"
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$prefix/share/man/man1/vtset.1.gz" 2>&1 >/dev/null | grep . && bad "man -l warns"
  MANWIDTH=80 man -l "$prefix/share/man/man1/vtset.1.gz" 2>/dev/null | grep -q "Download.raw" ||
    bad "man -l vtset.1 does not render"
fi

# Each page documents exactly the options its program knows: every option of --help is on the
# page (and, for vtsim, in sim/README.md), and every option the page describes is in --help.
page_options() {  # the options a page describes: the tags of its paragraphs
  awk 'prev ~ /^\.TP/ {print} {prev = $0}' "$1" | grep -o '\\-\\-[a-z][a-z0-9\\-]*' |
    sed 's/\\//g' | sort -u
}
help_options() {  # the options a --help text lists: those that begin a line of it
  "$1" --help 2>/dev/null | grep -oE -- '^ *--[a-z][a-z0-9-]*' | tr -d ' ' | sort -u
}
diff <(help_options "$prefix/bin/vtsim") <(page_options "$build/man/vtsim.1") ||
  bad "vtsim.1 and vtsim --help name different options (- --help only, + page only)"
for opt in $(help_options "$prefix/bin/vtsim"); do
  grep -q -- "\`$opt[ =\`]" sim/README.md || bad "sim/README.md does not describe $opt"
done
if "$prefix/bin/vtset" --help >/dev/null 2>&1; then
  diff <(help_options "$prefix/bin/vtset") <(page_options "$build/man/vtset.1") ||
    bad "vtset.1 and vtset --help name different options (- --help only, + page only)"
fi

# 2. The completion, as bash loads it, with a stand-in vtset whose --list shows two devices.
cat >"$scratch/vtset" <<'EOF'
#!/bin/sh
case "$1" in
  --list) printf '/dev/serial/by-id/usb-test-if00-port0 -> ../../ttyUSB7\n/dev/ttyUSB7  test adapter\n' ;;
  --help) printf 'Usage:\n  --list\n  --trace=FILE\nsee vtsim --log\n' ;;
esac
EOF
chmod +x "$scratch/vtset"
complete_words() {  # PROGRAM WORD...: what completing the last word offers, one a line
  bash -c 'source "$0"; COMP_WORDS=("${@}"); COMP_CWORD=$(($# - 1)); _vtset
           printf "%s\n" "${COMPREPLY[@]}"' \
    "$prefix/share/bash-completion/completions/vtset" "$@"
}
got=$(complete_words "$scratch/vtset" /dev/)
[ "$got" = $'/dev/serial/by-id/usb-test-if00-port0\n/dev/ttyUSB7' ] ||
  bad "completion: devices from --list: got [$got]"
got=$(complete_words "$scratch/vtset" 9600 '?')
[ "$got" = "'?'" ] || bad "completion: ? is not offered quoted: got [$got]"
got=$(complete_words "$scratch/vtset" 9600 '')
grep -qx "'#'" <<<"$got" && grep -qx G <<<"$got" && grep -qx 57600 <<<"$got" ||
  bad "completion: actions and bauds missing: got [$got]"
got=$(complete_words "$scratch/vtset" --)
[ "$got" = $'--list\n--trace=' ] || bad "completion: the options --help lists: got [$got]"
got=$(complete_words "$scratch/vtset" --trace = READM)  # readline splits at the "="
[ "$got" = README.md ] || bad "completion: a file after --trace=: got [$got]"
got=$(complete_words "$scratch/vtset" --report = READM)
[ "$got" = README.md ] || bad "completion: a file after --report=: got [$got]"
got=$(complete_words "$prefix/bin/vtset" '')
grep -qx F <<<"$got" || bad "completion with the real vtset: got [$got]"

# 3. The Debian package: built from the same rules, unpacked into a scratch root.
(cd "$build" && cpack -G DEB) >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; bad "cpack failed"; }
deb=$(ls "$build"/vtset_"$version"_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  bad "cpack built no vtset_${version}_*.deb"
else
  diff <(expected_files | sed 's|^|usr/|') \
       <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort) ||
    bad "the package's file list differs (- expected, + packaged)"
  [ "$(dpkg-deb -f "$deb" Package)" = vtset ] || bad "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || bad "package version"
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "vtset developers <vtset@example.invalid>" ] ||
    bad "package maintainer"
  [ "$(dpkg-deb -f "$deb" Recommends)" = man-db ] || bad "package Recommends man-db"
  # dpkg-shlibdeps found the C and C++ libraries the programs are linked with.
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -q 'libc6' <<<"$depends" && grep -q 'libstdc++6' <<<"$depends" ||
    bad "package Depends lacks the libraries: [$depends]"
  root=$scratch/root
  dpkg -x "$deb" "$root"
  diff <(expected_files) <(cd "$root/usr" && find . -type f | sed 's|^\./||' | sort) ||
    bad "the unpacked tree differs"
  "$root/usr/bin/vtsim" --help >/dev/null || bad "packaged vtsim does not run"
  # Debian's own check of a package: no error and no warning (CI installs lintian).
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
      { grep -v '^running with root' "$scratch/lintian.log" >&2; bad "lintian finds faults"; }
  else
    echo "check_install: no lintian here: the package's Debian check is skipped" >&2
  fi
  if command -v apt-get >/dev/null && [ "$(id -u)" = 0 ]; then
    # apt-get installs the package as a user would, in a mount namespace of its own where
    # /usr, /var and /etc are overlays on a tmpfs: the machine itself is left as it was.
    # Then the programs run from PATH and man finds the page.
    # Where the namespace or the overlays cannot be had (a container without the rights),
    # apt-get only resolves the package's dependencies.
    mkdir -p "$scratch/ovl"
    rc=42
    if unshare -m --propagation private true 2>/dev/null; then
      set +e
      unshare -m --propagation private bash -euc '
          ovl=$1 deb=$2
          mount -t tmpfs tmpfs "$ovl" 2>/dev/null || exit 42
          for d in usr var etc; do
            mkdir -p "$ovl/$d/u" "$ovl/$d/w"
            mount -t overlay overlay -o "lowerdir=/$d,upperdir=$ovl/$d/u,workdir=$ovl/$d/w" "/$d" \
              2>/dev/null || exit 42
          done
          DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$ovl.log" 2>&1 ||
            { cat "$ovl.log" >&2; exit 1; }
          [ "$(command -v vtset)" = /usr/bin/vtset ]
          [ "$(command -v vtsim)" = /usr/bin/vtsim ]
          set +e; vtset </dev/null | grep -q "^Usage:"; [ "${PIPESTATUS[0]}" = 1 ] || exit 1; set -e
          vtsim --help >/dev/null
          MANWIDTH=80 man vtset 2>/dev/null | grep -q "Download.raw"
          MANWIDTH=80 man vtsim 2>/dev/null | grep -q "rfc2217"
        ' _ "$scratch/ovl" "$PWD/$deb"
      rc=$?
      set -e
    fi
    if [ $rc = 42 ]; then
      apt-get install --simulate -qq "$PWD/$deb" >/dev/null || bad "apt-get cannot install $deb"
    elif [ $rc != 0 ]; then
      bad "apt-get install $deb: vtset, vtsim or man vtset do not work"
    fi
  fi
fi

[ $fail = 0 ] && echo "install and package: ok ($deb)"
exit $fail
