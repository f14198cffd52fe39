#!/usr/bin/env bash
# Runs a command against a private Xvfb server on a free display, then stops that server.
# Usage: run-with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail

if ! command -v Xvfb > /dev/null; then
    echo "run-with-xvfb: Xvfb is not installed (Debian package xvfb)" >&2
    exit 1
fi

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2> /dev/null || true
        wait "$xvfb_pid" 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# -displayfd makes the server pick a free display itself and write its number once it is ready,
# so parallel runs never race for the same display.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!

for _ in $(seq 1 100); do
    if [ -s "$work/display" ]; then
        break
    fi
    if ! kill -0 "$xvfb_pid" 2> /dev/null; then
        echo "run-with-xvfb: Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done

display_number=$(head -n 1 "$work/display")
if [ -z "$display_number" ]; then
    echo "run-with-xvfb: Xvfb reported no display" >&2
    exit 1
fi

status=0
DISPLAY=":$display_number" "$@" || status=$?
exit "$status"
