#!/usr/bin/env bash
# Starts the program from the build folder given as first argument.
set -euo pipefail
build_dir="${1:-build/default}"
exec "$build_dir/src/palvenor"
