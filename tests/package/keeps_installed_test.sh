#!/usr/bin/env bash
# scripts/test-package on a machine that already has a zapis: a stand-in
# package named zapis, of another version, is installed first; the package
# test must pass, say that it skipped the install, and leave the stand-in
# installed as it was, its version and its file, with no program of the new
# package put over it. The stand-in is purged at the end however it ends.
#
# Only where dpkg knows no zapis at all (a fresh machine, such as CI's), as
# root or with sudo: a zapis already there is not replaced for the test,
# and the run says so. Needs dist/'s .deb (scripts/package deb).
#
#   tests/package/keeps_installed_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/utf8-locale"
fail() { echo "keeps-installed: FAIL: $*" >&2; exit 1; }
skip() { echo "keeps-installed: $*: the test is skipped"; exit 0; }

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || skip "not root and no sudo"
  sudo=sudo
fi
state() { dpkg-query -W -f='${db:Status-Status} ${Version}' zapis 2>/dev/null || echo not-installed; }
case $(state) in not-installed*) ;; *) skip "dpkg has zapis here ($(state)), which is not replaced by a stand-in" ;; esac

work=$(mktemp -d)
standin_installed=""
cleanup() {
  local status=$?
  [ -n "$standin_installed" ] && $sudo dpkg --purge zapis >/dev/null 2>&1 || true
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

standin_version=0.0.1~stand-in
marker=/usr/share/zapis-stand-in/installed
mkdir -p "$work/pkg/DEBIAN" "$work/pkg$(dirname "$marker")"
echo "a stand-in for an installed zapis" >"$work/pkg$marker"
cat >"$work/pkg/DEBIAN/control" <<CONTROL
Package: zapis
Version: $standin_version
Architecture: all
Maintainer: zapis tests <tests@localhost>
Description: stand-in for an installed zapis
 Installed and purged again by the test that the package test keeps it.
CONTROL
dpkg-deb --root-owner-group --build "$work/pkg" "$work/standin.deb" >/dev/null
standin_installed=yes
$sudo dpkg -i "$work/standin.deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "the stand-in does not install"; }
[ "$(state)" = "installed $standin_version" ] || fail "the stand-in is not what dpkg has: $(state)"

"$root/scripts/test-package" deb >"$work/test.log" 2>&1 || { cat "$work/test.log" >&2; fail "the package test failed"; }
grep -q "dpkg has zapis here (installed $standin_version).*skipped" "$work/test.log" ||
  { cat "$work/test.log" >&2; fail "the package test did not say it skipped the install"; }

[ "$(state)" = "installed $standin_version" ] || fail "after the package test dpkg has '$(state)', not the stand-in"
[ -f "$marker" ] || fail "the stand-in's $marker is gone"
[ ! -e /usr/bin/zapis-cli ] || fail "the package test put /usr/bin/zapis-cli over the stand-in"

$sudo dpkg --purge zapis >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "the stand-in does not purge"; }
standin_installed=""
case $(state) in not-installed*) ;; *) fail "dpkg still has zapis after the stand-in's purge: $(state)" ;; esac
echo "keeps-installed: an installed zapis ($standin_version) is left installed by the package test"
