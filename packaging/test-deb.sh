#!/usr/bin/env bash
# Checks a built .deb as a user would get it: its control fields and file
# list, then the programs unpacked from it (not the build's) run from a
# scratch folder: quarnel-cli on a real file, the window on an Xvfb screen.
#   test-deb.sh DEB [SCREEN_GRAB PICTURE.png]
# With SCREEN_GRAB (tests/window's screen_grab), saves a picture of the
# window to PICTURE.png. Prints every failure and exits 1 on any.
set -uo pipefail
deb=$(realpath "$1")
grab=${2:-} picture=${3:-}
if [ -n "$grab" ]; then
  grab=$(realpath "$grab")
  mkdir -p "$(dirname "$picture")"
  picture=$(realpath "$picture")
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# --- Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quarnel ] || fail "package name is '$(field Package)'"
[ "$(field Version)" = 1.0 ] || fail "version is '$(field Version)'"
[ "$(field Section)" = utils ] || fail "section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
depends=$(field Depends) recommends=$(field Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
# The names of a relation field, one a line, versions and alternatives dropped.
names() { tr ',|' '\n\n' <<<"$1" | sed 's/(.*//; s/[[:space:]]//g' | sed '/^$/d'; }
has_name() { names "$1" | grep -qx "$2"; }

# --- Files.
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$scratch/files"
with_window=0
grep -qx /usr/bin/quarnel "$scratch/files" && with_window=1
expected=(/usr/bin/quarnel-cli /usr/share/man/man1/quarnel-cli.1.gz)
if [ $with_window -eq 1 ]; then
  expected+=(/usr/bin/quarnel
             /usr/share/applications/org.quarnel.Quarnel.desktop
             /usr/share/metainfo/org.quarnel.Quarnel.metainfo.xml
             /usr/share/icons/hicolor/scalable/apps/quarnel.svg)
  for size in 16 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/quarnel.png")
  done
  for package in libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins fonts-noto-cjk; do
    has_name "$depends" "$package" || fail "Depends does not name $package"
  done
  has_name "$depends, $recommends" qt6-translations-l10n ||
    fail "neither Depends nor Recommends names qt6-translations-l10n"
else
  echo "the package holds no window: only the command line is checked"
fi
for path in "${expected[@]}"; do
  grep -qxF "$path" "$scratch/files" || fail "the package lacks $path"
done
outside=$(grep -v -E '^/$|^/usr(/|$)' "$scratch/files" | tr '\n' ' ')
[ -z "$outside" ] || fail "files outside /usr: $outside"
# A misspelt name would make the package uninstallable: every package named
# must be installed here (scripts/setup installs them all).
for package in $(names "$depends, $recommends"); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    fail "$package, named by the package, is not a package installed here"
done
pass "control fields and $(wc -l <"$scratch/files") paths"

# --- The unpacked programs.
root=$scratch/root
dpkg -x "$deb" "$root" || { fail "dpkg -x"; exit 1; }
cli=$root/usr/bin/quarnel-cli

version=$("$cli" --version 2>&1)
[ "$version" = "quarnel-cli 1.0" ] && pass "quarnel-cli --version" ||
  fail "quarnel-cli --version printed '$version', not 'quarnel-cli 1.0'"

# A real job: dedup of a CR LF file whose first line comes back.
work=$scratch/work
mkdir -p "$work"
printf 'b\r\na\r\nb\r\n' >"$work/list.txt"
printf 'b\r\na\r\n' >"$work/expected"
if (cd "$work" && "$cli" dedup list.txt 2>"$work/status"); then
  if cmp -s "$work/expected" "$work/list(去重复).txt"; then
    pass "quarnel-cli dedup"
  else
    fail "quarnel-cli dedup wrote: $(od -c "$work/list(去重复).txt" 2>&1 | head -3)"
  fi
else
  fail "quarnel-cli dedup failed: $(cat "$work/status")"
fi

zcat "$root/usr/share/man/man1/quarnel-cli.1.gz" | grep -q '^\.TH QUARNEL-CLI "1"' &&
  pass "manual page" || fail "the manual page has no .TH QUARNEL-CLI line"

if [ $with_window -eq 0 ]; then
  [ $failures -eq 0 ] && echo "PASS: $deb" && exit 0
  echo "$failures failures in $deb" >&2
  exit 1
fi

# A missing file is already reported with the file list.
desktop=$root/usr/share/applications/org.quarnel.Quarnel.desktop
if [ -f "$desktop" ]; then
  if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$desktop" 2>&1)
    [ -z "$out" ] && pass "desktop-file-validate" || fail "desktop-file-validate: $out"
  else
    echo "skipped: desktop-file-validate (desktop-file-utils is not installed)"
  fi
  for key in 'Name=Quarnel' 'Exec=quarnel' 'Icon=quarnel'; do
    grep -qx "$key" "$desktop" || fail "the desktop file lacks $key"
  done
  grep -q '^Name\[zh_CN\]=' "$desktop" || fail "the desktop file has no Chinese name"
fi
if command -v appstreamcli >/dev/null; then
  out=$(appstreamcli validate --no-net "$root/usr/share/metainfo/org.quarnel.Quarnel.metainfo.xml" 2>&1) &&
    pass "appstreamcli validate" || fail "appstreamcli validate: $out"
fi
for size in 16 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/quarnel.png
  file -b "$png" | grep -q "PNG image data, $size x $size," ||
    fail "$png is not a $size x $size PNG: $(file -b "$png")"
done

# Offscreen, so that a program that took no --version would open its window
# there, and be ended by the time limit, instead of on a screen.
version=$(QT_QPA_PLATFORM=offscreen timeout 20 "$root/usr/bin/quarnel" --version 2>"$scratch/version.err")
status=$?
if [ "$version" = "quarnel 1.0" ] && [ $status -eq 0 ]; then
  pass "quarnel --version"
elif [ $status -eq 124 ]; then
  fail "quarnel --version did not end within 20 s: it took no --version and opened its window"
else
  fail "quarnel --version printed '$version' (exit status $status), not 'quarnel 1.0'; on standard error: $(cat "$scratch/version.err")"
fi

# The window on a fresh X screen: still running after a few seconds, then a
# picture of it when a screen_grab is given. The X session's script prints
# what it found; the program is ended by its own pid.
if ! command -v xvfb-run >/dev/null; then
  fail "xvfb-run is missing: the window was not started"
else
  inner=$(cat <<'INNER'
cd "$4"
"$1" >"$4/window.log" 2>&1 & pid=$!
sleep 3
if ! kill -0 $pid 2>/dev/null; then
  wait $pid; echo "exited: status $?"; exit 0
fi
if [ -n "$2" ]; then
  area=$("$2" "$3") && echo "drawn: $area" || echo "not drawn"
fi
kill $pid 2>/dev/null; wait $pid 2>/dev/null
echo running
INNER
  )
  result=$(env -u QT_QPA_PLATFORM timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash -c "$inner" _ "$root/usr/bin/quarnel" "$grab" "$picture" "$work" 2>&1)
  if [ "$(tail -n 1 <<<"$result")" = running ]; then
    pass "the window runs under Xvfb"
  else
    fail "the window did not keep running: $result; its output: $(cat "$work/window.log" 2>/dev/null)"
  fi
  if [ -n "$grab" ]; then
    case $result in
      *"drawn: "*) pass "the window's picture: $picture ($(sed -n 's/^drawn: //p' <<<"$result"), x y width height)" ;;
      *) fail "nothing drawn on the X screen: $result" ;;
    esac
  fi
fi

if [ $failures -ne 0 ]; then
  echo "$failures failures in $deb" >&2
  exit 1
fi
echo "PASS: $deb"
