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

# Displays from 99 up: programs that find no DISPLAY fall back to :0, and must not find this
# server there. Xvfb refuses a display whose lock another server holds, so a refusal means
# "taken" and the next number is tried; -displayfd reports when the server is ready.
display_number=
for candidate in $(seq 99 199); do
    if [ -e "/tmp/.X${candidate}-lock" ]; then
        continue
    fi
    : > "$work/ready"
    Xvfb ":$candidate" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3> "$work/ready" 2> "$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        if [ -s "$work/ready" ] || ! kill -0 "$xvfb_pid" 2> /dev/null; then
            break
        fi
        sleep 0.1
    done
    if [ -s "$work/ready" ] && kill -0 "$xvfb_pid" 2> /dev/null; then
        display_number=$candidate
        break
    fi
    kill "$xvfb_pid" 2> /dev/null || true
    wait "$xvfb_pid" 2> /dev/null || true
    xvfb_pid=
done

if [ -z "$display_number" ]; then
    echo "run-with-xvfb: could not start Xvfb:" >&2
    cat "$work/xvfb.log" >&2 || true
    exit 1
fi

status=0
DISPLAY=":$display_number" "$@" || status=$?
exit "$status"
