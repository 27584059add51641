#!/usr/bin/env bash
# The Debian package as a user gets it: built by tools/package from a build tree of its own, inspected, checked by
# lintian, installed with apt, run from /usr/bin in the headless desktop, then removed and purged, leaving none of
# its files behind.
#
#   tests/package/check_package.sh VERSION   (inside tests/rig/rig.sh, as root; exits 77 to be skipped otherwise)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
version=${1:?usage: check_package.sh VERSION}
skip=77

if [ "$(id -u)" -ne 0 ]; then
    echo "package: installing needs root; skipped"
    exit "$skip"
fi
if [ -z "${ORVANE_RIG:-}" ]; then
    echo "package: runs inside tests/rig/rig.sh" >&2
    exit 1
fi
# True while dpkg knows orvane in any state but purged (installed, half-installed, config files left...).
present() {
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}' orvane 2>/dev/null) || return 1
    [ -n "$status" ] && [ "$status" != not-installed ]
}
# A package already there is the user's: this test would remove it.
if present; then
    echo "package: orvane is installed on this machine already; skipped so as not to remove it"
    exit "$skip"
fi

work=$(mktemp -d /tmp/orvane-package.XXXXXX)
apt_options=(-y -q -o DPkg::Lock::Timeout=300 -o Dpkg::Use-Pty=0)
finish() {
    local status=$?
    if present; then
        echo "package: removing it after a failure"
        DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_options[@]}" orvane >/dev/null || status=1
    fi
    rm -rf "$work"
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP
step() {
    echo "package: $* ($SECONDS s)"
}
fail() {
    echo "package: FAILED: $*" >&2
    exit 1
}

step "building"
"$root/tools/package" --build-dir "$work/build" >"$work/package.log" 2>&1 || {
    cat "$work/package.log" >&2
    fail "tools/package"
}
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || fail "tools/package made no package: $deb"

step "inspecting $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = orvane ] || fail "package name $(field Package)"
[ "$(field Section)" = video ] || fail "section $(field Section)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), CMake says $version"
for field_name in Maintainer Homepage; do
    [ -n "$(field "$field_name")" ] || fail "no $field_name"
done
# libmpv2 is opened at run time, the library scan cannot see it; libqt6widgets6 stands for what the scan finds.
depends=$(field Depends)
for dependency in libmpv2 qt6-qpa-plugins libgl1-mesa-dri libqt6widgets6; do
    grep -qE "(^|, )$dependency( |,|$)" <<<"$depends" || fail "Depends lacks $dependency: $depends"
done
expected="/usr/bin/orvane
/usr/share/applications/orvane.desktop
/usr/share/doc/orvane/changelog.gz
/usr/share/doc/orvane/copyright
/usr/share/icons/hicolor/128x128/apps/orvane.png
/usr/share/icons/hicolor/16x16/apps/orvane.png
/usr/share/icons/hicolor/32x32/apps/orvane.png
/usr/share/icons/hicolor/48x48/apps/orvane.png
/usr/share/icons/hicolor/scalable/apps/orvane.svg
/usr/share/man/man1/orvane.1.gz
/usr/share/metainfo/org.orvane.Orvane.metainfo.xml"
# Every file the package holds, and nothing else (directories aside).
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort)
[ "$files" = "$expected" ] || fail "the package holds other files than expected:$(diff <(echo "$expected") <(echo "$files"))"

step "lintian"
lintian_status=0
lintian_output=$(lintian --fail-on error "$deb" 2>&1) || lintian_status=$?
# As root it also says that it would rather not run as root.
lintian_output=$(grep -v '^running with root privileges' <<<"$lintian_output" || true)
[ -z "$lintian_output" ] || echo "$lintian_output"
[ "$lintian_status" -eq 0 ] || fail "lintian found errors"

step "installing"
# Every dependency is on this machine already: apt must have nothing to fetch.
others=$(apt-get install -s "${apt_options[@]}" --no-install-recommends "$deb" 2>&1 | sed -n 's/^Inst //p' |
    grep -v '^orvane ' || true)
[ -z "$others" ] || fail "installing would fetch packages (are they in tools/debian-packages.txt?): $others"
DEBIAN_FRONTEND=noninteractive apt-get install "${apt_options[@]}" --no-install-recommends "$deb" \
    >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "apt-get install"
}
dpkg -L orvane >"$work/paths"
[ -x /usr/bin/orvane ] || fail "no /usr/bin/orvane"

step "playing a station with /usr/bin/orvane"
/usr/bin/python3 "$root/tests/package/play_installed.py" /usr/bin/orvane "$root/resources/catalogue/tv.txt" "$version"

step "removing"
DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_options[@]}" orvane >"$work/remove.log" 2>&1 || {
    cat "$work/remove.log" >&2
    fail "apt-get remove"
}
# Without configuration files, removing already forgets the package; otherwise purging does.
if present; then
    DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_options[@]}" orvane >>"$work/remove.log" 2>&1 || {
        cat "$work/remove.log" >&2
        fail "apt-get purge"
    }
fi
! present || fail "dpkg still knows the package after the purge"

# Each path it listed is gone, except directories that another package still owns (/usr/bin, ...).
left=()
while read -r path; do
    [ "$path" != /. ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
    elif [ -e "$path" ] || [ -L "$path" ]; then
        left+=("$path")
    fi
done <"$work/paths"
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
step "passed: $(wc -l <"$work/paths") paths installed and removed"
