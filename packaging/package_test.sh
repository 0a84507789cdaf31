#!/usr/bin/env bash
# Packs the two .deb packages from a build folder as scripts/package does and
# checks them: segjoin-cli holds the command line without Qt, segjoin the
# window, its menu entry (which claims no folders), icons and manual page,
# and depends on segjoin-cli of its version; both carry the licence, pass
# lintian without warnings, come out byte for byte the same under another
# umask, and install, upgrade and purge cleanly, together and alone, in a
# root of their own. Then the unpacked segjoin-cli joins a small series.
# Where the 64-bit Windows build sits beside the Linux one, its zip is
# checked for the licence and the notices of what the static link put into
# the programs.
#
# Usage: package_test.sh BUILD_FOLDER
# Exits 77 (skipped) when a packaging tool is missing.
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps file desktop-file-validate \
  lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
# shellcheck source=../scripts/lib.sh
. "$source/scripts/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

version=$(sed -n 's/^project(segjoin VERSION \([0-9.]*\).*/\1/p' \
  "$source/CMakeLists.txt")
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null ||
  date +%s)
export SOURCE_DATE_EPOCH

# The same sources under two umasks: the same bytes.
for mask in 002 022; do
  (
    umask "$mask"
    pack_debs "$build" "$work/out-$mask"
  ) >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
done
for package in segjoin segjoin-cli; do
  deb=$work/out-022/${package}_${version}_amd64.deb
  [ -f "$deb" ] || fail "no $(basename "$deb"); got: $(ls "$work/out-022")"
  cmp "$deb" "$work/out-002/$(basename "$deb")" ||
    fail "$(basename "$deb") differs when packed under umask 002"
done
[ "$(ls "$work/out-022" | wc -l)" -eq 2 ] ||
  fail "expected two packages, got: $(ls "$work/out-022")"
echo "ok: segjoin and segjoin-cli, the same bytes under umask 002 and 022"
window_deb=$work/out-022/segjoin_${version}_amd64.deb
cli_deb=$work/out-022/segjoin-cli_${version}_amd64.deb

contents() {
  dpkg-deb -c "$1" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$'
}
expect_contents() {
  local deb=$1 want
  shift
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  [ "$(contents "$deb" | LC_ALL=C sort)" = "$want" ] ||
    fail "$(basename "$deb") holds: $(contents "$deb" | tr '\n' ' ')"
}
expect_contents "$cli_deb" /usr/bin/segjoin-cli \
  /usr/share/man/man1/segjoin-cli.1.gz \
  /usr/share/doc/segjoin-cli/copyright /usr/share/doc/segjoin-cli/changelog.gz
icons=()
for size in 16 32 48 64 128 256; do
  icons+=("/usr/share/icons/hicolor/${size}x$size/apps/segjoin.png")
done
expect_contents "$window_deb" /usr/bin/segjoin \
  /usr/share/applications/segjoin.desktop "${icons[@]}" \
  /usr/share/icons/hicolor/scalable/apps/segjoin.svg \
  /usr/share/man/man1/segjoin.1.gz \
  /usr/share/doc/segjoin/copyright /usr/share/doc/segjoin/changelog.gz
echo "ok: each package holds its own files and nothing else"

cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
[[ $cli_depends != *qt* ]] || fail "segjoin-cli depends on Qt: $cli_depends"
depends=$(dpkg-deb -f "$window_deb" Depends)
[[ ", $depends," == *", segjoin-cli (= $version),"* ]] ||
  fail "segjoin does not depend on segjoin-cli (= $version): $depends"
for library in libqt6core6 libqt6gui6 libqt6widgets6; do
  [[ ", $depends," =~ ,\ $library[\ ,] ]] ||
    fail "Depends does not name $library: $depends"
done
echo "ok: segjoin-cli needs no Qt; segjoin needs Qt 6 and segjoin-cli $version"

root=$work/root
dpkg-deb -x "$cli_deb" "$root"
dpkg-deb -x "$window_deb" "$root"

