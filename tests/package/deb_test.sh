#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a temporary
# root and tries what it holds: the control fields and the copyright file;
# each program answers its help request as the built one does, each manual
# page renders without a warning, Depends names the package of every shared
# library the programs name, and nothing else is in it.
# Usage: deb_test.sh BUILD_DIR CPACK VERSION MANUAL(ON|OFF) PROGRAM...
# Exits 77 (skipped) after the other checks when the pages were not built.
set -euo pipefail
build=$1
cpack=$2
version=$3
manual=$4
shift 4
programs=("$@")

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! timeout 240 "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" \
  >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/out/sitegauge_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  echo "FAIL: no sitegauge_${version}_${arch}.deb; cpack wrote: $(ls "$work/out")" >&2
  exit 1
fi

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
for pair in "Package=sitegauge" "Version=$version" "Architecture=$arch" "Section=web" \
  "Recommends=ca-certificates"; do
  name=${pair%%=*}
  want=${pair#*=}
  got=$(field "$name")
  [ "$got" = "$want" ] || fail "control field $name is '$got', not '$want'"
done
for name in Maintainer Description Depends Installed-Size; do
  [ -n "$(field "$name")" ] || fail "control field $name is empty"
done

# The long description names the report program and its CI formats.
if [[ " ${programs[*]} " == *"/sitegauge-report "* ]]; then
  description=$(field Description)
  for word in sitegauge-report Markdown JUnit CSV; do
    [[ $description == *"$word"* ]] || fail "Description does not name $word"
  done
fi

# Exactly the programs, their pages and the copyright file, owned by root.
expected=$(
  {
    echo "./usr/share/doc/sitegauge/copyright"
    for p in "${programs[@]}"; do
      echo "./usr/bin/$(basename "$p")"
      if [ "$manual" = ON ]; then echo "./usr/share/man/man1/$(basename "$p").1.gz"; fi
    done
  } | sort
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$actual" != "$expected" ]; then
  fail "the package holds other files than expected"
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /' >&2 || true
fi
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = "root/root" ] || fail "files not owned by root/root: $owners"

root=$work/root
dpkg-deb -x "$deb" "$root"

# The copyright file in Debian's machine-readable form.
copyright=$root/usr/share/doc/sitegauge/copyright
for line in "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  "Upstream-Name: sitegauge" "Files: *"; do
  grep -qxF -- "$line" "$copyright" 2>/dev/null || fail "the copyright file lacks '$line'"
done
grep -q '^License: .' "$copyright" 2>/dev/null || fail "the copyright file has no License field"

# Depends, as names: "libc6 (>= 2.34), libfoo1 | libfoo2" gives libc6 libfoo1 libfoo2.
depends=" $(field Depends | tr ',|' '\n\n' | awk '{print $1}' | sed 's/:.*//' | tr '\n' ' ') "
# The package that owns a library path, trying the other side of the /usr merge too.
owner() {
  local p q o
  for p in "$1" "$(readlink -f "$1")"; do
    for q in "$p" "${p#/usr}" "/usr$p"; do
      if o=$(dpkg -S "$q" 2>/dev/null); then
        o=${o%%$'\n'*}
        o=${o%%:*}
        echo "${o%%,*}"
        return 0
      fi
    done
  done
  return 1
}

# run NAME PATH ARG: PATH with argv[0] NAME, as a shell finds an installed program.
run() { timeout 20 bash -c 'exec -a "$1" "$2" "$3"' _ "$@"; }

for built in "${programs[@]}"; do
  name=$(basename "$built")
  unpacked=$root/usr/bin/$name
  [ -x "$unpacked" ] || {
    fail "$name is not in the package as an executable"
    continue
  }

  # The libraries it names itself; theirs are their packages' business.
  loaded=$(ldd "$unpacked")
  while read -r needed; do
    lib=$(awk -v n="$needed" '$1 == n && $2 == "=>" {print $3}' <<<"$loaded")
    if [ -z "$lib" ] || [ "$lib" = "not" ]; then
      fail "$name needs $needed, which is not found"
    elif ! pkg=$(owner "$lib"); then
      fail "$name needs $lib, which no installed package owns"
    elif [[ $depends != *" $pkg "* ]]; then
      fail "$name needs $lib from $pkg, which Depends lacks:$depends"
    fi
  done < <(objdump -p "$unpacked" | awk '$1 == "NEEDED" {print $2}')

  # The help request of each program, run as it is invoked once installed.
  help=--help
  [ "$name" = sitegauge ] && help=-h
  set +e
  run "$name" "$unpacked" "$help" >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  run "$name" "$built" "$help" >"$work/$name.ref.out" 2>"$work/$name.ref.err"
  refStatus=$?
  set -e
  [ "$status" -eq 0 ] || fail "$name $help exits $status"
  [ -s "$work/$name.out" ] || [ -s "$work/$name.err" ] || fail "$name $help prints nothing"
  [ "$status" -eq "$refStatus" ] || fail "$name $help exits $status, the built one $refStatus"
  for stream in out err; do
    if ! cmp -s "$work/$name.$stream" "$work/$name.ref.$stream"; then
      fail "$name $help: standard $stream differs from the built program's"
      diff "$work/$name.ref.$stream" "$work/$name.$stream" | sed 's/^/  /' >&2 || true
    fi
  done

  if [ "$manual" = ON ]; then
    page=$root/usr/share/man/man1/$name.1.gz
    [ -f "$page" ] || {
      fail "no manual page $name.1.gz"
      continue
    }
    set +e
    MANWIDTH=80 LC_ALL=C.UTF-8 timeout 20 man --warnings -P cat -l "$page" \
      >"$work/$name.man" 2>"$work/$name.man.err"
    status=$?
    set -e
    [ "$status" -eq 0 ] || fail "man -l $name.1.gz exits $status"
    if [ -s "$work/$name.man.err" ]; then
      fail "man -l $name.1.gz warns:"
      sed 's/^/  /' "$work/$name.man.err" >&2
    fi
    for heading in "$name(1)" NAME SYNOPSIS OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES; do
      grep -qF -- "$heading" "$work/$name.man" || fail "the rendered $name(1) lacks '$heading'"
    done
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; dpkg-deb -I says:" >&2
  dpkg-deb -I "$deb" >&2
  exit 1
fi
echo "ok: $(basename "$deb"): $(field Depends)"
if [ "$manual" != ON ]; then
  echo "the manual pages were not built (no scdoc), so they were not checked"
  exit 77
fi
