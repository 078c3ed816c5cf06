# filter and remove-sent: a 1-million-line list against 10 million 11-digit
# numbers (130 MB) from the same universe, so that some lines match; against
# mawk keeping (or dropping) the lines found in an array of the list. grep
# -Fxf gets a time limit: it is far slower on lists this size.
bench_filter() {
  filter_bench_pair filter "(筛选).txt" '$0 in a' grep
}

bench_remove_sent() {
  filter_bench_pair remove-sent "(去掉已发).txt" '!($0 in a)' "grep -v"
}

# filter_bench_pair VERB SUFFIX AWK_TEST GREP
filter_bench_pair() {
  local verb=$1 suffix=$2 test=$3 grep_cmd=$4
  ensure_data filter-list.txt numbers 1000000 13333334 21
  ensure_data numbers-10m.txt numbers 10000000 13333334 1
  # Outputs land beside their input, so the input is linked into $work.
  ln -sf "$data/numbers-10m.txt" "$work/numbers-10m.txt"
  local list
  list=$(printf '%q' "$data/filter-list.txt")
  compare "$verb 1M list x 10M lines" "$cli $verb $list numbers-10m.txt" \
          "mawk" "mawk 'NR==FNR{a[\$0];next} $test' $list numbers-10m.txt > mawk-out.txt"
  cmp -s "$work/numbers-10m$suffix" "$work/mawk-out.txt" ||
    { echo "$verb output differs from mawk" >&2; return 1; }
  compare "$verb 1M list x 10M lines" "$cli $verb $list numbers-10m.txt" \
          "$grep_cmd -Fxf" "$grep_cmd -Fxf $list numbers-10m.txt > grep-out.txt" \
          "${QUARNEL_BENCH_GREP_LIMIT:-20}"
}
