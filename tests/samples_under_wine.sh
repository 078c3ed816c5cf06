#!/usr/bin/env bash
# Shows that the Windows build of quarnel-cli, run under Wine, does what the
# Linux build does with the README's sample commands: the same files with the
# same bytes, the same exit statuses and the same status texts.
#
#   tests/samples_under_wine.sh LINUX_CLI WINDOWS_CLI [RUNNER]
#
# WINDOWS_CLI is run through RUNNER (default /usr/lib/wine/wine64) when its
# name ends in .exe, and directly otherwise, so that giving the Linux program
# for both sides checks this script itself.
#
# Each side works in its own scratch folder holding the samples, a file with a
# Chinese name (CR LF lines, a repeat, a GBK line), a file with a lone LF in a
# line and a file of fields. Every verb runs on them three times: twice with
# the names relative to the folder (the second time over the first outputs),
# then with absolute paths, which the Windows side gets as Wine's drive paths
# (Z:\tmp\...). Status texts name those paths, so each side's folder is
# replaced by <DIR> before the texts are compared, and Wine's own messages are
# dropped from the Windows side's standard error. Prints PASS, or every
# difference and exits 1.
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: $0 LINUX_CLI WINDOWS_CLI [RUNNER]" >&2
  exit 2
fi
linux_cli=$(realpath -- "$1")
windows_cli=$(realpath -- "$2")
runner=${3:-/usr/lib/wine/wine64}
samples=$(cd "$(dirname "$0")/../samples" && pwd)
for program in "$linux_cli" "$windows_cli"; do
  [[ -f $program ]] || { echo "no such program: $program" >&2; exit 2; }
done
windows_way=false
[[ $windows_cli == *.exe ]] && windows_way=true
export WINEDEBUG=-all

scratch=()
trap 'rm -rf -- "${scratch[@]}"' EXIT
linux_dir=$(mktemp -d); scratch+=("$linux_dir")
windows_dir=$(mktemp -d); scratch+=("$windows_dir")
logs=$(mktemp -d); scratch+=("$logs")

for dir in "$linux_dir" "$windows_dir"; do
  cp -- "$samples/A.txt" "$samples/B.txt" "$samples/C.txt" "$dir/"
  # A repeated number, and "张三" in GBK with a | in the line.
  printf '13800000001\r\n13800000002\r\n13800000001\r\n\xd5\xc5\xc8\xfd|13800000003\r\n' \
    >"$dir/号码表.txt"
  # A lone LF is an ordinary byte: "4\n5" is one line.
  printf '1\r\n4\n5\r\n3\r\n' >"$dir/lf.txt"
  printf 'a；b；c\r\nx；y\r\n\r\nno separator\r\n' >"$dir/fields.txt"
done

# What Wine calls a Unix path: its drive Z: is /.
wine_path() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}

