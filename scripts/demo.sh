#!/usr/bin/env bash
# The updater end to end on this machine: a local configuration service publishes a newer
# installer for a demo channel, morrow_update.exe runs in a demo client folder whose
# morrow_version.dll is older, shows its prompt, and is answered "yes" (after a screenshot) so
# the demo ends by itself. Then it prints what happened: the log, the files, the installer run.
#
# Needs MORROW_BUILD (a configured and built tree; ./run demo sets it) and the cross tools; uses
# $DISPLAY, or a private Xvfb when there is none. MORROW_DEMO_INTERACTIVE=1 leaves the answer to you.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MORROW_BUILD:?set MORROW_BUILD to the build folder}
service="$here/tools/morrow_config_service.py"
testsupport="$here/testing/morrow_testsupport.py"
installer="$build/updater/morrow_fake_installer.exe"
updater="$build/updater/morrow_update.exe"
cid=demo01
local_version=1.0.0.0
channel_version=1.0.1.0

for f in "$updater" "$installer"; do
  [ -f "$f" ] || { echo "demo: $f is missing; build first (./run build)" >&2; exit 1; }
done
# ./run demo has set up the display already; run alone, the demo starts its own when needed.
. "$here/scripts/display.sh"

# The service must listen where the build's endpoint points.
endpoint=$(sed -n 's/^MORROW_CONFIG_ENDPOINT:[A-Z]*=//p' "$build/CMakeCache.txt")
hostport=$(echo "$endpoint" | sed -E 's#^http://([^/]+)/.*#\1#')
host=${hostport%%:*}
port=80
[ "$hostport" != "$host" ] && port=${hostport##*:}
case "$host" in
  127.0.0.1|localhost) ;;
  *) echo "demo: this build asks $endpoint; configure with a loopback MORROW_CONFIG_ENDPOINT" >&2; exit 1 ;;
esac

demo=$(mktemp -d /tmp/morrow-demo.XXXXXX)
client="$demo/client"
root="$demo/channel"
mkdir -p "$client" "$root"
service_pid=
updater_pid=
cleanup() {
  [ -n "$updater_pid" ] && kill "$updater_pid" 2>/dev/null || true
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  morrow_display_stop
}
trap cleanup EXIT
morrow_display_start
[ -z "$MORROW_XVFB_PID" ] || morrow_wineserver_restart "${WINEPREFIX:-$build/wineprefix}"

echo "demo: folder $demo"
echo "demo: publishing the demo installer as version $channel_version for cid $cid"
python3 "$service" package --root "$root" --cid "$cid" --version "$channel_version" \
  --installer "$installer" --name demo_setup.exe

# The installed client's version resource library: product version and the cid (string 101).
python3 "$testsupport" version-library --out "$client/morrow_version.dll" --version "$local_version" --cid "$cid" \
  --product-name "morrow demo client"
cp "$updater" "$client/"
echo "demo: client folder $client (morrow_version.dll $local_version, cid $cid)"

python3 "$service" serve --root "$root" --port "$port" --port-file "$demo/port" \
  --request-log "$demo/requests.log" >"$demo/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 100); do [ -f "$demo/port" ] && break; kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
[ -f "$demo/port" ] || { cat "$demo/service.out"; echo "demo: the service did not start on port $port" >&2; exit 1; }
echo "demo: service listening on 127.0.0.1:$port"

echo "demo: running morrow_update.exe"
(cd "$client" && exec "$build/wine-run" ./morrow_update.exe) >"$demo/wine.out" 2>&1 &
updater_pid=$!

window=
for _ in $(seq 300); do
  kill -0 "$updater_pid" 2>/dev/null || break
  window=$(xdotool search --onlyvisible --name '^Update$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -n "$window" ]; then
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "demo: prompt shown at $X,$Y (${WIDTH}x$HEIGHT)"
  sleep 0.5  # let the layered window finish painting before the picture
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$demo/prompt.png" 2>/dev/null &&
    echo "demo: screenshot $demo/prompt.png"
  if [ "${MORROW_DEMO_INTERACTIVE:-0}" = 1 ]; then
    echo "demo: answer the prompt yourself"
  else
    echo "demo: answering yes"
    # The yes button's centre, where the skin's markup puts it.
    read -r yes_x yes_y < <(python3 "$testsupport" button yes_install_btn)
    # A --sync move to where the pointer already is would wait for motion that never comes.
    xdotool mousemove 0 0
    xdotool mousemove --sync $((X + yes_x)) $((Y + yes_y)) click 1
  fi
fi
set +e
wait "$updater_pid"
code=$?
set -e
updater_pid=
echo "demo: morrow_update.exe ended with exit code $code"

# The installer is a separate process: give it a moment to leave its trace.
for _ in $(seq 50); do [ -f "$client/update/installer_runs.txt" ] && break; sleep 0.1; done

echo "demo: requests the service saw:"
sed 's/^/  /' "$demo/requests.log" 2>/dev/null || echo "  (none)"
echo "demo: files in update\\:"
ls -l "$client/update" 2>/dev/null | sed 's/^/  /' || echo "  (no update folder)"
if [ -f "$client/update/installer_runs.txt" ]; then
  echo "demo: the installer ran, command line:"
  sed 's/^/  /' "$client/update/installer_runs.txt"
else
  echo "demo: the installer did not run"
fi
for f in "$client"/LOG/*; do
  [ -f "$f" ] || continue
  echo "demo: log $f"
  iconv -f UTF-16 -t UTF-8 "$f" | tr -d '\r' | sed 's/^/  /'
done
