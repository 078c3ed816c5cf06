# format export: 5 million number|name|id|city records (GBK) with order 3,1,
# against cut (which cannot reorder, so it keeps fields 1 and 3) and mawk.
bench_export() {
  ensure_data records-5m.txt records 5000000 5
  ln -sf "$data/records-5m.txt" "$work/export-in.txt"
  compare "export 5M records, order 3,1" "$cli export --order 3,1 export-in.txt" \
          "cut -d'|' -f1,3" "cut -d'|' -f1,3 export-in.txt > cut-out.txt"
  compare "export 5M records, order 3,1" "$cli export --order 3,1 export-in.txt" \
          "mawk print \$3,\$1" "mawk -F'|' -v OFS='|' '{print \$3,\$1}' export-in.txt > mawk-out.txt"
  # One output line per input line. (The peers cut inside GBK characters and
  # end lines with LF, so their bytes differ by design.)
  local lines_in lines_out
  lines_in=$(wc -l < "$work/export-in.txt")
  lines_out=$(wc -l < "$work/export-in(替换后).txt")
  [ "$lines_in" -eq "$lines_out" ] || {
    echo "export wrote $lines_out lines for $lines_in" >&2; return 1; }
  rm -f "$work"/export-in* "$work"/cut-out.txt "$work"/mawk-out.txt
}
