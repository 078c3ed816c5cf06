# merge: three files of about 100 MB each, against cat into a file; with
# QUARNEL_BENCH_LARGE=1 also three of about 433 MB (1.3 GB) and three of
# about 1.3 GB (3.9 GB). The timed runs replace the output of the run before,
# as a user's second merge does; the "new output" rows write into a folder
# without one, where the output must reach the disk before it gets its name.
bench_merge() {
  local runs=${QUARNEL_BENCH_RUNS:-21}  # a fast job whose time is mostly the disk: more runs steady the median
  merge_size 7700000 "100 MB"  # 13 bytes a line
  if [ "${QUARNEL_BENCH_LARGE:-}" = 1 ]; then
    runs=${QUARNEL_BENCH_RUNS:-5}
    merge_size 33300000 "433 MB"
    merge_size 100000000 "1.3 GB"
  fi
}

# merge_size LINES LABEL: the two rows for three files of LINES lines each.
merge_size() {
  local n=$1 size=$2 files="" k
  for k in 1 2 3; do
    ensure_data "merge-$n-$k.txt" numbers "$n" "" "1$k"
    files="$files $data/merge-$n-$k.txt"
  done
  compare "merge 3 x $size" "$cli merge $files" \
          "cat > file" "cat $files > cat-out.txt"
  cmp -s "$work/合并.txt" "$work/cat-out.txt" || { echo "merge output differs from cat" >&2; return 1; }
  local bench_setup="rm -f 合并.txt cat-out.txt"
  compare "merge 3 x $size, new output" "$cli merge $files" \
          "cat > file" "cat $files > cat-out.txt"
  unset bench_setup
  rm -f "$work/合并.txt" "$work/cat-out.txt"
}
