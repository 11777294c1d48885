#!/usr/bin/env bash
# The demo (called by ./dev demo after it has built the program):
#   ./dev demo                       opens the window for the demo visit (needs a display)
#   ./dev demo --screenshot out.png  runs the window under Xvfb and saves a picture of it when it
#                                    is ready (a relative path is taken from the checkout's folder)
#   ./dev demo-rows                  prints again what the last demo saved (scripts/demo.sh --rows)
#   ./dev demo-rows --sql            a MariaDB client on the demo database
# When the window has closed, the demo prints the rows the save wrote for the demo visit.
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
ROWS_ONLY=0
while (($#)); do
  case "$1" in
    --screenshot) SHOT=${2:?--screenshot needs a file name}; shift 2 ;;
    --screenshot=*) SHOT=${1#*=}; shift ;;
    --rows) ROWS_ONLY=1; shift ;;
    --sql) ROWS_ONLY=2; shift ;;
    *) echo "usage: ./dev demo [--screenshot FILE.png] | ./dev demo-rows [--sql]" >&2; exit 2 ;;
  esac
done
[ -z "$SHOT" ] || [[ "$SHOT" = /* ]] || SHOT="$ROOT/$SHOT"

PROGRAM="$BUILD_DIR/entry/jabwell"
[ "$ROWS_ONLY" != 0 ] || [ -x "$PROGRAM" ] || { log "the program is not built: $PROGRAM"; exit 1; }

if [ "$ROWS_ONLY" = 0 ] && [ -z "$SHOT" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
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

# What a save writes for the demo visit: the vaccination, its screening answers, the label given,
# the appointment and the treatment plan with its schedule.
print_rows() {
  local vn=$DEMO_VN
  printf '\n[demo] Rows of the demo visit %s in the database %s:\n' "$vn" "$DEMO_DB"
  local q
  q="select ovst_vaccine_id, vn, person_vaccine_id,
            (select vaccine_name from person_vaccine v where v.person_vaccine_id=ovst_vaccine.person_vaccine_id) as vaccine,
            staff, doctor_code, vaccine_plan_no, vaccine_lot_no, serial_no,
            expire_date, ovst_treatment_plan_id as plan_id, ovst_treatment_plan_schedule_id as schedule_id,
            immunization_datetime from ovst_vaccine where vn='$vn';
     select count(*) as screening_answers from ovst_vaccine_screen where vn='$vn';
     select vaccine_inventory_label_id, vaccine_inventory_lot_id, label_code, recipient_vn, recipient_datetime
            from vaccine_inventory_label where recipient_vn='$vn';
     select oapp_id, vn, hn, vstdate, nextdate, nexttime, nexttime_end, clinic, doctor, note from oapp where vn='$vn';
     select ovst_treatment_plan_id, treatment_plan_type_id, vn, hn, plan_start_date, plan_end_date, plan_finish,
            ovst_treatment_plan_name from ovst_treatment_plan where vn='$vn';
     select s.ovst_treatment_plan_schedule_id, s.ovst_treatment_plan_id, s.treatment_number, s.schedule_date,
            s.visit_date, s.schedule_status, s.schedule_description, s.oapp_id
            from ovst_treatment_plan_schedule s join ovst_treatment_plan p using (ovst_treatment_plan_id)
            where p.vn='$vn' order by s.treatment_number, s.ovst_treatment_plan_schedule_id;"
  local tables=(ovst_vaccine ovst_vaccine_screen vaccine_inventory_label oapp ovst_treatment_plan ovst_treatment_plan_schedule)
  local i=0 stmt
  while IFS= read -r -d ';' stmt; do
    [[ "$stmt" =~ [^[:space:]] ]] || continue
    printf '\n%s:\n' "${tables[$i]}"
    local out; out=$(sql -t "$DEMO_DB" -e "$stmt;")
    if [ -n "$out" ]; then printf '%s\n' "$out"; else printf '  (no row)\n'; fi
    i=$((i + 1))
  done <<<"$q"
  printf '\n[demo] To see them again: ./dev demo-rows (a new ./dev demo starts from the demo data again).\n'
}

if [ "$ROWS_ONLY" != 0 ]; then
  if ! sql -e "use $DEMO_DB" 2>/dev/null; then
    log "there is no demo database yet: run ./dev demo first"
    exit 1
  fi
  if [ "$ROWS_ONLY" = 2 ]; then
    log "the demo database $DEMO_DB (the server stops when the client ends)"
    sql "$DEMO_DB"
  else
    print_rows
  fi
  exit 0
fi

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

# The appointment card after a save: the print box starts ticked on the demo's first run (the
# window keeps whatever it is set to afterwards).
if [ ! -f "$DEMO/config/jabwell/JabwellForm.ini" ]; then
  mkdir -p "$DEMO/config/jabwell"
  printf '[start_f]\nprint_form_appointment.Checked=TRUE\n' > "$DEMO/config/jabwell/JabwellForm.ini"
fi

export XDG_CONFIG_DIRS="$DEMO/xdg" TMPDIR="$DEMO/tmp" XDG_CONFIG_HOME="$DEMO/config" JW_DB_PORT
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$DEMO/runtime}
if [ -n "$SHOT" ]; then
  command -v xvfb-run >/dev/null || { log "xvfb-run is missing (apt-get install xvfb xauth)"; exit 1; }
  log "taking a screenshot of the window for visit $DEMO_VN under Xvfb"
  JW_SCREENSHOT="$SHOT" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$PROGRAM" "$DEMO_VN"
else
  log "opening the window for visit $DEMO_VN"
  status=0
  "$PROGRAM" "$DEMO_VN" || status=$?
  print_rows
  exit "$status"
fi
