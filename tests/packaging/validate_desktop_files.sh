#!/usr/bin/env bash
# desktop-file-validate and appstreamcli accept the launcher entry and the metainfo.
# Usage: validate_desktop_files.sh DESKTOP_FILE METAINFO_FILE
set -euo pipefail
desktop=$1
metainfo=$2
status=0
if command -v desktop-file-validate >/dev/null; then
    # It prints nothing for a valid file; hints count as failures too.
    out=$(desktop-file-validate "$desktop" 2>&1) || status=1
    [ -z "$out" ] || { echo "$out"; status=1; }
else
    echo "desktop-file-validate not installed: desktop entry not checked"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" || status=1
else
    echo "appstreamcli not installed: metainfo not checked"
fi
exit $status
