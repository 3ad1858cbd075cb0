#!/usr/bin/env bash
# Builds the two Debian packages from this build tree, unpacks them into a private root (no
# root rights needed) and uses them as their users would: the program's --version and --help,
# its man page and files, the systemd units, lintian's verdict (no error, no warning), and an
# outside CMake project that finds the library with find_package and puts a TMyEdit and a
# data-bound TMyDBEdit on a form.
#
#   check_packages.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || fail "$1 is missing (Debian package $2; scripts/setup.sh tests installs it)"; }
need cpack cmake
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need lintian lintian
need systemd-analyze systemd
dpkg-query -W -f='${Status}' libqt6sql6-sqlite 2>/dev/null | grep -q "install ok installed" ||
  fail "Qt's SQLite driver is missing (Debian package libqt6sql6-sqlite; scripts/setup.sh tests installs it)"

work=$(mktemp -d)
# The unpacked root and the outside project live in the build tree under names that stay the
# same from run to run, so that the compiler launcher of the build (ccache) knows the outside
# project's compile commands again; each run starts them afresh.
root=$build/tests/packaging/root
outside=$build/tests/packaging/outside-build
lintian_pid=
finish() {
  [ -z "$lintian_pid" ] || kill "$lintian_pid" 2>/dev/null || true
  rm -rf "$work" "$root" "$outside"
}
trap finish EXIT
rm -rf "$root" "$outside"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || fail "no package version in $build/CPackConfig.cmake"

echo "== cpack -G DEB"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
program=$work/out/nebulift_${version}_${arch}.deb
library=$work/out/libnebulift-controls-dev_${version}_${arch}.deb
for deb in "$program" "$library"; do
  [ -f "$deb" ] || { ls "$work/out"; fail "$(basename "$deb") was not made"; }
done

echo "== control files"
# A quote or a semicolon in a description has come out garbled before, with a warning.
! grep -i "warning" "$work/cpack.log" || fail "cpack warned (see above)"
for deb in "$program" "$library"; do
  description=$(dpkg-deb -f "$deb" Description)
  ! grep -q '[;"]' <<<"$description" || { echo "$description"; fail "$(basename "$deb"): garbled description"; }
done
# The static libraries need what they link at link time: libxlsxwriter's pkg-config file
# names -lz.
devdepends=$(dpkg-deb -f "$library" Depends)
for dev in qt6-base-dev libxlsxwriter-dev zlib1g-dev pkg-config; do
  grep -q "\b$dev\b" <<<"$devdepends" || fail "libnebulift-controls-dev does not depend on $dev"
done

echo "== dependencies come from the binaries"
depends=$(dpkg-deb -f "$program" Depends)
echo "nebulift: Depends: $depends"
for lib in libqt6widgets6 libcurl4 libssh2-1 libsodium23 libcfitsio10; do
  grep -q "\b$lib\b" <<<"$depends" || fail "nebulift does not depend on $lib"
done

# lintian takes a while on its own: it looks at the packages while the checks below use them,
# and its verdict is read at the end.
echo "== lintian (verdict at the end)"
lintian --fail-on error,warning --tag-display-limit 0 "$program" "$library" >"$work/lintian.log" 2>&1 &
lintian_pid=$!

echo "== the program from its package"
dpkg-deb -x "$program" "$root"
dpkg-deb -x "$library" "$root"
for file in usr/bin/nebulift usr/share/doc/nebulift/Manual.pdf usr/share/man/man1/nebulift.1.gz \
    usr/share/applications/nebulift.desktop usr/share/icons/hicolor/48x48/apps/nebulift.png \
    usr/share/icons/hicolor/scalable/apps/nebulift.svg usr/share/doc/nebulift/copyright \
    usr/share/doc/libnebulift-controls-dev/copyright \
    usr/lib/systemd/user/nebulift-upload.service usr/lib/systemd/user/nebulift-upload.timer \
    usr/share/doc/nebulift/README.md.gz; do
  [ -f "$root/$file" ] || fail "/$file is not in the packages"