desktop=$root/usr/share/applications/segjoin.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
# "Open with" on a folder still starts the window on it, but installing
# never makes it what opens folders.
for line in 'Exec=segjoin %f' 'Icon=segjoin' 'Categories=AudioVideo;Audio;'; do
  grep -qxF -- "$line" "$desktop" || fail "the menu entry lacks $line"
done
! grep -q 'inode/directory' "$desktop" ||
  fail "the menu entry claims folders: $(grep inode "$desktop")"
grep -q '^Name\[zh_CN\]=.' "$desktop" || fail "the menu entry lacks Name[zh_CN]"
echo "ok: the menu entry is valid and claims no folders"

for size in 16 32 48 64 128 256; do
  icon_type=$(file -b "$root/usr/share/icons/hicolor/${size}x$size/apps/segjoin.png")
  [[ $icon_type == "PNG image data, $size x $size,"* ]] ||
    fail "the $size-pixel icon is $icon_type"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/segjoin.svg" ||
  fail "the scalable icon is no SVG"
echo "ok: icons at 16 to 256 pixels and scalable"

for package in segjoin segjoin-cli; do
  copyright=$root/usr/share/doc/$package/copyright
  grep -qx 'License: Expat' "$copyright" &&
    grep -qx 'Copyright: [0-9]* the segjoin authors' "$copyright" ||
    fail "$package's copyright file does not give the MIT licence"
done
echo "ok: both copyright files give the MIT (Expat) licence"

for page in segjoin-cli segjoin; do
  header=$(gzip -dc "$root/usr/share/man/man1/$page.1.gz" | head -n1)
  [[ $header == ".TH ${page^^} 1 "* ]] || fail "$page.1.gz begins with $header"
done
echo "ok: the manual pages are gzip'd section 1 pages"

# Strip or install mistakes show as a program that no longer runs.
missing=$(ldd "$root/usr/bin/segjoin" | grep 'not found' || true)
[ -z "$missing" ] || fail "the unpacked window lacks libraries: $missing"
"$root/usr/bin/segjoin-cli" --version | grep -q 'MIT License' ||
  fail "segjoin-cli --version names no licence"

series=$work/series
mkdir "$series"
for number in 1 2 3; do
  printf "segment $number %0300d\n" "$number" >"$series/take$number.mp3"
done
cat "$series"/take{1,2,3}.mp3 >"$work/expected"
code=0
"$root/usr/bin/segjoin-cli" --dir "$series" take 1 >"$work/cli.log" 2>&1 ||
  code=$?
[ "$code" -eq 0 ] || fail "unpacked segjoin-cli: exit code $code: $(cat "$work/cli.log")"
cmp "$work/expected" "$series/合成音频.mp3" ||
  fail "the unpacked segjoin-cli joined something else"
echo "ok: the unpacked segjoin-cli joins a series"

for deb in "$cli_deb" "$window_deb"; do
  code=0
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || code=$?
  [ "$code" -eq 0 ] || fail "lintian $(basename "$deb"): $(cat "$work/lintian.log")"
done
echo "ok: lintian reports no errors or warnings"

# Installing, upgrading and purging, in a root of its own whose package
# database knows this machine's packages, so that the libraries count as
# installed and nothing of this machine changes.
target=$work/target
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
cp /var/lib/dpkg/status "$target/var/lib/dpkg/status"
touch "$target/var/lib/dpkg/available"
in_target() {
  dpkg --root="$target" --force-script-chrootless --log=/dev/null "$@" \
    >"$work/dpkg.log" 2>&1
}
status_of() {
  dpkg-query --admindir="$target/var/lib/dpkg" -W -f='${Status} ${Version}' \
    "$1" 2>/dev/null || true
}
# The next version: the same package with a higher number.
next_version() {
  local deb=$1 out=$2 unpacked=$work/unpacked
  rm -rf "$unpacked"
  dpkg-deb -R "$deb" "$unpacked"
  sed -i "s/^Version: .*/Version: $version+1/;
    s/segjoin-cli (= $version)/segjoin-cli (= $version+1)/" \
    "$unpacked/DEBIAN/control"
  dpkg-deb -b --root-owner-group "$unpacked" "$out" >/dev/null
}
next_version "$cli_deb" "$work/cli-next.deb"
next_version "$window_deb" "$work/window-next.deb"

