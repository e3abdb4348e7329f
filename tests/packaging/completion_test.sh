#!/usr/bin/env bash
# completion_test.sh BIN_DIR SOURCE_DIR: the bash completion offers the commands and options the
# built programs' --help lists, the control's property and method names for run, and --mode's
# values. Exit 77 (skipped) without the bash-completion package.
set -uo pipefail
bin=$1
src=$2
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "completion test: no bash-completion, skipped" >&2; exit 77; }
# shellcheck disable=SC1090
source "$framework"
source "$src/packaging/kestrova.bash-completion"
PATH=$bin:$PATH

failed=0
# complete LINE WANT: completing LINE (cursor at its end) offers WANT among its replies.
expect() {
  local line=$1 want=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  local fn
  fn=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+).*/\1/')
  "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local r
  for r in "${COMPREPLY[@]}"; do
    [ "$r" = "$want" ] && return 0
  done
  echo "completion test: '$line' offers '${COMPREPLY[*]}', want '$want'" >&2
  failed=1
}

expect "kestrova reg" register
expect "kestrova " verify
expect "kestrova --ver" --version
expect "kestrova register --keep" --keep-rejected
expect "kestrova batch --res" --resume
expect "kestrova-gui --pro" --props=
expect "kestrova-gui --scr" --screenshots=
expect "kestrova-server --po" --port
# Values: property and method names from `kestrova run --list`, the image modes.
expect "kestrova run --set Silent" SilentMode=
expect "kestrova run --get DetectionRes" DetectionResultCode
expect "kestrova run --call ImageLo" ImageLoadURL
expect "kestrova register --mode " 2
exit $failed
