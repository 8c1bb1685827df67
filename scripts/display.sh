#!/usr/bin/env bash
# The X display for the window tests, the benches and the demo, set up in one place.
#
# Sourced (bash):
#   . scripts/display.sh
#   morrow_display_start [--private]   # keeps $DISPLAY when set, unless --private; otherwise
#                                      # starts Xvfb on a free number, waits until it answers and
#                                      # exports DISPLAY, sets MORROW_XVFB_PID. Returns 1 with a
#                                      # message on stderr when Xvfb is missing, exits at start
#                                      # or does not answer within 10 s.
#   morrow_display_stop                # stops the Xvfb started above, if any
#   morrow_wineserver_restart PREFIX   # a wineserver started before the display keeps a desktop
#                                      # on which no window can be shown: restart PREFIX's server
#
# Run:
#   scripts/display.sh [--private] [--wineprefix DIR] COMMAND [ARGS...]
#   runs COMMAND with a display (restarting DIR's wineserver when the display is new) and stops
#   the display afterwards; exits with COMMAND's status, or 1 when no display could be set up.

# The Xvfb this shell started, if any; never inherited, so a child script cannot stop its
# parent's display.
export -n MORROW_XVFB_PID 2>/dev/null || true
MORROW_XVFB_PID=

# Says why no display could be set up, with the end of Xvfb's output; for morrow_display_start.
morrow_display_fail_() {
  echo "display: $1" >&2
  if [ -s "${2:-}" ]; then
    echo "display: Xvfb said:" >&2
    tail -n 10 "$2" | sed 's/^/  /' >&2
  fi
  [ -z "${2:-}" ] || rm -f "$2"
}

morrow_display_start() {
  if [ -n "${DISPLAY:-}" ] && [ "${1:-}" != --private ]; then
    return 0
  fi
  local tool
  for tool in Xvfb xdpyinfo; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      morrow_display_fail_ "$tool is not on PATH; install xvfb and x11-utils (scripts/bootstrap.sh does)"
      return 1
    fi
  done
  local n=$((90 + RANDOM % 800)) attempt log pid
  log=$(mktemp "${TMPDIR:-/tmp}/morrow-xvfb.XXXXXX")
  # Another process may take the same free number between the check and Xvfb's start: that
  # Xvfb exits at once, so a few numbers are tried before giving up.
  for attempt in 1 2 3; do
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    : >"$log"
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      if xdpyinfo -display ":$n" >/dev/null 2>&1; then
        export DISPLAY=":$n"
        MORROW_XVFB_PID=$pid
        rm -f "$log"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      morrow_display_fail_ "Xvfb :$n did not answer within 10 s" "$log"
      return 1
    fi
    wait "$pid" 2>/dev/null || true
    n=$((n + 1))
  done
  morrow_display_fail_ "Xvfb exited at start (tried $attempt display numbers)" "$log"
  return 1
}

morrow_display_stop() {
  if [ -n "${MORROW_XVFB_PID:-}" ]; then
    kill "$MORROW_XVFB_PID" 2>/dev/null || true
    wait "$MORROW_XVFB_PID" 2>/dev/null || true
    MORROW_XVFB_PID=
  fi
}

morrow_wineserver_restart() {
  WINEPREFIX="$1" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$1" wineserver -w >/dev/null 2>&1 || true
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  private=
  wineprefix=
  while [ $# -gt 0 ]; do
    case "$1" in
      --private) private=--private; shift ;;
      --wineprefix) wineprefix=${2:?display.sh: --wineprefix needs a folder}; shift 2 ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  [ $# -gt 0 ] || { echo "usage: scripts/display.sh [--private] [--wineprefix DIR] COMMAND [ARGS...]" >&2; exit 2; }
  trap morrow_display_stop EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  morrow_display_start $private || exit 1
  if [ -n "$MORROW_XVFB_PID" ] && [ -n "$wineprefix" ]; then
    morrow_wineserver_restart "$wineprefix"
  fi
  set +e
  "$@"
  status=$?
  set -e
  exit $status
fi