! in_target -i "$window_deb" ||
  fail "segjoin installed without segjoin-cli"
in_target --purge segjoin || fail "purge of a half-installed segjoin: $(cat "$work/dpkg.log")"
in_target -i "$cli_deb" || fail "installing segjoin-cli alone: $(cat "$work/dpkg.log")"
[ "$(status_of segjoin-cli)" = "install ok installed $version" ] ||
  fail "segjoin-cli alone: $(status_of segjoin-cli)"
[ -x "$target/usr/bin/segjoin-cli" ] && [ ! -e "$target/usr/bin/segjoin" ] ||
  fail "segjoin-cli alone installed the wrong programs"
in_target -i "$window_deb" || fail "adding segjoin: $(cat "$work/dpkg.log")"
in_target -i "$work/cli-next.deb" "$work/window-next.deb" ||
  fail "upgrading both: $(cat "$work/dpkg.log")"
for package in segjoin segjoin-cli; do
  [ "$(status_of $package)" = "install ok installed $version+1" ] ||
    fail "$package after the upgrade: $(status_of $package)"
done
in_target --purge segjoin || fail "purging segjoin: $(cat "$work/dpkg.log")"
[ -x "$target/usr/bin/segjoin-cli" ] && [ ! -e "$target/usr/bin/segjoin" ] ||
  fail "purging segjoin removed the wrong files"
in_target --purge segjoin-cli || fail "purging segjoin-cli: $(cat "$work/dpkg.log")"
left=$(find "$target" -path "$target/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "files left after purging both: $left"
echo "ok: install alone and together, upgrade and purge leave nothing"

# The 64-bit Windows zip, where that build is beside this one.
windows=$build/../win64
if [ -f "$windows/CPackConfig.cmake" ] && [ -f "$windows/segjoin.exe" ]; then
  cpack -G ZIP -B "$work/zip" --config "$windows/CPackConfig.cmake" \
    >"$work/zip.log" 2>&1 || fail "cpack zip: $(cat "$work/zip.log")"
  zip=$(echo "$work"/zip/segjoin-*-win64.zip)
  mkdir "$work/unzipped"
  (cd "$work/unzipped" && cmake -E tar xf "$zip")
  for name in LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    [ -s "$work/unzipped/$name" ] || fail "the zip lacks $name"
  done
  grep -q 'the segjoin authors' "$work/unzipped/LICENSE.txt" ||
    fail "LICENSE.txt names no copyright holder"
  # Each runtime piece that the linker put into the programs, found by
  # one of its symbols, must have its notice.
  notices=$work/unzipped/THIRD-PARTY-NOTICES.txt
  symbols=$(x86_64-w64-mingw32-objdump -t "$windows/segjoin.exe" \
    "$windows/segjoin-cli.exe" 2>/dev/null || true)
  [ -n "$symbols" ] || fail "no symbols in the Windows programs to check"
  for piece in '__mingw_|mingw-w64 runtime' 'pthread_mutex_lock|winpthreads' \
    '_Unwind_|libgcc' '__gxx_personality|libstdc\+\+' \
    '__gdtoa|David M. Gay'; do
    symbol=${piece%%|*} notice=${piece#*|}
    if grep -q -- "$symbol" <<<"$symbols"; then
      grep -qE -- "$notice" "$notices" ||
        fail "the programs hold $symbol but THIRD-PARTY-NOTICES.txt lacks $notice"
    fi
  done
  echo "ok: the Windows zip holds LICENSE.txt and the notices of what is linked in"
else
  echo "note: no Windows build beside this one; its zip was not checked"
fi
