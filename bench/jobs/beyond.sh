# beyond: the jobs that hold their data in memory (shuffle, dedup, and the
# lists of filter and remove-sent), on a file four times the run's memory
# budget, so that they work through temporary files on disk. The budget is
# $QUARNEL_BEYOND_BUDGET (default 256M); the file holds numbers of 13 bytes
# with CR LF, about 4 x 256 MiB = 1 GiB. Each output is first checked against
# the same job in memory (no budget), byte for byte.
#
# Peers: sort -u -S with the same budget for dedup (it loses the order, so it
# is a peer for time and memory only); for filter and remove-sent, comm over
# two sort -S runs (also loses the order). shuf cannot work beyond memory (it
# holds the whole input), so shuffle runs alone.
bench_beyond() {
  local runs=${QUARNEL_BENCH_RUNS:-3}
  local budget=${QUARNEL_BEYOND_BUDGET:-256M}
  local bytes
  bytes=$(numfmt --from=iec "$budget")
  local lines=$((bytes * 4 / 13))
  ensure_data "beyond-$budget.txt" numbers "$lines" $((lines * 4 / 3)) 1
  ensure_data "beyond-$budget-list.txt" numbers "$lines" $((lines * 4 / 3)) 2
  ln -sf "$data/beyond-$budget.txt" "$work/in.txt"
  ln -sf "$data/beyond-$budget-list.txt" "$work/list.txt"
  local mem="--memory $budget"

  same_as_in_memory "$cli shuffle --seed 7 in.txt" "$cli shuffle --seed 7 $mem in.txt" "in(打乱).txt" || return 1
  solo "shuffle --memory $budget" "$cli shuffle $mem in.txt" "(shuf cannot: it holds the input)"

  same_as_in_memory "$cli dedup in.txt" "$cli dedup $mem in.txt" "in(去重复).txt" || return 1
  compare "dedup --memory $budget" "$cli dedup $mem in.txt" \
          "sort -u -S $budget (C locale)" "LC_ALL=C sort -u -S $budget in.txt > sort-out.txt"

  local sorted="LC_ALL=C sort -S $budget"
  local peer="comm -12 <($sorted list.txt) <($sorted in.txt) > comm-out.txt"
  same_as_in_memory "$cli filter list.txt in.txt" "$cli filter $mem list.txt in.txt" "in(筛选).txt" || return 1
  compare "filter --memory $budget" "$cli filter $mem list.txt in.txt" \
          "comm -12 over sort -S (order lost)" "$peer"
  peer="comm -13 <($sorted list.txt) <($sorted in.txt) > comm-out.txt"
  same_as_in_memory "$cli remove-sent list.txt in.txt" "$cli remove-sent $mem list.txt in.txt" \
                    "in(去掉已发).txt" || return 1
  compare "remove-sent --memory $budget" "$cli remove-sent $mem list.txt in.txt" \
          "comm -13 over sort -S (order lost)" "$peer"
  rm -f "$work"/in* "$work"/list.txt "$work"/*-out.txt
}

# same_as_in_memory IN_MEMORY_CMD BUDGET_CMD OUTPUT: both commands write the
# same bytes to OUTPUT.
same_as_in_memory() {
  (cd "$work" && bash -c "$1" 2>/dev/null && mv -- "$3" expected.out && bash -c "$2" 2>/dev/null) ||
    { echo "command failed: $2" >&2; return 1; }
  cmp -s "$work/expected.out" "$work/$3" ||
    { echo "'$2' wrote other bytes than in memory" >&2; return 1; }
  rm -f "$work/expected.out"
}

# solo LABEL CMD NOTE: our command alone, where no peer can do the job.
solo() {
  local times=() mem=0 s m
  measure "$2" >/dev/null
  for ((i = 0; i < runs; i++)); do
    read -r s m < <(measure "$2")
    times+=("$s"); (( m > mem )) && mem=$m
  done
  local t r
  t=$(printf '%s\n' "${times[@]}" | median)
  r=$(printf '%s\n' "${times[@]}" | range)
  awk -v l="$1" -v t="$t" -v m="$mem" -v n="$3" -v r="$r" 'BEGIN {
    printf "%-34s %9.3f %9.1f   %-28s %9s %9s %8s %8s   %s; -\n", l, t, m / 1024, n, "-", "-", "-", "-", r }'
}