# Replaces every form of a side's folder in a text file by <DIR>; the forms
# with a separator after them first, so that "Z:\...\A.txt" and "/.../A.txt"
# both become "<DIR>/A.txt".
normalise() {
  local file=$1 text form
  shift
  text=$(cat -- "$file"; printf .)  # the dot keeps trailing line breaks
  text=${text%.}
  for form in "$@"; do
    text=${text//"$form/"/<DIR>/}
    text=${text//"$form\\"/<DIR>/}
    text=${text//"$form"/<DIR>}
  done
  printf '%s' "$text"
}

# Wine's messages: debug channels ("0024:fixme:...") and its own notes.
drop_wine_messages() {
  sed -E '/^[0-9a-fA-F]{4}:(fixme|err|warn|trace):/d; /^wine: /d'
}

pass=""
absolute=false
commands=0
failures=0

fail() {
  printf 'DIFFERENCE %s\n' "$*"
  failures=$((failures + 1))
}

# Runs one command on both sides and compares its exit status and texts.
# An argument "@NAME" is the file NAME of the side's scratch folder.
run() {
  local n=$((++commands)) arg linux_status windows_status stream label
  local -a linux_args=() windows_args=()
  for arg in "$@"; do
    if [[ $arg != @* ]]; then
      linux_args+=("$arg"); windows_args+=("$arg")
    elif ! $absolute; then
      linux_args+=("${arg#@}"); windows_args+=("${arg#@}")
    elif $windows_way; then
      linux_args+=("$linux_dir/${arg#@}")
      windows_args+=("$(wine_path "$windows_dir/${arg#@}")")
    else
      linux_args+=("$linux_dir/${arg#@}"); windows_args+=("$windows_dir/${arg#@}")
    fi
  done
  local what="pass $pass, command $n: quarnel-cli ${windows_args[*]}"

  (cd "$linux_dir" && exec "$linux_cli" "${linux_args[@]}") \
    </dev/null >"$logs/$n.linux.out" 2>"$logs/$n.linux.err" \
    && linux_status=0 || linux_status=$?
  if $windows_way; then
    (cd "$windows_dir" && exec "$runner" "$windows_cli" "${windows_args[@]}") \
      </dev/null >"$logs/$n.windows.out" 2>"$logs/$n.windows.raw-err" \
      && windows_status=0 || windows_status=$?
  else
    (cd "$windows_dir" && exec "$windows_cli" "${windows_args[@]}") \
      </dev/null >"$logs/$n.windows.out" 2>"$logs/$n.windows.raw-err" \
      && windows_status=0 || windows_status=$?
  fi
  drop_wine_messages <"$logs/$n.windows.raw-err" >"$logs/$n.windows.err"

  if [[ $linux_status != "$windows_status" ]]; then
    fail "$what: exit status $linux_status on Linux, $windows_status the Windows way"
  fi
  for stream in out err; do
    normalise "$logs/$n.linux.$stream" "$linux_dir" >"$logs/$n.linux.$stream.n"
    normalise "$logs/$n.windows.$stream" \
      "$(wine_path "$windows_dir")" "Z:$windows_dir" "$windows_dir" \
      >"$logs/$n.windows.$stream.n"
    if ! cmp -s "$logs/$n.linux.$stream.n" "$logs/$n.windows.$stream.n"; then
      label="standard output"
      [[ $stream == err ]] && label="standard error"
      fail "$what: $label differs (- Linux, + Windows way):"
      # A CR is shown as \r: a text-mode stream adds them.
      diff -u --label Linux --label Windows \
        "$logs/$n.linux.$stream.n" "$logs/$n.windows.$stream.n" \
        | tail -n +3 | head -n 40 | sed 's/\r/\\r/g' || true
    fi
  done
}

# The README's commands, each also on the Chinese name and the lone LF, and a
# file that is missing and a refused length for the failure texts.
sample_commands() {
  local all=(@A.txt @B.txt @C.txt @号码表.txt @lf.txt)
  run merge "${all[@]}"
  run filter "${all[@]}"
  run filter @号码表.txt @A.txt @lf.txt
  run remove-sent "${all[@]}"
  run remove-sent @号码表.txt @A.txt @lf.txt
  run split -n 2 "${all[@]}"
  run split -n 0 @A.txt
  run dedup "${all[@]}" @不存在.txt
  run shuffle --seed 7 "${all[@]}"
  run export --order 2,1 --in-sep '；' --out-sep '，' @fields.txt @号码表.txt
  run export --order 2,1 --in-sep '|' --out-sep ',' @号码表.txt
}

pass=1; sample_commands
pass=2; sample_commands
pass=3; absolute=true; sample_commands

# Every file, by name and bytes.
list_files() { (cd "$1" && find . -mindepth 1 -print | LC_ALL=C sort); }
if ! diff -u --label Linux --label Windows \
       <(list_files "$linux_dir") <(list_files "$windows_dir") >"$logs/files.diff"; then
  fail "the folders hold different files (- Linux, + Windows way):"
  tail -n +3 "$logs/files.diff"
fi
files=0
while IFS= read -r -d '' name; do
  files=$((files + 1))
  [[ -f $windows_dir/$name ]] || continue
  if ! said=$(cmp -- "$linux_dir/$name" "$windows_dir/$name" 2>&1); then
    said=${said//"$linux_dir/"/Linux:}
    fail "file $name: ${said//"$windows_dir/"/Windows:}"
  fi
done < <(cd "$linux_dir" && find . -type f -printf '%P\0')

if ((failures > 0)); then
  echo "FAIL: $failures differences"
  exit 1
fi
way=directly
$windows_way && way="through $runner"
echo "PASS: $commands commands with the same statuses and texts, $files files" \
  "with the same bytes; Windows side run $way"
