# Sourced by scripts/demo and scripts/screenshots: starts a private PostgreSQL
# cluster with the registry and a demo company, and the BaseLinker stand-in
# serving demo data, and writes build/Nolvex.ini pointing at them. The caller's
# EXIT trap (cleanup) stops them again. Expects $root and scripts/lib.sh.
work=$(mktemp -d /tmp/nolvex-demo.XXXXXX)
chmod 755 "$work"
standin_pid=
cleanup() {
    [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
    cluster_stop "$work/pg"
    rm -rf "$work"
    rm -f "$root/build/Nolvex.ini"
}
trap cleanup EXIT
trap "exit 143" INT TERM

password=$(new_secret demo)
port=$(free_port 25432)
cluster_start "$work/pg" "$port" on "$password"

# The stand-in with 600 invoices over 120 days, one busy day among them.
standin_port=$(free_port 28080)
token=demo-token
standin_args=(--seed 7 --invoices 600 --days 120 --busy-day 20 --busy-count 140 --token "$token")
"$root/build/tools/BaseLinkerStandIn" "${standin_args[@]}" --export "$work/standin.json"
chmod 644 "$work/standin.json"
# NOLVEX_DEMO_STANDIN_FAULTS: more of its options (the screenshots' --fail).
# shellcheck disable=SC2086
start_standin "$standin_port" "$work/standin.log" "${standin_args[@]}" ${NOLVEX_DEMO_STANDIN_FAULTS:-}

cluster_psql "$work/pg" "$port" postgres -c "create database tresk_mob owner tresk"
cluster_psql "$work/pg" "$port" postgres -c "create database demo_firma owner tresk"
run_sql() { PGPASSWORD=$password "$(pg_bin)/psql" -h 127.0.0.1 -p "$port" -U tresk -qAt -v ON_ERROR_STOP=1 "$@" >/dev/null; }
run_sql -d tresk_mob -f "$root/db/registry.sql"
mapfile -t schema < <(company_schema_args)
run_sql -d demo_firma "${schema[@]}"
run_sql -d tresk_mob -c "insert into m_firma (nume_firma, ip, port, db_name, pw_hash_type) values ('Demo', '127.0.0.1', $port, 'demo_firma', 'HashSHA2')"
company_seed_sql operator demo123 'Demo Shop SRL' rapoarte.demo.ro:8080 | run_sql -d demo_firma
run_sql -d demo_firma -v data_file="$work/standin.json" -v base_url="http://127.0.0.1:$standin_port/connector.php" \
    -v token="$token" -f "$root/db/demo.sql"
# The shop is told what became of each order: the stand-in's statuses
# "Inregistrata in TRESK" and "Refuzata de TRESK", and its field "Nr. TRESK".
run_sql -d demo_firma -f "$root/db/write_back.sql"
run_sql -d demo_firma -c "insert into nolvex_write_back_settings (status_importata, status_refuzata, camp_numar) values (7713, 7714, 24492)"

# Installation settings of the demo build; the password lives in a libpq password file.
write_passfile "$work/pgpass" "$port" "$password"
cat >"$root/build/Nolvex.ini" <<INI
[Company]
Host=127.0.0.1
Port=$port
[Registry]
Host=127.0.0.1
Port=$port
[Database]
PassFile=$work/pgpass
INI