done
# Programs only in /usr/bin: the manual lies with the documents, where the program looks.
[ "$(ls "$root/usr/bin")" = nebulift ] || fail "/usr/bin holds more than the program: $(ls "$root/usr/bin")"
[ "$("$root/usr/bin/nebulift" --version)" = "Nebulift $version" ] || fail "nebulift --version"
help=$("$root/usr/bin/nebulift" --help)
grep -q '^Usage: nebulift' <<<"$help" || fail "nebulift --help prints no usage"
# The man page tells what --help tells: each option of the one is in the other.
page=$(zcat "$root/usr/share/man/man1/nebulift.1.gz" | sed 's/\\-/-/g')
grep -q '^\.TH NEBULIFT 1' <<<"$page" || fail "the man page has no title line"
for option in $(grep -oE '^ +(-h, )?--[a-z0-9-]+' <<<"$help" | grep -oE -- '--[a-z0-9-]+'); do
  grep -q -- "$option" <<<"$page" || fail "the man page lacks $option"
done

for copyright in "$root"/usr/share/doc/*/copyright; do
  grep -q '^License: Expat$' "$copyright" || fail "$copyright grants no licence"
done
# The page carries the set-up of unattended runs, not only the options.
for text in upload.env "systemctl --user enable --now nebulift-upload.timer" \
    "loginctl enable-linger" crontab; do
  grep -qF -- "$text" <<<"$page" || fail "the man page does not mention $text"
done

echo "== systemd units"
grep -q '^ExecStart=/usr/bin/nebulift ' "$root/usr/lib/systemd/user/nebulift-upload.service" ||
  fail "the packaged service does not start /usr/bin/nebulift"
# Installed elsewhere, the service starts the program installed there.
cmake --install "$build" --component program --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install --prefix"; }
grep -q "^ExecStart=$work/prefix/bin/nebulift " "$work/prefix/lib/systemd/user/nebulift-upload.service" ||
  fail "the service installed under another prefix does not start the program installed there"
units=$work/units
mkdir -p "$units" "$work/run" "$work/config/nebulift"
chmod 700 "$work/run"
cp "$root/usr/share/doc/nebulift/examples/upload.env" "$work/config/nebulift/"
# Checked as installed, with the unpacked program in the place of /usr/bin/nebulift.
for unit in "$root"/usr/lib/systemd/user/*; do
  sed "s#/usr/bin/nebulift#$root/usr/bin/nebulift#" "$unit" >"$units/$(basename "$unit")"
done
verdict=$(XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config \
  systemd-analyze --user --man=no verify "$units"/* 2>&1) ||
  { echo "$verdict"; fail "systemd-analyze verify refused the units"; }
[ -z "$verdict" ] || { echo "$verdict"; fail "systemd-analyze verify has remarks"; }

echo "== the library package"
libdir=$(dirname "$(find "$root/usr/lib" -name libnebulift-controls.a)")
for file in libnebulift-controls.a libnebulift-dbcontrols.a libnebulift-data.a \
    cmake/NebuliftControls/NebuliftControlsConfig.cmake; do
  [ -f "$libdir/$file" ] || fail "$file is not in the library package"
done
for header in controls/MyEdit.h dbcontrols/MyDBEdit.h dbcontrols/MyDBGrid.h data/DataSet.h \
    platform/error/UserError.h; do
  [ -f "$root/usr/include/nebulift/$header" ] || fail "the library package lacks $header"
done
[ -f "$libdir/qt6/plugins/designer/libnebulift_controls_designer.so" ] ||
  fail "the Designer plugin is not in the library package"

echo "== an outside project with find_package(NebuliftControls)"
launcher=$(sed -n 's/^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=//p' "$build/CMakeCache.txt")
cmake -S "$source/tests/packaging/outside" -B "$outside" -DCMAKE_PREFIX_PATH="$root/usr" \
  ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} >"$work/outside.log" 2>&1 ||
  { cat "$work/outside.log"; fail "configuring the outside project"; }
cmake --build "$outside" --parallel 2 >>"$work/outside.log" 2>&1 ||
  { cat "$work/outside.log"; fail "building the outside project"; }
QT_QPA_PLATFORM=offscreen "$outside/outside_form" ||
  fail "the outside form's TMyEdit or TMyDBEdit"

status=0
wait "$lintian_pid" || status=$?
lintian_pid=
[ "$status" -eq 0 ] || { cat "$work/lintian.log"; fail "lintian found errors or warnings"; }
echo "PASS"
