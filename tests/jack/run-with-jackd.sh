#!/usr/bin/env bash
# Runs a command while a dummy JACK server of its own runs (a unique server name, so parallel runs
# and a user's own server are left alone), then stops that server.
#   run-with-jackd.sh COMMAND [ARGS...]
# Exits 77 (ctest's skip code) when jackd is missing or cannot start on this machine.
set -uo pipefail
if ! command -v jackd > /dev/null || ! command -v jack_wait > /dev/null; then
    echo "run-with-jackd: jackd or jack_wait not installed, skipping"
    exit 77
fi
export JACK_DEFAULT_SERVER="prismora-jack-$$"
# No real-time scheduling: a test machine may not grant it, and the dummy driver needs none.
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "${TMPDIR:-/tmp}/$JACK_DEFAULT_SERVER.log" 2>&1 &
server=$!
stop_server() {
    kill "$server" 2> /dev/null
    wait "$server" 2> /dev/null
    rm -f "${TMPDIR:-/tmp}/$JACK_DEFAULT_SERVER.log"
}
trap stop_server EXIT
if ! jack_wait -w -t 10 > /dev/null 2>&1; then
    echo "run-with-jackd: the dummy JACK server did not start, skipping:"
    cat "${TMPDIR:-/tmp}/$JACK_DEFAULT_SERVER.log"
    exit 77
fi
"$@"
