#!/usr/bin/env bash
# Disturbs quarnel-cli at random moments of large runs of every verb and checks
# what is left. Three ways, each run KILLS times per verb:
#
#   kill    SIGKILL: every output is its old content or its complete new
#           content, and no temporary file is in the folder;
#   shrink  the input is cut short to a random part of its size, as another
#           program saving the file would;
#   grow    a megabyte is appended to the input.
#
# After a shrink or a grow the run ends by itself, never by a signal or a
# hang: either with status 1, the input named unreadable ("changed while it
# was read") and every old output as it was, or with status 0 and complete
# outputs of the input as it was before the change or after it (a change
# before the job opened the file, or after it read it to its end).
#
#   tests/kill_test.sh CLI GEN [KILLS] [LINES] [WAYS]
#
# CLI and GEN are quarnel-cli and quarnel-gen; KILLS runs of each verb
# (default 10) on LINES numbers (default 10 million, 130 MB); WAYS a list of
# the ways above (default all three). Prints a count per verb and way of the
# outcomes; exits 1 at the first output that is neither old nor complete, a
# temporary file left behind, a signal death or a hang. The *-disk verbs run
# with a memory budget a quarter of the input, beyond which the jobs work
# through temporary files.
set -euo pipefail
cli=$(realpath "$1")
gen=$(realpath "$2")
kills=${3:-10}
lines=${4:-10000000}
ways=${5:-kill shrink grow}
work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-kill-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$gen" numbers "$lines" "" 1 >"$work/in.txt"
"$gen" numbers $((lines / 10)) "" 2 >"$work/list.txt"
"$gen" records $((lines / 2)) 3 >"$work/rec.txt"
head -c 1048576 "$work/list.txt" >"$work/more.txt"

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
# The input a shrink or a grow changes.
changed_of() {
  case $1 in
    export) echo rec.txt ;;
    *) echo in.txt ;;
  esac
}

# Whether folder $2 holds the outputs that folder $1 holds, byte for byte,
# and no other output of verb $3.
same_outputs() {
  local out
  for out in $(outputs_of "$3"); do
    if [ -e "$1/$out" ]; then
      cmp -s "$1/$out" "$2/$out" || return 1
    elif [ -e "$2/$out" ]; then
      return 1
    fi
  done
}

status=0
for way in $ways; do
  for verb in filter remove-sent dedup split merge shuffle export \
      filter-disk remove-sent-disk dedup-disk shuffle-disk; do
    # The complete outputs, from a run that is not disturbed.
    ref=$work/ref-$verb
    mkdir "$ref"
    ln "$work"/in.txt "$work"/list.txt "$work"/rec.txt "$ref"/
    start=$(date +%s%N)
    (cd "$ref" && "$cli" ${args[$verb]} 2>/dev/null)
    took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
    changed=$(changed_of "$verb")
    old=0 new=0 mixed=0 refused=0 before=0
    for ((i = 0; i < kills; i++)); do
      dir=$work/$way-$verb-$i
      mkdir "$dir"
      ln "$work"/in.txt "$work"/list.txt "$work"/rec.txt "$dir"/
      if [ "$way" != kill ]; then
        # A copy of its own, to be changed.
        rm "$dir/$changed"
        cp "$work/$changed" "$dir/$changed"
      fi
      for out in $(outputs_of "$verb"); do
        [ -e "$ref/$out" ] && printf 'old %s\r\n' "$out" >"$dir/$out"
      done
      if [ "$way" = kill ]; then
        (cd "$dir" && exec "$cli" ${args[$verb]} 2>/dev/null) &
      else
        # A run that has not ended ten times as late as usual hangs.
        (cd "$dir" && exec timeout -s KILL $((took_ms * 10 / 1000 + 20)) \
          "$cli" ${args[$verb]} 2>"$work/err") &
      fi
      pid=$!
      # Anywhere from the start to a little past the usual end.
      sleep "$(awk -v ms="$took_ms" -v r="$RANDOM" 'BEGIN { printf "%.3f", ms * 1.1 * r / 32767 / 1000 }')"
      case $way in
        kill) kill -KILL "$pid" 2>/dev/null || true ;;
        shrink)
          size=$(stat -c %s "$dir/$changed")
          truncate -s $((size * (5 + RANDOM % 90) / 100)) "$dir/$changed" ;;
        grow) cat "$work/more.txt" >>"$dir/$changed" ;;
      esac
      rc=0
      wait "$pid" 2>/dev/null || rc=$?
      left=$(cd "$dir" && ls -A | grep -v -x -e in.txt -e list.txt -e rec.txt || true)
      if [ "$way" != kill ]; then
        if ((rc == 1)); then
          # The merge goes on without the file: its output is the others'.
          if [ "$verb" = merge ]; then
            without=$work/without-$verb
            mkdir "$without"
            ln "$work"/list.txt "$without"/
            (cd "$without" && "$cli" merge list.txt 2>/dev/null)
            cp "$without/合并.txt" "$dir/合并.txt.expected"
            rm -rf "$without"
            if cmp -s "$dir/合并.txt" "$dir/合并.txt.expected"; then
              printf 'old %s\r\n' 合并.txt >"$dir/合并.txt"
            fi
            rm "$dir/合并.txt.expected"
          fi
          if ! grep -q -F "无法读取 $changed" "$work/err" ||
              ! grep -q -F "$changed: changed while it was read" "$work/err"; then
            echo "$verb $way $i: status 1 without the changed input named:" >&2
            cat "$work/err" >&2; status=1
          fi
          for name in $left; do
            if [ "$(cat "$dir/$name")" != "$(printf 'old %s\r' "$name")" ]; then
              echo "$verb $way $i: $name is not its old content after a refused run" >&2
              status=1
            fi
          done
          refused=$((refused + 1))
        elif ((rc == 0)); then
          # Complete outputs of the input before the change, or after it.
          if same_outputs "$ref" "$dir" "$verb"; then
            new=$((new + 1))
          else
            after=$work/after-$verb
            mkdir "$after"
            cp "$dir/$changed" "$after/$changed"
            for f in in.txt list.txt rec.txt; do
              [ -e "$after/$f" ] || ln "$work/$f" "$after/$f"
            done
            (cd "$after" && "$cli" ${args[$verb]} 2>/dev/null) || true
            if same_outputs "$after" "$dir" "$verb"; then
              before=$((before + 1))
            else
              echo "$verb $way $i: status 0 with outputs of neither content" >&2
              status=1
            fi
            rm -rf "$after"
          fi
        else
          echo "$verb $way $i: ended with status $rc (a signal, a hang or a usage error)" >&2
          cat "$work/err" >&2; status=1
        fi
        for name in $left; do
          if [ -z "$(outputs_of "$verb" | grep -x -F "$name")" ]; then
            echo "$verb $way $i: left $name" >&2; status=1
          fi
        done
        rm -rf "$dir"
        continue
      fi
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
    if [ "$way" = kill ]; then
      printf '%-6s %-16s %3d runs of %5d ms: %2d old, %2d complete, %2d some of each\n' \
        "$way" "$verb" "$kills" "$took_ms" "$old" "$new" "$mixed"
    else
      printf '%-6s %-16s %3d runs of %5d ms: %2d refused, %2d complete, %2d of the changed input\n' \
        "$way" "$verb" "$kills" "$took_ms" "$refused" "$new" "$before"
    fi
    rm -rf "$ref"
  done
done
exit $status
