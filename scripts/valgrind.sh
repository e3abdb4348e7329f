#!/usr/bin/env bash
# Runs one registration and one verification of a photo through the command-line host, and the
# plain host of the module (created through the registry and dlopen, its window driven, then
# unloaded) when the tests are built, under valgrind's memcheck; fails on any leak, invalid access
# or use of uninitialized memory.
#
#   scripts/valgrind.sh [KESTROVA_BINARY] [PHOTO]
#
# Defaults: build/bin/kestrova and samples/astronaut.png. Exit status 0 clean, 1 memcheck found
# something (its report is printed), 77 skipped (no valgrind, no binary or no photo).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/bin/kestrova}"
photo="${2:-$root/samples/astronaut.png}"

command -v valgrind >/dev/null 2>&1 || { echo "valgrind: not installed, skipped" >&2; exit 77; }
[ -x "$bin" ] || { echo "valgrind: no program at $bin, skipped" >&2; exit 77; }
[ -s "$photo" ] || { echo "valgrind: no photo at $photo (scripts/sample.sh), skipped" >&2; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Temporary image files go to a folder of this run, never to the user's documents.
export XDG_DOCUMENTS_DIR="$work"

failed=0
# run NAME MAX_STATUS PROGRAM ARGS...: MAX_STATUS is the highest exit status of the program that
# is not a failure.
run() {
    local name="$1"
    local max_status="$2"
    local program="$3"
    shift 3
    local log="$work/$name.log"
    # --error-exitcode=1 as usual; the program's own status 1 (photo not accepted) is not a
    # memcheck finding, so the verdict comes from the error summary.
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
        --error-exitcode=1 --log-file="$log" "$program" "$@" >"$work/$name.out" 2>&1
    local status=$?
    local summary
    summary="$(grep -h 'ERROR SUMMARY' "$log" | tail -1)"
    if ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
        echo "valgrind: $name: $summary" >&2
        cat "$log" >&2
        failed=1
    elif [ "$status" -gt "$max_status" ]; then
        echo "valgrind: $name: the program ended with status $status" >&2
        cat "$work/$name.out" >&2
        failed=1
    else
        echo "valgrind: $name (status $status): $summary"
        grep -h 'in use at exit\|definitely lost\|indirectly lost\|possibly lost' "$log" |
            sed 's/^==[0-9]*== */    /'
    fi
}

run register 1 "$bin" register "$photo" -o "$work/face.jpg" --keep-rejected
run verify 1 "$bin" verify "$photo" "$photo"
module_host="$(dirname "$bin")/kestrova_module_tests"
if [ -x "$module_host" ]; then
    run module-host 0 "$module_host"
else
    echo "valgrind: module-host: no program at $module_host (tests not built), skipped"
fi
[ -s "$work/face.jpg" ] || { echo "valgrind: register wrote no facial JPEG" >&2; failed=1; }
exit "$failed"
