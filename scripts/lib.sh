# What the scripts share, sourced by each of them (expects $root): the build,
# private PostgreSQL clusters, secrets and the BaseLinker stand-in. A cluster
# listens on 127.0.0.1 only, on a port no other server uses, with its socket in
# its own folder; it never touches a running server.

# Installs what is missing, configures and builds the one build folder.
build_project() {
    "$root/scripts/install-deps"
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build" "$@"
}

# A random password with a recognisable prefix.
new_secret() { echo "$1-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"; }

# write_passfile FILE PORT PASSWORD: libpq's password file for the tresk role.
write_passfile() {
    echo "127.0.0.1:$2:*:tresk:$3" >"$1"
    chmod 600 "$1"
}

# start_standin PORT LOG ARGS...: the stand-in in the background on a port;
# returns once it answers. Its pid is in $standin_pid.
start_standin() {
    local port=$1 log=$2
    shift 2
    "$root/build/tools/BaseLinkerStandIn" "$@" --port "$port" >"$log" 2>&1 &
    standin_pid=$!
    for _ in $(seq 1 600); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        kill -0 "$standin_pid" 2>/dev/null || { cat "$log" >&2; return 1; }
        sleep 0.2
    done
    echo "the stand-in did not answer on port $port" >&2
    return 1
}

# The company database's schema files, in the order they load; and psql's
# arguments that load them.
company_schema=(company_login.sql company_erp.sql invoice_search.sql)
company_schema_args() { local f; for f in "${company_schema[@]}"; do printf -- '-f\n%s\n' "$root/db/$f"; done; }

# company_seed_sql USER PASSWORD COMPANY JAS_IP: psql's input for a company
# database's operator who may use Nolvex (the password kept as its SHA-256,
# as the registry's HashSHA2 says) and the company's own row.
company_seed_sql() {
    cat <<SQL
insert into emitent (emitent, operator_parola, eu_punct_lucru) values ('$1', encode(sha256(convert_to('$2', 'UTF8')), 'hex'), 'SEDIU');
insert into aplicatie_mob (aplicatie_mob, activ) values ('Nolvex', true);
insert into aplicatie_mob_emitent (aplicatie_mob, emitent, rol) values ('Nolvex', '$1', 'operator');
insert into eu (denumire, cod_cci, jas_ip) values ('$3', 'RO 12345678', '$4');
SQL
}

pg_bin() { ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1; }

# Runs a command as the cluster's owner: postgres when we are root.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
    local p=${1:-25432}
    while (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; do p=$((p + 1)); done
    echo "$p"
}

# cluster_start DIR PORT SSL(on|off) PASSWORD
cluster_start() {
    local dir=$1 port=$2 ssl=$3 password=$4 bin
    bin=$(pg_bin)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    chmod 700 "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
        --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1
    if [ "$ssl" = on ]; then
        openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=127.0.0.1" \
            -keyout "$dir/data/server.key" -out "$dir/data/server.crt" >/dev/null 2>&1
        chmod 600 "$dir/data/server.key"
        [ "$(id -u)" -eq 0 ] && chown postgres: "$dir/data/server.key" "$dir/data/server.crt"
    fi
    cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
ssl = $ssl
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 100
# The zone the tests and the demo run in, so that the server's current_date
# is the clients' today at any hour.
timezone = 'Europe/Bucharest'
CONF
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null
    as_owner "$bin/psql" -h "$dir" -p "$port" -U postgres -d postgres -qAt -v ON_ERROR_STOP=1 \
        -c "create role tresk login createdb password '$password'" >/dev/null
}

cluster_stop() {
    local dir=$1
    [ -d "$dir/data" ] && as_owner "$(pg_bin)/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
}

# cluster_psql DIR PORT DB args...: psql as the superuser over the socket.
cluster_psql() {
    local dir=$1 port=$2 db=$3
    shift 3
    as_owner "$(pg_bin)/psql" -h "$dir" -p "$port" -U postgres -d "$db" -qAt -v ON_ERROR_STOP=1 "$@"
}

# test_clusters_up: a private SSL cluster and a second one without SSL for
# the tests, with template databases, in a scratch folder ($work); both are
# stopped and the folder removed when the calling script exits. Exports the
# NOLVEX_TEST_* variables the tests read.
test_clusters_up() {
    work=$(mktemp -d /tmp/nolvex-test.XXXXXX)
    chmod 755 "$work"
    trap 'cluster_stop "$work/ssl"; cluster_stop "$work/plain"; rm -rf "$work"' EXIT
    trap "exit 143" INT TERM

    local password port plain_port
    password=$(new_secret test)
    port=$(free_port 26432)
    cluster_start "$work/ssl" "$port" on "$password"
    plain_port=$(free_port $((port + 1)))
    cluster_start "$work/plain" "$plain_port" off "$password"

    # Template databases, copied afresh by each test.
    cluster_psql "$work/ssl" "$port" postgres -c "create database nolvex_tpl_registry owner tresk"
    cluster_psql "$work/ssl" "$port" postgres -c "create database nolvex_tpl_company owner tresk"
    PGPASSWORD=$password "$(pg_bin)/psql" -h 127.0.0.1 -p "$port" -U tresk -d nolvex_tpl_registry -qAt -v ON_ERROR_STOP=1 -f "$root/db/registry.sql"
    mapfile -t schema < <(company_schema_args)
    PGPASSWORD=$password "$(pg_bin)/psql" -h 127.0.0.1 -p "$port" -U tresk -d nolvex_tpl_company -qAt -v ON_ERROR_STOP=1 "${schema[@]}"
    PGPASSWORD=$password "$(pg_bin)/psql" -h 127.0.0.1 -p "$plain_port" -U tresk -d postgres -qAt -v ON_ERROR_STOP=1 -c "create database tresk_mob"
    PGPASSWORD=$password "$(pg_bin)/psql" -h 127.0.0.1 -p "$plain_port" -U tresk -d tresk_mob -qAt -v ON_ERROR_STOP=1 -f "$root/db/registry.sql"

    # Lets a test stop and start the SSL cluster. The server it starts keeps
    # none of the test's output open (a test's runner waits for its end).
    cat >"$work/pgctl" <<CTL
#!/usr/bin/env bash
. "$root/scripts/lib.sh"
as_owner "\$(pg_bin)/pg_ctl" -D "$work/ssl/data" -l "$work/ssl/server.log" -w -t 60 "\$@" </dev/null >"$work/ssl/pgctl.out" 2>&1 ||
    { cat "$work/ssl/pgctl.out" >&2; exit 1; }
CTL
    chmod 755 "$work/pgctl"

    # A self-signed certificate for the stand-in's loopback address.
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/standin.key" \
        -out "$work/standin.crt" -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1
    export NOLVEX_TEST_STANDIN_CERT="$work/standin.crt" NOLVEX_TEST_STANDIN_KEY="$work/standin.key"
    export NOLVEX_TEST_PGHOST=127.0.0.1 NOLVEX_TEST_PGPORT=$port NOLVEX_TEST_PGPORT_NOSSL=$plain_port
    export NOLVEX_TEST_PGPASSWORD=$password NOLVEX_TEST_PGCTL="$work/pgctl" NOLVEX_TEST_PGCERT="$work/ssl/data/server.crt"
}
