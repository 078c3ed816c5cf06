# shuffle: 10 million numbers (130 MB), against shuf.
bench_shuffle() {
  ensure_data numbers-10m.txt numbers 10000000 13333334 1
  ln -sf "$data/numbers-10m.txt" "$work/shuffle-in.txt"
  compare "shuffle 10M lines" "$cli shuffle shuffle-in.txt" \
          "shuf" "shuf shuffle-in.txt > shuf-out.txt"
  # The same bytes in another order: same size, same line count.
  local size_in size_out
  size_in=$(stat -L -c %s "$work/shuffle-in.txt")
  size_out=$(stat -c %s "$work/shuffle-in(打乱).txt")
  [ "$size_in" -eq "$size_out" ] || {
    echo "shuffle wrote $size_out bytes for $size_in" >&2; return 1; }
  cmp -s "$work/shuffle-in.txt" "$work/shuffle-in(打乱).txt" && {
    echo "shuffle left the order as it was" >&2; return 1; }
  rm -f "$work"/shuffle-in* "$work"/shuf-out.txt
}
