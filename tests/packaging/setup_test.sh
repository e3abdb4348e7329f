#!/usr/bin/env bash
# setup_test.sh SOURCE_DIR: scripts/setup.sh installs as root without sudo (a fresh Debian has
# none), asks sudo as a normal user, and only when a package is missing. apt-get, dpkg-query,
# id and sudo are stand-ins that record what they were asked.
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tools" "$work/stubs"
for t in bash grep env basename dirname cat; do
  ln -s "$(command -v "$t")" "$work/tools/$t"
done
cat >"$work/stubs/id" <<'STUB'
#!/bin/bash
echo "$FAKE_UID"
STUB
cat >"$work/stubs/dpkg-query" <<'STUB'
#!/bin/bash
package=${!#}
[[ " $FAKE_MISSING " == *" $package "* ]] || echo "install ok installed"
STUB
cat >"$work/stubs/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $1 as $FAKE_UID${DEBIAN_FRONTEND:+ ($DEBIAN_FRONTEND)}" >>"$LOG"
STUB
cat >"$work/sudo" <<'STUB'
#!/bin/bash
echo "sudo $1" >>"$LOG"
FAKE_UID=0 exec "$@"
STUB
chmod +x "$work"/stubs/* "$work/sudo"

failed=0
# run NAME UID SUDO(yes|no) MISSING WANT_STATUS WANT_LOG
run() {
  local name=$1 uid=$2 sudo=$3 missing=$4 want_status=$5 want_log=$6
  local path=$work/stubs:$work/tools
  if [ "$sudo" = yes ]; then
    mkdir -p "$work/with-sudo"
    ln -sf "$work/sudo" "$work/with-sudo/sudo"
    path=$work/with-sudo:$path
  fi
  : >"$work/log"
  env -i PATH="$path" LOG="$work/log" FAKE_UID="$uid" FAKE_MISSING="$missing" \
    bash "$src/scripts/setup.sh" >"$work/out" 2>"$work/err"
  local status=$?
  local log
  log=$(cat "$work/log")
  if [ "$status" -ne "$want_status" ] || [ "$log" != "$want_log" ]; then
    echo "setup test: $name: have status $status and calls:" >&2
    echo "${log:-(none)}" >&2
    echo "want status $want_status and calls:" >&2
    echo "${want_log:-(none)}" >&2
    cat "$work/err" >&2
    failed=1
  fi
  if [ -s "$work/out" ]; then
    echo "setup test: $name: wrote to stdout: $(cat "$work/out")" >&2
    failed=1
  fi
}

run "root, a package missing" 0 no cmake 0 \
  "apt-get update as 0
apt-get install as 0 (noninteractive)"
run "root with sudo present, a package missing" 0 yes cmake 0 \
  "apt-get update as 0
apt-get install as 0 (noninteractive)"
run "user with sudo, a package missing" 1000 yes cmake 0 \
  "sudo apt-get
apt-get update as 0
sudo env
apt-get install as 0 (noninteractive)"
run "user with sudo, nothing missing" 1000 yes "" 0 ""
run "user without sudo, nothing missing" 1000 no "" 0 ""
run "user without sudo, a package missing" 1000 no cmake 1 ""
grep -q "needs root" "$work/err" || { echo "setup test: no 'needs root' message" >&2; failed=1; }
exit $failed
