#!/usr/bin/env bash
# A three-node MariaDB Galera cluster on loopback for manual work (./dev cluster) and the cluster
# tests (./dev test-cluster). Sourced by ./dev; needs log() and free_port (scripts/db.sh).
#
# Each node lives in its own folder $dir/node<i>: its configuration (node.cnf, the one file the
# server reads), its data, socket, error log and pid file, and a script `start` that starts it
# again and waits until it is Synced (`start --wsrep-new-cluster` bootstraps). Every node has its
# own ports: SQL, group communication, incremental state transfer, full state transfer (rsync).
# Node 1 bootstraps the cluster; nodes 2 and 3 join it and receive its data by rsync.
#
# cluster_start DIR exports JW_CLUSTER_DIR, JW_CLUSTER_PORTS (the three SQL ports, comma-separated)
# and JW_DB_HOST/PORT/USER/PASSWORD/SOCKET for node 1. cluster_stop stops the nodes by the PIDs in
# their pid files.

GALERA_PROVIDER=${GALERA_PROVIDER:-/usr/lib/galera/libgalera_smm.so}
CLUSTER_DIR=""

# Writes node $2's folder under $1: configuration and start script. Ports come from the arrays
# SQL_PORTS, GCOMM_PORTS, IST_PORTS, SST_PORTS.
cluster_write_node() {
  local dir=$1 i=$2 n=$1/node$2
  local gcomm="" j
  for j in 0 1 2; do gcomm+="${gcomm:+,}127.0.0.1:${GCOMM_PORTS[$j]}"; done
  mkdir -p "$n"
  cat > "$n/node.cnf" <<CNF
[mysqld]
datadir=$n/data
socket=$n/mysqld.sock
pid-file=$n/mysqld.pid
port=${SQL_PORTS[$((i - 1))]}
bind-address=127.0.0.1
user=$CLUSTER_USER
skip-name-resolve
log-error=$n/error.log
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
innodb-buffer-pool-size=128M
innodb-flush-log-at-trx-commit=2
innodb-doublewrite=0
max-connections=300
# Binary logging, as hospitals keep it for backups and replicas. With it on, creating a stored
# function needs this switch on every node, or the node refuses it (1418) while the others apply it.
log-bin=$n/data/binlog
log-bin-trust-function-creators=1
# What Galera needs.
binlog-format=ROW
default-storage-engine=InnoDB
innodb-autoinc-lock-mode=2
wsrep-on=ON
wsrep-provider=$GALERA_PROVIDER
wsrep-cluster-name=jabwell
wsrep-cluster-address=gcomm://$gcomm
wsrep-node-name=node$i
wsrep-node-address=127.0.0.1:${GCOMM_PORTS[$((i - 1))]}
wsrep-provider-options="base_port=${GCOMM_PORTS[$((i - 1))]};gmcast.listen_addr=tcp://127.0.0.1:${GCOMM_PORTS[$((i - 1))]};ist.recv_addr=127.0.0.1:${IST_PORTS[$((i - 1))]};gcache.size=64M"
wsrep-sst-method=rsync
wsrep-sst-receive-address=127.0.0.1:${SST_PORTS[$((i - 1))]}

[client]
socket=$n/mysqld.sock
CNF
  # Started detached, so that a test can kill and restart a node by itself. Waits until the node
  # answers and is Synced (a joiner first receives the cluster's data), at most two minutes.
  cat > "$n/start" <<SH
#!/usr/bin/env bash
# Starts node $i of the cluster in $dir; extra arguments go to mariadbd (--wsrep-new-cluster).
n=$n
rm -f "\$n/mysqld.pid"
setsid mariadbd --defaults-file="\$n/node.cnf" "\$@" </dev/null >>"\$n/console.log" 2>&1 &
pid=\$!
echo "\$pid" > "\$n/node.pid"
for _ in \$(seq 1 600); do
  state=\$(mariadb --defaults-file="\$n/node.cnf" -uroot -N -e "show status like 'wsrep_local_state_comment'" 2>/dev/null | cut -f2)
  [ "\$state" = Synced ] && exit 0
  kill -0 "\$pid" 2>/dev/null || { echo "node $i ended while starting; its log: \$n/error.log" >&2; tail -n 30 "\$n/error.log" >&2; exit 1; }
  sleep 0.2
done
echo "node $i did not reach Synced; its log: \$n/error.log" >&2
exit 1
SH
  chmod +x "$n/start"
}

