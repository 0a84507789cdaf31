#!/usr/bin/env bash
# Packs the .deb from a build folder as a user would get it and checks what
# it holds: the two programs, the menu entry that opens folders, the icon,
# the manual pages, and a Depends that names Qt 6. Then unpacks it into a
# folder of its own and joins a small series with the unpacked segjoin-cli.
#
# Usage: package_test.sh BUILD_FOLDER
# Exits 77 (skipped) when a packaging tool is missing.
set -euo pipefail

build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" \
  >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
debs=("$work"/out/segjoin_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
  fail "expected one segjoin_VERSION_amd64.deb, got: $(ls "$work/out")"
deb=${debs[0]}
echo "ok: $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/bin/segjoin /usr/bin/segjoin-cli \
  /usr/share/applications/segjoin.desktop \
  /usr/share/icons/hicolor/256x256/apps/segjoin.png \
  /usr/share/man/man1/segjoin-cli.1.gz /usr/share/man/man1/segjoin.1.gz \
  /usr/share/doc/segjoin/copyright /usr/share/doc/segjoin/changelog.gz; do
  grep -qx -- "$path" "$work/contents" || fail "$path is not in the package"
done
echo "ok: programs, menu entry, icon, manual pages, copyright, changelog"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6core6 libqt6gui6 libqt6widgets6; do
  [[ ", $depends," =~ ,\ $library[\ ,] ]] ||
    fail "Depends does not name $library: $depends"
done
echo "ok: Depends names Qt 6: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root"

desktop=$root/usr/share/applications/segjoin.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
# A file manager's "Open with" on a folder starts the window on it.
for line in 'Exec=segjoin %f' 'MimeType=inode/directory;' 'Icon=segjoin' \
  'Categories=AudioVideo;Audio;'; do
  grep -qxF -- "$line" "$desktop" || fail "the menu entry lacks $line"
done
grep -q '^Name\[zh_CN\]=.' "$desktop" || fail "the menu entry lacks Name[zh_CN]"
echo "ok: the menu entry is valid and opens folders"

icon_type=$(file -b "$root/usr/share/icons/hicolor/256x256/apps/segjoin.png")
[[ $icon_type == "PNG image data, 256 x 256,"* ]] ||
  fail "the icon is not a 256 × 256 PNG: $icon_type"
echo "ok: the icon is a 256 × 256 PNG"

for page in segjoin-cli segjoin; do
  header=$(gzip -dc "$root/usr/share/man/man1/$page.1.gz" | head -n1)
  [[ $header == ".TH ${page^^} 1 "* ]] || fail "$page.1.gz begins with $header"
done
echo "ok: the manual pages are gzip'd section 1 pages"

# Strip or install mistakes show as a program that no longer runs.
missing=$(ldd "$root/usr/bin/segjoin" | grep 'not found' || true)
[ -z "$missing" ] || fail "the unpacked window lacks libraries: $missing"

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

code=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "lintian: $(cat "$work/lintian.log")"
echo "ok: lintian reports no errors"
