# split: 10 million numbers (130 MB) into pieces of 5000 lines (2000 files),
# against GNU split. Both write their pieces into the scratch folder.
bench_split() {
  ensure_data numbers-10m.txt numbers 10000000 13333334 1
  ln -sf "$data/numbers-10m.txt" "$work/split-in.txt"
  compare "split 10M lines by 5000" "$cli split -n 5000 split-in.txt" \
          "split -l 5000" "split -l 5000 split-in.txt peer-"
  # Every piece matches the peer's piece of the same number.
  local k=1 peer
  for peer in $(cd "$work" && ls peer-* | LC_ALL=C sort); do
    cmp -s "$work/split-in(分割$k).txt" "$work/$peer" || {
      echo "split piece $k differs from $peer" >&2; return 1; }
    k=$((k + 1))
  done
  [ "$k" -eq 2001 ] && [ ! -e "$work/split-in(分割2001).txt" ] || {
    echo "split: expected 2000 pieces, the peer wrote $((k - 1))" >&2; return 1; }
  # A first split, into a folder without pieces: what a user usually does.
  # Replacing pieces costs us a new file for each, where the peer reuses it.
  local bench_setup="rm -f split-in\(分割*\).txt peer-*"
  compare "split 10M by 5000, new pieces" "$cli split -n 5000 split-in.txt" \
          "split -l 5000" "split -l 5000 split-in.txt peer-"
  unset bench_setup
  rm -f "$work"/split-in* "$work"/peer-*
}
