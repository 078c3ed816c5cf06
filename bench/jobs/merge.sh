# merge: three files of about 100 MB each, against cat into a file.
bench_merge() {
  local runs=${QUARNEL_BENCH_RUNS:-21}  # a fast job whose time is mostly the disk: more runs steady the median
  local n=7700000  # 13 bytes a line: about 100 MB
  ensure_data merge-1.txt numbers $n "" 11
  ensure_data merge-2.txt numbers $n "" 12
  ensure_data merge-3.txt numbers $n "" 13
  local files="$data/merge-1.txt $data/merge-2.txt $data/merge-3.txt"
  compare "merge 3 x 100 MB" "$cli merge $files" \
          "cat > file" "cat $files > cat-out.txt"
  cmp -s "$work/合并.txt" "$work/cat-out.txt" || { echo "merge output differs from cat" >&2; return 1; }
}
