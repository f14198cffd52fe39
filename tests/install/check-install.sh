#!/usr/bin/env bash
# check-install.sh CMAKE BUILD_DIR LV2_URI SCRATCH_DIR
# Installs the build tree twice: with the prefix a (made-up) home directory, and with a system
# prefix; checks each file is where hosts and shells look, and that lilv finds the LV2 bundle there.
set -euo pipefail
cmake_cmd=$1
build=$2
uri=$3
scratch=$4
rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/system" "$scratch/logs"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_layout() { # prefix lv2-dir vst3-dir bin-dir top-level-entries
    local prefix=$1 lv2=$1/$2 vst3=$1/$3 bin=$1/$4 top=$5
    for file in "$lv2/Prismora.lv2/manifest.ttl" "$lv2/Prismora.lv2/dsp.ttl" "$lv2/Prismora.lv2/ui.ttl" \
                "$lv2/Prismora.lv2/libPrismora.so" "$vst3/Prismora.vst3/Contents/x86_64-linux/Prismora.so"; do
        [ -f "$file" ] || fail "missing $file"
    done
    for program in "$bin/prismora-render" "$bin/prismora"; do
        [ -x "$program" ] || fail "missing or not executable: $program"
    done
    # Only what belongs there: a layout mix-up would leave a second tree beside the right one.
    local entries
    entries=$(cd "$prefix" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | sort | tr '\n' ' ')
    [ "$entries" = "$top" ] || fail "$prefix holds '$entries', expected '$top'"
}

# Home: HOME is the prefix, as with the default prefix.
HOME="$scratch/home" "$cmake_cmd" --install "$build" --prefix "$scratch/home" > "$scratch/logs/home.log"
expect_layout "$scratch/home" .lv2 .vst3 .local/bin ".local .lv2 .vst3 "
# lilv's default search path (no LV2_PATH) starts at ~/.lv2.
if ! HOME="$scratch/home" env -u LV2_PATH lv2ls | grep -qxF "$uri"; then
    fail "lv2ls with HOME=$scratch/home does not list $uri"
fi

# System: lib/lv2, lib/vst3, bin under the prefix.
"$cmake_cmd" --install "$build" --prefix "$scratch/system" > "$scratch/logs/system.log"
expect_layout "$scratch/system" lib/lv2 lib/vst3 bin "bin lib "
if ! LV2_PATH="$scratch/system/lib/lv2" lv2info "$uri" > "$scratch/logs/lv2info.txt" 2>&1; then
    fail "lv2info does not find $uri in $scratch/system/lib/lv2"
fi

# Installing again replaces a bundle whole: nothing of an older one stays inside.
touch "$scratch/system/lib/lv2/Prismora.lv2/stale.ttl"
"$cmake_cmd" --install "$build" --prefix "$scratch/system" > "$scratch/logs/again.log"
[ ! -e "$scratch/system/lib/lv2/Prismora.lv2/stale.ttl" ] || fail "a stale file survived reinstalling the bundle"
[ -f "$scratch/system/lib/lv2/Prismora.lv2/manifest.ttl" ] || fail "reinstalling lost the bundle"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "install layout: ok"
