#!/usr/bin/env bash
# validate-bundle.sh SORD_VALIDATE BUNDLE_DIR
# Checks the bundle's Turtle against the LV2 schemas, the Turtle files that the lv2-dev package
# installs (the LV2 vocabularies and the RDF, OWL and DOAP ones they build on); fails on any error
# the validator reports.
set -euo pipefail
validator=$1
bundle=$2
mapfile -t schemas < <(dpkg -L lv2-dev 2>/dev/null | grep -E '^/usr/lib/lv2/.*\.ttl$' || true)
if [ ${#schemas[@]} -eq 0 ]; then
    echo "no LV2 schemas under /usr/lib/lv2 (package lv2-dev)" >&2
    exit 1
fi
"$validator" "${schemas[@]}" "$bundle"/*.ttl
