#!/usr/bin/env bash
# validate-bundle.sh SORD_VALIDATE BUNDLE_DIR
# Checks the bundle's Turtle against the LV2 schemas that lv2-dev installs (every bundle there
# whose manifest declares a specification or an ontology, the latter being RDF, OWL, DOAP and the
# like); fails on any error the validator reports.
set -euo pipefail
validator=$1
bundle=$2
schemas=()
for manifest in /usr/lib/lv2/*.lv2/manifest.ttl; do
    if grep -q -E "lv2:Specification|owl:Ontology" "$manifest"; then
        schemas+=("$(dirname "$manifest")"/*.ttl)
    fi
done
if [ ${#schemas[@]} -eq 0 ]; then
    echo "no LV2 schemas under /usr/lib/lv2 (package lv2-dev)" >&2
    exit 1
fi
"$validator" "${schemas[@]}" "$bundle"/*.ttl
