# dedup: 10 million numbers (130 MB, about 30% of the lines repeat an earlier
# one), against mawk '!a[$0]++', which keeps the first of every line as we do,
# perl's hash of seen lines, and sort -u, which loses the order and so is a
# peer for time only. With QUARNEL_BENCH_LARGE=1, also 100 million numbers
# (1.3 GB of disk) against sort -u: time and memory at that size.
bench_dedup() {
  ensure_data numbers-10m.txt numbers 10000000 13333334 1
  ln -sf "$data/numbers-10m.txt" "$work/dedup-in.txt"
  local ours="$work/dedup-in(去重复).txt"
  compare "dedup 10M lines" "$cli dedup dedup-in.txt" \
          "mawk '!a[\$0]++'" "mawk '!a[\$0]++' dedup-in.txt > mawk-out.txt"
  cmp -s "$ours" "$work/mawk-out.txt" || { echo "dedup output differs from mawk" >&2; return 1; }
  compare "dedup 10M lines" "$cli dedup dedup-in.txt" \
          "perl \$s{\$_}++" "perl -ne 'print unless \$s{\$_}++' dedup-in.txt > perl-out.txt"
  cmp -s "$ours" "$work/perl-out.txt" || { echo "dedup output differs from perl" >&2; return 1; }
  compare "dedup 10M lines" "$cli dedup dedup-in.txt" \
          "sort -u (C locale)" "LC_ALL=C sort -u dedup-in.txt > sort-out.txt"
  same_line_count_and_size "$ours" "$work/sort-out.txt" || return 1
  rm -f "$work"/dedup-in* "$work"/mawk-out.txt "$work"/perl-out.txt "$work"/sort-out.txt
  if [ "${QUARNEL_BENCH_LARGE:-}" = 1 ]; then dedup_large; fi
}

# 100 million lines, of which about 70 million distinct. mawk and perl take
# many minutes here and are left out; fewer runs, as each takes minutes.
dedup_large() {
  local runs=${QUARNEL_BENCH_RUNS:-3}
  ensure_data numbers-100m.txt numbers 100000000 133333334 1
  ln -sf "$data/numbers-100m.txt" "$work/dedup-large.txt"
  compare "dedup 100M lines" "$cli dedup dedup-large.txt" \
          "sort -u (C locale)" "LC_ALL=C sort -u dedup-large.txt > sort-out.txt"
  same_line_count_and_size "$work/dedup-large(去重复).txt" "$work/sort-out.txt" || return 1
  rm -f "$work"/dedup-large* "$work"/sort-out.txt
}

# same_line_count_and_size OURS SORTED: what sort -u keeps of a file, in
# another order, has as many lines and bytes as our output.
same_line_count_and_size() {
  [ "$(wc -l < "$1")" -eq "$(wc -l < "$2")" ] && [ "$(stat -c %s "$1")" -eq "$(stat -c %s "$2")" ] ||
    { echo "dedup kept other lines than sort -u: $(wc -lc < "$1") against $(wc -lc < "$2")" >&2; return 1; }
}
