# Shared pieces of bench/run; sourced, not run.

# ensure_data NAME KIND ARGS...: generates $data/NAME with quarnel-gen once.
ensure_data() {
  local name=$1; shift
  if [ ! -s "$data/$name" ]; then
    echo "generating $name ..." >&2
    "$gen" "$@" > "$data/$name.part"
    mv "$data/$name.part" "$data/$name"
  fi
}

# measure CMD: runs the shell command in $work; prints "SECONDS KIB". Dirty
# pages of the run before are written out first, so that one command does not
# pay for the other's writeback.
# When $bench_setup is set, it runs first in $work, untimed.
measure() {
  local t=$work/.time
  if [ -n "${bench_setup:-}" ]; then (cd "$work" && bash -c "$bench_setup"); fi
  sync; sleep 0.3
  ( cd "$work" && /usr/bin/time -f '%e %M' -o "$t" bash -c "$1" >/dev/null 2>"$work/.stderr" ) || {
    echo "command failed: $1" >&2; cat "$work/.stderr" >&2; return 1; }
  cat "$t"
}

print_header() {
  printf '%-34s %9s %9s   %-28s %9s %9s %8s %8s   %s\n' \
    "job" "ours s" "ours MiB" "peer" "peer s" "peer MiB" "ours/pr" "speedup" "ranges s (ours; peer)"
}

# median of numbers on stdin
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# range of numbers on stdin, as MIN-MAX
range() { sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "-" hi}'; }

# compare LABEL OURS_CMD PEER_LABEL PEER_CMD [PEER_TIMEOUT_SECONDS]
# A peer that runs out of its time limit shows as ">LIMIT".
compare() {
  local label=$1 ours=$2 peer_label=$3 peer=$4 limit=${5:-}
  if [ -n "$limit" ]; then peer="timeout $limit bash -c $(printf '%q' "$peer")"; fi
  local o_times=() p_times=() o_mem=0 p_mem=0 r s m peer_over=0
  measure "$ours" >/dev/null
  if [ -z "$limit" ]; then measure "$peer" >/dev/null; fi
  for ((i = 0; i < runs; i++)); do
    read -r s m < <(measure "$ours")
    o_times+=("$s"); (( m > o_mem )) && o_mem=$m
    if r=$(measure "$peer" 2>/dev/null); then
      read -r s m <<<"$r"
      p_times+=("$s"); (( m > p_mem )) && p_mem=$m
    else
      peer_over=1; p_times+=("$limit")
      [ -n "$limit" ] && break
    fi
  done
  local ot pt orange prange
  ot=$(printf '%s\n' "${o_times[@]}" | median)
  pt=$(printf '%s\n' "${p_times[@]}" | median)
  orange=$(printf '%s\n' "${o_times[@]}" | range)
  prange=$(printf '%s\n' "${p_times[@]}" | range)
  [ "$peer_over" = 1 ] && prange="-"
  local pt_show=$pt
  [ "$peer_over" = 1 ] && pt_show=">$limit"
  awk -v l="$label" -v ot="$ot" -v om="$o_mem" -v pl="$peer_label" -v pt="$pt" \
      -v pts="$pt_show" -v pm="$p_mem" -v over="$peer_over" -v orange="$orange" \
      -v prange="$prange" 'BEGIN {
    ratio = (pt > 0) ? ot / pt : 0; speed = (ot > 0) ? pt / ot : 0
    sp = sprintf("%.2fx", speed); if (over) sp = ">" sp
    pmem = over ? "-" : sprintf("%.1f", pm / 1024)
    printf "%-34s %9.3f %9.1f   %-28s %9s %9s %8.3f %8s   %s; %s\n", l, ot, om / 1024, pl, pts, pmem, ratio, sp, orange, prange
  }'
}
