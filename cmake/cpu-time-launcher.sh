#!/usr/bin/env bash
# Compiler and linker launcher that logs the CPU seconds (user, system) each output file cost, for
# finding where a build's time goes without the wall times of a loaded machine. Only for measuring:
#   CCACHE_DISABLE=1 CPU_TIME_LOG=$PWD/cpu.log cmake --preset default -B build/measure \
#     -DCMAKE_CXX_COMPILER_LAUNCHER=$PWD/cmake/cpu-time-launcher.sh \
#     -DCMAKE_CXX_LINKER_LAUNCHER=$PWD/cmake/cpu-time-launcher.sh
#   cmake --build build/measure -j4 && cmake/cpu-time-launcher.sh --sum cpu.log
if [ "${1:-}" = "--sum" ]; then
    # CPU seconds per target (the folder CMakeFiles/<target>.dir, or "link <program>").
    awk '$1 ~ /^[0-9.]+$/ {
        t = $1 + $2; p = $3; tgt = "";
        if (match(p, /CMakeFiles\/[^\/]+\.dir/)) tgt = substr(p, RSTART + 11, RLENGTH - 15);
        else { n = split(p, a, "/"); tgt = "link " a[n] }
        s[tgt] += t; c[tgt]++; all += t
    } END {
        for (k in s) printf "%8.1f s %4d  %s\n", s[k], c[k], k;
        printf "%8.1f s total (%.1f min)\n", all, all / 60
    }' "$2" | sort -rn
    exit 0
fi
out=""
prev=""
for a in "$@"; do
    [ "$prev" = "-o" ] && out="$a"
    prev="$a"
done
times=$(mktemp)
/usr/bin/time -f "%U %S" -o "$times" "$@"
rc=$?
# A command the build stopped leaves no figures worth keeping.
if [ "$rc" -eq 0 ]; then
    read -r user sys < <(tail -n 1 "$times")
    echo "$user $sys $PWD/$out" >> "${CPU_TIME_LOG:-cpu-time.log}"
fi
rm -f "$times"
exit "$rc"
