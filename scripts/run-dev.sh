#!/usr/bin/env bash
# Starts the program from the build folder given as first argument.
#
# When no server is configured (no PALVENOR_API_HOST in the environment and no core_host in the
# per-user server.ini), the local development server is started first on 127.0.0.1 with a fresh
# certificate and a random API key, the program is pointed at it, and the server is stopped when
# the program exits. Demo users: see "Development server" in README.md.
set -euo pipefail
build_dir="${1:-build/default}"
program="$build_dir/src/palvenor"
devserver="$build_dir/tools/devserver/palvenor-devserver"

if [[ ! -x "$devserver" ]] || host=$("$devserver" --configured-host); then
    [[ -n "${host:-}" ]] && echo "Using the configured server: $host"
    exec "$program"
fi

state_dir=$(mktemp -d "${TMPDIR:-/tmp}/palvenor-devserver.XXXXXX")
api_key=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
server_pid=""

stop_server() {
    if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$state_dir"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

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
[[ -n "$media_port" ]] && echo "Media service on https://127.0.0.1:$media_port"

status=0
PALVENOR_API_HOST=127.0.0.1 \
PALVENOR_SYNC_HOST=127.0.0.1 \
PALVENOR_API_PORT="$port" \
PALVENOR_API_KEY="$api_key" \
PALVENOR_API_CA_FILE="$state_dir/ca.pem" \
PALVENOR_MEDIA_BASE_URL="${media_port:+https://127.0.0.1:$media_port}" \
    "$program" || status=$?
exit "$status"