cluster_start() {
  local dir=$1 i
  CLUSTER_DIR=$dir
  [ -x "$GALERA_PROVIDER" ] || [ -f "$GALERA_PROVIDER" ] || { log "no Galera provider at $GALERA_PROVIDER (package galera-4)"; return 1; }
  mkdir -p "$dir"
  # Run as root, the nodes run as "nobody": the joiner's rsync daemon gives up root for nobody by
  # itself, and nobody must be able to write the node's data folder.
  CLUSTER_USER=$(id -un)
  [ "$(id -u)" != 0 ] || CLUSTER_USER=nobody
  SQL_PORTS=() GCOMM_PORTS=() IST_PORTS=() SST_PORTS=()
  for i in 0 1 2; do
    SQL_PORTS+=("$(free_port)"); GCOMM_PORTS+=("$(free_port)"); IST_PORTS+=("$(free_port)"); SST_PORTS+=("$(free_port)")
  done
  for i in 1 2 3; do
    cluster_write_node "$dir" "$i"
    if [ ! -d "$dir/node$i/data/mysql" ]; then
      rm -rf "$dir/node$i/data"
      mariadb-install-db --no-defaults --datadir="$dir/node$i/data" --user="$CLUSTER_USER" \
        --auth-root-authentication-method=socket --skip-test-db >"$dir/node$i/install.log" 2>&1 \
        || { cat "$dir/node$i/install.log" >&2; return 1; }
    fi
    [ "$CLUSTER_USER" = "$(id -un)" ] || chown -R "$CLUSTER_USER" "$dir/node$i"
  done
  "$dir/node1/start" --wsrep-new-cluster || return 1
  # Users are replicated to the joiners with the data.
  mariadb --defaults-file="$dir/node1/node.cnf" -uroot <<'SQL'
CREATE USER IF NOT EXISTS 'jabwell'@'127.0.0.1' IDENTIFIED BY 'jabwell-test';
CREATE USER IF NOT EXISTS 'jabwell'@'localhost' IDENTIFIED BY 'jabwell-test';
GRANT ALL PRIVILEGES ON *.* TO 'jabwell'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'jabwell'@'localhost' WITH GRANT OPTION;
SQL
  "$dir/node2/start" || return 1
  "$dir/node3/start" || return 1
  local size
  size=$(mariadb --defaults-file="$dir/node1/node.cnf" -uroot -N -e "show status like 'wsrep_cluster_size'" | cut -f2)
  [ "$size" = 3 ] || { log "the cluster has $size nodes, not 3"; return 1; }
  export JW_CLUSTER_DIR=$dir
  export JW_CLUSTER_PORTS="${SQL_PORTS[0]},${SQL_PORTS[1]},${SQL_PORTS[2]}"
  export JW_DB_HOST=127.0.0.1 JW_DB_PORT=${SQL_PORTS[0]} JW_DB_USER=jabwell JW_DB_PASSWORD=jabwell-test
  export JW_DB_SOCKET="$dir/node1/mysqld.sock"
  for i in 1 2 3; do log "node $i on 127.0.0.1:${SQL_PORTS[$((i - 1))]} (folder $dir/node$i)"; done
}

# Stops every node by the PID its start script wrote: TERM, then KILL after 30 s.
cluster_stop() {
  [ -n "$CLUSTER_DIR" ] || return 0
  local i pid pids=()
  for i in 3 2 1; do
    pid=$(cat "$CLUSTER_DIR/node$i/node.pid" 2>/dev/null || true)
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && { kill "$pid" 2>/dev/null || true; pids+=("$pid"); }
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  CLUSTER_DIR=""
}
