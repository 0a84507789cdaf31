# Shared by the scripts: installs Debian packages only when they are missing.

# The Linux build and its tests.
LINUX_PACKAGES=(cmake ninja-build g++ googletest libgtest-dev)
# The clean join's end-to-end test: the encoder that makes its fixtures
# (sox with its MP3 support, lame) and the readers that judge the output.
CLEAN_JOIN_TEST_PACKAGES=(sox libsox-fmt-mp3 lame ffmpeg mediainfo mpg123)
# The Qt window, a CJK font so that its Chinese captions show as text, and
# Qt's own translations, so that its stock menus and dialogs speak Chinese
# too (the window's test reads the edit menu in Chinese).
QT_PACKAGES=(qt6-base-dev fonts-wqy-microhei qt6-translations-l10n)
# The window's process test drives the real program on a virtual display,
# reads its window's properties (xprop) and shows it under a window manager;
# the window's tests run on a headless Wayland compositor too (weston, Qt's
# Wayland platform), and a screen reader's view of the window is read
# through AT-SPI (its bus and registry, and Python's bindings).
QT_TEST_PACKAGES=(xvfb xdotool x11-utils openbox weston qt6-wayland
  at-spi2-core python3-pyatspi)
# The command line's file-system test mounts an exFAT image through FUSE and
# runs jobs without /proc and as another user; it pulls an exFAT card, shuts
# down an XFS volume and runs jobs on NTFS through ntfs-3g.
CLI_TEST_PACKAGES=(exfat-fuse exfatprogs util-linux xfsprogs ntfs-3g)
# The Windows programs, cross-built with their GoogleTest program, and their
# tests under Wine on a virtual display; Wine's own fonts draw the title bar,
# the CJK font the captions. util-linux mounts the small disk and runs Wine
# without root's right to read every file.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-i686 googletest wine64 fonts-wine xvfb
  fonts-wqy-microhei util-linux)
# The 32-bit Windows programs run under Wine's 32-bit loader, which comes
# with the i386 architecture's libraries.
WINDOWS_32BIT_PACKAGES=(wine32:i386)
# Packaging: dpkg-shlibdeps finds the .deb's library dependencies (CPack
# needs `file` to pick out the programs), lintian and desktop-file-validate
# check the result. rsvg-convert draws the menu icons from their SVG
# (packaging/icons/draw_icons.sh, run by hand; the PNG files are committed).
PACKAGING_PACKAGES=(dpkg-dev file lintian desktop-file-utils librsvg2-bin)
# scripts/run's demo folder: real MP3 segments made by sox and lame.
DEMO_PACKAGES=(sox lame)

apt_updated=""
# ensure_packages PACKAGE...: a package may name its architecture
# (wine32:i386); dpkg then learns that architecture first.
ensure_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q "install ok installed" || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing missing packages: ${missing[*]}"
  local architecture
  for package in "${missing[@]}"; do
    [[ "$package" == *:* ]] || continue
    architecture=${package##*:}
    if [ "$architecture" != "$(dpkg --print-architecture)" ] &&
      ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
      $sudo dpkg --add-architecture "$architecture"
      # The package lists must now include that architecture.
      apt_updated=""
    fi
  done
  if [ -z "$apt_updated" ]; then
    $sudo apt-get update -qq
    apt_updated=yes
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# pack_debs BUILD_FOLDER OUT_FOLDER: the two .deb packages (segjoin-cli and
# segjoin) of a configured and built Linux build folder. CPack gives the
# archive members the modes its temporary files get, so the umask is set as
# dpkg-buildpackage sets it: the same bytes whatever the caller's umask.
pack_debs() {
  (
    umask 022
    cpack -G DEB -B "$2" --config "$1/CPackConfig.cmake" >/dev/null
  )
  rm -rf "$2/_CPack_Packages"
}

# build_linux [TARGET...]: every target, or only the ones named.
build_linux() {
  local targets=()
  (($# == 0)) || targets=(--target "$@")
  cmake --preset linux >/dev/null
  cmake --build --preset linux "${targets[@]}"
}

build_windows() {
  local preset
  for preset in win64 win32; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
  done
}

# Whether the kernel runs 32-bit x86 programs (IA32 emulation, which a
# kernel may leave out or switch off): tried with the smallest such program,
# 96 bytes that exit with status 42.
can_run_32bit_programs() {
  local program status=0
  # In the build folder, which must allow programs to run anyway.
  mkdir -p build
  program=$(mktemp build/i386-probe.XXXXXX)
  # ELF header, one loadable segment at 0x08048000, then
  # mov ebx, 42; mov eax, 1 (exit); int 0x80.
  printf '%b' \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
    '\x00\x00\x00\x00' \
    '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
    '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
    '\xbb\x2a\x00\x00\x00\xb8\x01\x00\x00\x00\xcd\x80' >"$program"
  chmod +x "$program"
  "$program" 2>/dev/null || status=$?
  rm -f "$program"
  [ "$status" -eq 42 ]
}

# run_ctest PRESET [ARG...]: runs one preset's tests, goes on when some fail,
# and keeps the counts for test_summary.
test_results=()
tests_failed=""
run_ctest() {
  local preset=$1 log status=0 total failed skipped start=$SECONDS
  shift
  log=$(mktemp /tmp/segjoin-ctest.XXXXXX)
  ctest --preset "$preset" "$@" 2>&1 | tee "$log" || status=$?
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  failed=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
  skipped=$(grep -c '\*\*\*Skipped' "$log" || true)
  rm -f "$log"
  if [ -z "$total" ]; then
    test_results+=("$preset: did not run")
    tests_failed=yes
    return 0
  fi
  ((status == 0 && failed == 0)) || tests_failed=yes
  test_results+=("$preset: $((total - failed - skipped)) passed, $skipped skipped, $failed failed ($((SECONDS - start)) s)")
}

# Prints one line with every preset's counts; fails if any test failed.
test_summary() {
  local line="" result
  for result in "${test_results[@]}"; do line+="${line:+; }$result"; done
  echo "Tests: $line"
  [ -z "$tests_failed" ]
}

# The Windows programs: cross-built, their .exe files checked, and run under
# Wine, the 32-bit ones where this machine can run 32-bit programs.
test_windows() {
  local win32_only=()
  ensure_packages "${WINDOWS_PACKAGES[@]}"
  if can_run_32bit_programs; then
    ensure_packages "${WINDOWS_32BIT_PACKAGES[@]}"
  else
    echo "This machine cannot run 32-bit programs (its kernel refuses a" \
      "32-bit x86 executable): the 32-bit Windows programs are built and" \
      "their .exe files checked, but they are not run under Wine."
    win32_only=(--label-exclude wine)
  fi
  build_windows
  run_ctest win64
  run_ctest win32 "${win32_only[@]}"
  if ((${#win32_only[@]})); then
    test_results[-1]+=", not run under Wine: no 32-bit programs here"
  fi
}
