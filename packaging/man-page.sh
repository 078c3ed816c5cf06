#!/usr/bin/env bash
# Makes quarnel-cli's manual page from the program's own help, so that the
# two cannot drift apart: help2man turns the overview (`--help`) into the
# page, and each verb's `VERB --help` becomes a part of its VERBS section.
#   man-page.sh HELP2MAN PROGRAM VERSION OUT.1.gz
set -euo pipefail
help2man=$1 program=$2 version=$3 out=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Plain text as roff: backslashes and minus signs escaped, and a line that
# starts with a dot or a quote kept from being read as a request.
roff() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\([.']\)/\\\\\&\1/"
}

# The verbs are the overview's lines indented by two spaces.
verbs=$("$program" --help | sed -n 's/^  \([a-z][a-z-]*\)\( .*\)\{0,1\}$/\1/p')
[ -n "$verbs" ] || { echo "man-page.sh: no verbs in $program --help" >&2; exit 1; }

# One part per verb: its usage line as the heading, its summary, then its
# options, each with its help below it.
{
  echo '[VERBS]'
  for verb in $verbs; do
    "$program" "$verb" --help >"$scratch/help"
    usage=$(sed -n '1s/^Usage: //p' "$scratch/help")
    echo '.SS "'"$(printf '%s' "$usage" | roff)"'"'
    sed -n '2p' "$scratch/help" | roff
    # "  --flag VALUE" then "      help": a tagged paragraph each.
    sed -n '/^Options:$/,$p' "$scratch/help" | sed '1d' | while IFS= read -r line; do
      case $line in
        '      '*) printf '%s\n' "${line#      }" | roff ;;
        '  '*) echo '.TP'; printf '\\fB%s\\fR\n' "$(printf '%s' "${line#  }" | roff)" ;;
      esac
    done
  done
} >"$scratch/verbs.h2m"

"$help2man" --no-info --locale=C.UTF-8 --section=1 --version-string="$version" \
  --name="bulk work on huge line-oriented text files" \
  --include="$scratch/verbs.h2m" --output="$scratch/page.1" "$program"
gzip -9n <"$scratch/page.1" >"$out"
