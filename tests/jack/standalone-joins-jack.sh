#!/usr/bin/env bash
# Starts the Standalone with its audio settings on JACK (as a user who picked it in the Standalone's
# audio settings) and checks that it joins the running server with two inputs and two outputs, each
# connected to the server's own ports; then stops it. Needs a display and a running JACK server.
#   standalone-joins-jack.sh STANDALONE
set -uo pipefail
standalone=$1
home=$(mktemp -d)
app=
cleanup() {
    if [ -n "$app" ]; then
        kill "$app" 2> /dev/null
        wait "$app" 2> /dev/null
    fi
    rm -rf "$home"
}
trap cleanup EXIT

# The Standalone keeps its audio settings in ~/.config/<name>.settings; a home of its own leaves the
# user's alone and makes the update check's settings private too.
mkdir -p "$home/.config"
cat > "$home/.config/Prismora.settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
SETTINGS

HOME="$home" PRISMORA_UPDATE_URL=off "$standalone" > "$home/standalone.log" 2>&1 &
app=$!

expected="Prismora:in_1 Prismora:in_2 Prismora:out_1 Prismora:out_2"
for _ in $(seq 1 150); do
    ports=$(jack_lsp -c 2> /dev/null)
    missing=
    for port in $expected; do
        # Each port is listed, followed by an indented line naming a port it is connected to.
        if ! grep -A1 -x "$port" <<< "$ports" | grep -q "^   system:"; then
            missing="$missing $port"
        fi
    done
    if [ -z "$missing" ]; then
        echo "the Standalone joined JACK:"
        echo "$ports"
        exit 0
    fi
    if ! kill -0 "$app" 2> /dev/null; then
        break
    fi
    sleep 0.1
done
echo "the Standalone did not join JACK (missing or unconnected:$missing); the server lists:"
jack_lsp -c
echo "the Standalone's output:"
cat "$home/standalone.log"
exit 1
