#!/usr/bin/env bash
# A private MariaDB server on loopback for tests, benchmarks and the demo. Sourced by ./dev and
# scripts/demo.sh; needs log() from the caller.

free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

# Starts a private MariaDB server in $1 (data folder kept there) and exports JW_DB_* for clients.
DB_PID=""
db_start() {
  local dir=$1
  mkdir -p "$dir"
  local port; port=$(free_port)
  if [ ! -d "$dir/data/mysql" ]; then
    rm -rf "$dir/data"
    mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 \
      || { cat "$dir/install.log" >&2; return 1; }
  fi
  mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
    --port="$port" --bind-address=127.0.0.1 --user="$(id -un)" --skip-name-resolve \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 --max-connections=500 \
    --innodb-flush-method=nosync --innodb-doublewrite=0 \
    --log-error="$dir/error.log" >/dev/null 2>&1 &
  DB_PID=$!
  for _ in $(seq 1 100); do
    mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" -e 'select 1' >/dev/null 2>&1 && break
    kill -0 "$DB_PID" 2>/dev/null || { cat "$dir/error.log" >&2; return 1; }
    sleep 0.2
  done
  mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" <<'SQL'
CREATE USER IF NOT EXISTS 'jabwell'@'127.0.0.1' IDENTIFIED BY 'jabwell-test';
CREATE USER IF NOT EXISTS 'jabwell'@'localhost' IDENTIFIED BY 'jabwell-test';
GRANT ALL PRIVILEGES ON *.* TO 'jabwell'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'jabwell'@'localhost' WITH GRANT OPTION;
SET GLOBAL log_bin_trust_function_creators = 1;
SQL
  export JW_DB_HOST=127.0.0.1 JW_DB_PORT=$port JW_DB_USER=jabwell JW_DB_PASSWORD=jabwell-test
  export JW_DB_SOCKET="$dir/mysqld.sock"
  log "MariaDB on 127.0.0.1:$port (data in $dir/data)"
}

db_stop() {
  if [ -n "$DB_PID" ] && kill -0 "$DB_PID" 2>/dev/null; then
    kill "$DB_PID" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$DB_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$DB_PID" 2>/dev/null || true
  fi
  DB_PID=""
}
