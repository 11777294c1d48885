#!/usr/bin/env bash
# The demo (called by ./dev demo after it has built the program):
#   ./dev demo                       opens the window for the demo visit (needs a display)
#   ./dev demo --screenshot out.png  runs the window under Xvfb and saves a picture of it when it
#                                    is ready (a relative path is taken from the checkout's folder)
# A private MariaDB server keeps its data in .demo/mariadb (reused on the next run); the demo
# database "jabwell_demo" is made anew each run from tests/fixtures/schema.sql and demo.sql. The INI
# files go to .demo/xdg (Kalvex-WIN32.INI) and .demo/tmp (RovoDLL.ini), the form storage to
# .demo/config; the program is pointed at them with XDG_CONFIG_DIRS, TMPDIR and XDG_CONFIG_HOME, and
# at the server's port with JW_DB_PORT.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
DEMO=$ROOT/.demo
DEMO_DB=jabwell_demo
DEMO_VN=640629090000
cd "$ROOT"

log() { printf '[demo] %s\n' "$*" >&2; }
source "$ROOT/scripts/db.sh"

SHOT=""
while (($#)); do
  case "$1" in
    --screenshot) SHOT=${2:?--screenshot needs a file name}; shift 2 ;;
    --screenshot=*) SHOT=${1#*=}; shift ;;
    *) echo "usage: ./dev demo [--screenshot FILE.png]" >&2; exit 2 ;;
  esac
done
[ -z "$SHOT" ] || [[ "$SHOT" = /* ]] || SHOT="$ROOT/$SHOT"

PROGRAM="$BUILD_DIR/entry/jabwell"
[ -x "$PROGRAM" ] || { log "the program is not built: $PROGRAM"; exit 1; }

if [ -z "$SHOT" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
[demo] There is no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set).
[demo] Run it on a virtual display:      xvfb-run -a ./dev demo
[demo] or save a picture of the window:  ./dev demo --screenshot demo.png
MSG
  exit 2
fi

# A server left running by an interrupted demo holds the data folder: stop it first.
if [ -f "$DEMO/mariadb/mysqld.pid" ]; then
  old=$(cat "$DEMO/mariadb/mysqld.pid" 2>/dev/null || true)
  if [ -n "$old" ] && [ "$(ps -p "$old" -o comm= 2>/dev/null)" = "mariadbd" ]; then
    log "stopping the demo server left running ($old)"
    kill "$old" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$old" 2>/dev/null || break; sleep 0.1; done
  fi
fi

trap db_stop EXIT
db_start "$DEMO/mariadb"
sql() { mariadb --no-defaults -uroot --socket="$JW_DB_SOCKET" --default-character-set=utf8mb4 "$@"; }

host=$(hostname)
computer=${host%%.*}
computer=${computer^^}
log "creating the demo database $DEMO_DB (login nurse01 on computer $computer)"
sql -e "DROP DATABASE IF EXISTS $DEMO_DB; CREATE DATABASE $DEMO_DB CHARACTER SET utf8mb4"
sql "$DEMO_DB" < "$ROOT/tests/fixtures/schema.sql"
{ printf "SET @computer = '%s';\n" "${computer//\'/\'\'}"; cat "$ROOT/tests/fixtures/demo.sql"; } | sql "$DEMO_DB"

mkdir -p "$DEMO/xdg" "$DEMO/tmp" "$DEMO/config" "$DEMO/runtime"
chmod 700 "$DEMO/tmp" "$DEMO/runtime"
cat > "$DEMO/xdg/Kalvex-WIN32.INI" <<INI
[SECURITY]
DB_SERVER=127.0.0.1
USERNAME=$JW_DB_USER
DB_NAME=$DEMO_DB
INI
cat > "$DEMO/tmp/RovoDLL.ini" <<INI
[BEGIN]
PASSWORD=$JW_DB_PASSWORD
INI

export XDG_CONFIG_DIRS="$DEMO/xdg" TMPDIR="$DEMO/tmp" XDG_CONFIG_HOME="$DEMO/config" JW_DB_PORT
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$DEMO/runtime}
if [ -n "$SHOT" ]; then
  command -v xvfb-run >/dev/null || { log "xvfb-run is missing (apt-get install xvfb xauth)"; exit 1; }
  log "taking a screenshot of the window for visit $DEMO_VN under Xvfb"
  JW_SCREENSHOT="$SHOT" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$PROGRAM" "$DEMO_VN"
else
  log "opening the window for visit $DEMO_VN"
  "$PROGRAM" "$DEMO_VN"
fi
