#!/usr/bin/env bash
# The Debian package as a distribution and a software centre see it: lintian reports no error
# (warnings are shown), and appstreamcli compose lists the program with its icons from the
# unpacked package. Skipped (77) when lintian or the compose addon is missing.
# Usage: deb_lint.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in lintian appstreamcli cpack dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x /usr/libexec/appstreamcli-compose ] ||
    { echo "SKIP: appstream-compose is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work"/out/*.deb)

# Root runs it in CI; lintian only warns of that.
lintian --tag-display-limit 0 --info "$deb" 2>&1 | grep -v 'root privileges' | tee "$work/lintian" || true
grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"

root="$work/root"
dpkg-deb -x "$deb" "$root"
(cd "$work" && appstreamcli compose --no-net --print-report=full --result-root="$work/catalog" \
    --origin=brevitone "$root") >"$work/compose.log" 2>&1 || { cat "$work/compose.log"; fail "compose"; }
cat "$work/compose.log"
catalog="$work/catalog/usr/share/swcatalog/xml/brevitone.xml.gz"
[ -f "$catalog" ] || fail "compose wrote no catalog"
zcat "$catalog" | grep -q '<id>org.brevitone.Brevitone</id>' || fail "the catalog lacks the program"
# Software centres show the 64 px and larger icons.
for size in 64 128; do
    zcat "$catalog" | grep -q "<icon type=\"cached\" width=\"$size\"" ||
        fail "the catalog has no ${size}x$size icon"
done
grep -qiE '^ *(E|error)[: ]' "$work/compose.log" && fail "compose reports errors"
echo "PASS"
