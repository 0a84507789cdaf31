# Shared by the scripts: installs Debian packages only when they are missing.

# The Linux build and its tests.
LINUX_PACKAGES=(cmake ninja-build g++ googletest libgtest-dev)
# The clean join's end-to-end test: the encoder that makes its fixtures
# (sox with its MP3 support, lame) and the readers that judge the output.
CLEAN_JOIN_TEST_PACKAGES=(sox libsox-fmt-mp3 lame ffmpeg mediainfo mpg123)
# The Qt window, and a CJK font so that its Chinese captions show as text.
QT_PACKAGES=(qt6-base-dev fonts-wqy-microhei)
# The window's process test drives the real program on a virtual display.
QT_TEST_PACKAGES=(xvfb xdotool)
# The command line's file-system test mounts an exFAT image through FUSE and
# runs jobs without /proc and as another user.
CLI_TEST_PACKAGES=(exfat-fuse exfatprogs util-linux)
# The Windows programs, cross-built, and their test under Wine on a virtual
# display; Wine's own fonts draw the title bar, the CJK font the captions.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-i686 wine64 fonts-wine xvfb fonts-wqy-microhei)

apt_updated=""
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
  if [ -z "$apt_updated" ]; then
    $sudo apt-get update -qq
    apt_updated=yes
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# build_linux [TARGET...]: every target, or only the ones named.
build_linux() {
  local targets=()
  (($# == 0)) || targets=(--target "$@")
  cmake --preset linux >/dev/null
  cmake --build --preset linux "${targets[@]}"
}

# run_ctest PRESET: runs the preset's tests and adds their count to
# ctest_summary, for the line that ends a full run.
ctest_summary=""
run_ctest() {
  local log count
  log=$(mktemp)
  ctest --preset "$1" | tee "$log"
  count=$(grep -Eo 'out of [0-9]+' "$log" | grep -Eo '[0-9]+$')
  rm -f "$log"
  ctest_summary+="${ctest_summary:+, }$count $1"
}

build_windows() {
  local preset
  for preset in win64 win32; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
  done
}
