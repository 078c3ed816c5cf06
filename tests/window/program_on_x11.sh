#!/usr/bin/env bash
# Starts the real program on a fresh Xvfb screen, saves a picture of the
# screen and checks that the window is centred at the size it should have
# there (no window manager: no frame, so the bare client area).
#   program_on_x11.sh PROGRAM SCREEN_GRAB OUT.png
set -euo pipefail
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing" >&2
  exit 77
fi
program=$1 grab=$2 out=$3
mkdir -p "$(dirname "$out")"
# Inside the X session: the program, then the picture.
inner=$(cat <<'INNER'
"$1" & pid=$!
area=$("$2" "$3") || { kill $pid; exit 1; }
kill $pid
echo "$area"
INNER
)
area=$(env -u QT_QPA_PLATFORM xvfb-run -a -s "-br -screen 0 1280x1024x24" \
  bash -c "$inner" _ "$program" "$grab" "$out")
echo "window drawn at: $area (x y width height), picture: $out"
expected="$(( (1280 - 574) / 2 )) $(( (1024 - 375) / 2 )) 574 375"
if [ "$area" != "$expected" ]; then
  echo "expected: $expected" >&2
  exit 1
fi
