#!/usr/bin/env bash
# Kills quarnel-cli with SIGKILL at random moments of large runs of every verb
# and checks what is left: every output is its old content or its complete
# new content, and no temporary file is in the folder.
#
#   tests/kill_test.sh CLI GEN [KILLS] [LINES]
#
# CLI and GEN are quarnel-cli and quarnel-gen; KILLS runs of each verb
# (default 10) on LINES numbers (default 10 million, 130 MB). Prints a count
# per verb of the kills that hit old and new outputs; exits 1 at the first
# output that is neither, or a temporary file left behind. The *-disk verbs
# run with a memory budget a quarter of the input, beyond which the jobs work
# through temporary files.
set -euo pipefail
cli=$(realpath "$1")
gen=$(realpath "$2")
kills=${3:-10}
lines=${4:-10000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-kill-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$gen" numbers "$lines" "" 1 >"$work/in.txt"
"$gen" numbers $((lines / 10)) "" 2 >"$work/list.txt"
"$gen" records $((lines / 2)) 3 >"$work/rec.txt"

# A budget a quarter of in.txt (13 bytes a line), so that the *-disk runs
# work through temporary files.
memory=$((lines * 13 / 4096))K

# verb name, arguments, and the outputs it writes (relative to the folder).
declare -A args=(
  [filter]="filter list.txt in.txt"
  [remove-sent]="remove-sent list.txt in.txt"
  [dedup]="dedup in.txt"
  [split]="split -n $((lines / 8)) in.txt"
  [merge]="merge in.txt list.txt"
  [shuffle]="shuffle --seed 5 in.txt"
  [export]="export --order 2,1 rec.txt"
  [filter-disk]="filter --memory $memory list.txt in.txt"
  [remove-sent-disk]="remove-sent --memory $memory list.txt in.txt"
  [dedup-disk]="dedup --memory $memory in.txt"
  [shuffle-disk]="shuffle --seed 5 --memory $memory in.txt"
)
outputs_of() {
  case ${1%-disk} in
    filter) echo "in(筛选).txt" ;;
    remove-sent) echo "in(去掉已发).txt" ;;
    dedup) echo "in(去重复).txt" ;;
    split) for k in $(seq 1 9); do echo "in(分割$k).txt"; done ;;
    merge) echo "合并.txt" ;;
    shuffle) echo "in(打乱).txt" ;;
    export) echo "rec(替换后).txt" ;;
  esac
}

status=0
for verb in filter remove-sent dedup split merge shuffle export \
    filter-disk remove-sent-disk dedup-disk shuffle-disk; do
  # The complete outputs, from a run that is not killed.
  ref=$work/ref-$verb
  mkdir "$ref"
  ln "$work"/in.txt "$work"/list.txt "$work"/rec.txt "$ref"/
  start=$(date +%s%N)
  (cd "$ref" && "$cli" ${args[$verb]} 2>/dev/null)
  took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  old=0 new=0 mixed=0
  for ((i = 0; i < kills; i++)); do
    dir=$work/kill-$verb-$i
    mkdir "$dir"
    ln "$work"/in.txt "$work"/list.txt "$work"/rec.txt "$dir"/
    for out in $(outputs_of "$verb"); do
      [ -e "$ref/$out" ] && printf 'old %s\r\n' "$out" >"$dir/$out"
    done
    (cd "$dir" && exec "$cli" ${args[$verb]} 2>/dev/null) &
    pid=$!
    # Anywhere from the start to a little past the usual end.
    sleep "$(awk -v ms="$took_ms" -v r="$RANDOM" 'BEGIN { printf "%.3f", ms * 1.1 * r / 32767 / 1000 }')"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    left=$(cd "$dir" && ls -A | grep -v -x -e in.txt -e list.txt -e rec.txt || true)
    hit_old=0 hit_new=0
    for name in $left; do
      if [ -z "$(outputs_of "$verb" | grep -x -F "$name")" ]; then
        echo "$verb kill $i: left $name" >&2; status=1; continue
      fi
      if cmp -s "$dir/$name" "$ref/$name"; then hit_new=1
      elif [ "$(cat "$dir/$name")" = "$(printf 'old %s\r' "$name")" ]; then hit_old=1
      else echo "$verb kill $i: $name is neither old nor complete" >&2; status=1
      fi
    done
    if ((hit_old && hit_new)); then mixed=$((mixed + 1))
    elif ((hit_new)); then new=$((new + 1))
    else old=$((old + 1)); fi
    rm -rf "$dir"
  done
  printf '%-16s %3d kills in a %5d ms run: %2d old, %2d complete, %2d some of each\n' \
    "$verb" "$kills" "$took_ms" "$old" "$new" "$mixed"
  rm -rf "$ref"
done
exit $status
