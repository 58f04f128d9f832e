#!/usr/bin/env bash
# Starts the program from the build folder given as first argument.
#
# When no server is configured (no PALVENOR_API_HOST in the environment and no core_host in the
# per-user server.ini), the local development server is started first on 127.0.0.1 with a fresh
# certificate and a random API key, the program is pointed at it, and the server is stopped when
# the program exits. Demo users: see "Development server" in README.md.
#
# Beside it the development printer (tools/netprinter) listens on 127.0.0.1, port 9100 or
# PALVENOR_NETPRINTER_PORT, and saves every ticket it receives as a picture under
# <build folder>/tickets; it is stopped with the program too.
set -euo pipefail
build_dir="${1:-build/default}"
# The program that also pins the development feed key; the installed program never does.
program="$build_dir/src/palvenor-dev"
devserver="$build_dir/tools/devserver/palvenor-devserver"
netprinter="$build_dir/tools/netprinter/palvenor-netprinter"
feedsign="$build_dir/tools/feedsign/palvenor-feedsign"
dev_feed_key="$build_dir/dev-feed/dev-feed-key.pem"
tickets_dir="$build_dir/tickets"

state_dir=""
server_pid=""
printer_pid=""
feed_dir=""
feed_pid=""

stop_child() {
    local pid="$1"
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
}

stop_all() {
    stop_child "$feed_pid"
    [[ -n "$feed_dir" ]] && rm -rf "$feed_dir"
    stop_child "$printer_pid"
    stop_child "$server_pid"
    [[ -n "$state_dir" ]] && rm -rf "$state_dir"
    return 0
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# A printer that cannot listen (the port is taken) only costs the pictures; the program still starts.
start_printer() {
    [[ -x "$netprinter" ]] || return 0
    local port="${PALVENOR_NETPRINTER_PORT:-9100}"
    mkdir -p "$tickets_dir"
    "$netprinter" --port "$port" --dir "$tickets_dir" &
    printer_pid=$!
    sleep 0.3
    if ! kill -0 "$printer_pid" 2>/dev/null; then
        wait "$printer_pid" 2>/dev/null || true
        printer_pid=""
        echo "The development printer did not start (port $port in use?); printing goes nowhere." >&2
        return 0
    fi
    echo "Development printer on 127.0.0.1:$port: choose a network printer with that address and port;"
    echo "each ticket is saved as a picture in $tickets_dir"
}

# palvenor-dev pins the key "dev" (build/<preset>/dev-feed/dev-feed-key.pem); its release
# feed, signed with that key, is served on 127.0.0.1 so "Dev Tools" -> "Actualizaciones" can check
# it. A program started from the build folder never updates itself ("Actualizaciones solo en el
# programa instalado"), so by default the feed offers this very version. With PALVENOR_DEV_UPDATE=1
# this build is installed under a temporary prefix (cmake --install, with palvenor-dev as the
# program) and started from there, and
# the feed offers a newer version: a launcher that starts this build again without the feed. The
# start-up check then downloads, proves, installs and restarts into it.
start_feed() {
    [[ -x "$feedsign" && -f "$dev_feed_key" && -z "${PALVENOR_UPDATE_FEED_URL:-}" ]] || return 0
    feed_dir=$(mktemp -d "${TMPDIR:-/tmp}/palvenor-feed.XXXXXX")
    mkdir -p "$feed_dir/www" "$feed_dir/app"
    local version offered
    version=$(sed -n 's/^project(Palvenor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    offered="$version"
    if [[ "${PALVENOR_DEV_UPDATE:-0}" == 1 ]]; then
        offered="$version.1"
        cmake --install "$build_dir" --prefix "$feed_dir/prefix" >/dev/null
        # Asked for at this install: the installed program must prove the development feed.
        cmake --install "$build_dir" --prefix "$feed_dir/prefix" --component development-feed-key >/dev/null
        program="$feed_dir/prefix/bin/palvenor"
        echo "Installed under $feed_dir/prefix; starting $program"
    fi
    local again
    again=$(printf '%q' "$(cd "$build_dir/src" && pwd)/palvenor-dev")
    cat >"$feed_dir/app/palvenor" <<LAUNCHER
#!/bin/bash
# Development update: this build again, without the feed, so it does not update once more.
unset PALVENOR_UPDATE_FEED_URL
exec $again "\$@"
LAUNCHER
    chmod 755 "$feed_dir/app/palvenor"
    tar -C "$feed_dir/app" -cf "$feed_dir/www/palvenor-$offered.tar" palvenor
    "$feedsign" feed "$feed_dir/www/releases.linux.json" "$offered" "$feed_dir/www/palvenor-$offered.tar"
    "$feedsign" sign "$dev_feed_key" dev "$feed_dir/www/releases.linux.json"
    "$feedsign" serve "$feed_dir/www" "$feed_dir/port" >/dev/null &
    feed_pid=$!
    for _ in $(seq 1 50); do
        [[ -s "$feed_dir/port" ]] && break
        sleep 0.1
    done
    if [[ ! -s "$feed_dir/port" ]]; then
        echo "The development release feed did not start; updates stay off." >&2
        return 0
    fi
    export PALVENOR_UPDATE_FEED_URL="http://127.0.0.1:$(cat "$feed_dir/port")/"
    echo "Development release feed on $PALVENOR_UPDATE_FEED_URL (offers $offered, signed with the key \"dev\")"
}

start_printer
start_feed

if [[ ! -x "$devserver" ]] || host=$("$devserver" --configured-host); then
    [[ -n "${host:-}" ]] && echo "Using the configured server: $host"
    status=0
    "$program" || status=$?
    exit "$status"
fi

state_dir=$(mktemp -d "${TMPDIR:-/tmp}/palvenor-devserver.XXXXXX")
api_key=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')

PALVENOR_DEVSERVER_API_KEY="$api_key" "$devserver" --dir "$state_dir" --port 0 &
server_pid=$!

# The server writes its port file once it listens.
for _ in $(seq 1 100); do
    [[ -s "$state_dir/port" ]] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        echo "The development server did not start." >&2
        exit 1
    fi
    sleep 0.1
done
if [[ ! -s "$state_dir/port" ]]; then
    echo "The development server did not start listening in time." >&2
    exit 1
fi
port=$(cat "$state_dir/port")
media_port=$(cat "$state_dir/media_port" 2>/dev/null || true)
echo "Development server on 127.0.0.1:$port (demo users: see README.md)"
[[ -n "$media_port" ]] && echo "Media and certificate-processing service on https://127.0.0.1:$media_port"

status=0
PALVENOR_API_HOST=127.0.0.1 \
PALVENOR_SYNC_HOST=127.0.0.1 \
PALVENOR_API_PORT="$port" \
PALVENOR_API_KEY="$api_key" \
PALVENOR_API_CA_FILE="$state_dir/ca.pem" \
PALVENOR_MEDIA_BASE_URL="${media_port:+https://127.0.0.1:$media_port}" \
PALVENOR_CERT_PROCESSOR_BASE_URL="${media_port:+https://127.0.0.1:$media_port}" \
    "$program" || status=$?
exit "$status"
