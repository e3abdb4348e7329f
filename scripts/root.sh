# Sourced by the scripts that may have to install: as_root COMMAND... runs COMMAND as root,
# directly when we are root (a fresh Debian machine has no sudo), else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "$(basename "$0"): '$*' needs root: run this script as root, or install sudo" >&2
    return 1
  fi
}
