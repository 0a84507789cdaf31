#!/usr/bin/env bash
# Joins a series whose output passes 4 GiB, where a 32-bit build would show
# any file offset or size held in 32 bits, and compares the output and the
# chunk files with `cat` of the segments.
#
# Usage: large_output_test.sh PROGRAM [ARG...]
# runs PROGRAM ARG... PREFIX START in a folder of its own under the current
# folder (the build folder under CTest, so that the data lands on a disk and
# not in memory); PROGRAM may be an emulator followed by segjoin-cli.exe.
# The segments are sparse: only a few blocks of each hold data, so making
# them costs no disk. The output and the chunks take twice the output's
# size; without that much free space the script says so and exits 77
# (skipped).
set -euo pipefail
source "$(dirname "$0")/../scripts/check.sh"

work=$(mktemp -d "$PWD/large-output.XXXXXX")
log=$work.log
trap 'rm -rf "$work" "$log"' EXIT
cd "$work"

# Three segments of about 1.4 GiB each, a few KiB apart in length so that
# one put in another's place shows.
mib=$((1024 * 1024))
sizes=($((1400 * mib - 4099)) $((1400 * mib - 2 * 4099)) \
  $((1400 * mib - 3 * 4099)))
total=$((sizes[0] + sizes[1] + sizes[2]))
four_gib=$((4 * 1024 * mib))

needed=$((2 * total + 1024 * mib))
available=$(df --output=avail -B1 . | tail -1)
if ((available < needed)); then
  echo "skip: the join needs $((needed / mib)) MiB free here, there are" \
    "$((available / mib)) MiB"
  exit 77
fi

# put_block FILE OFFSET: 4 KiB of random bytes at OFFSET.
put_block() {
  dd if=/dev/urandom of="$1" bs=4096 count=1 seek="$2" oflag=seek_bytes \
    conv=notrunc status=none
}

start=0
for n in 1 2 3; do
  size=${sizes[n - 1]}
  truncate -s "$size" "s$n.mp3"
  for offset in 0 $((size / 3)) $((size - 4096)); do
    put_block "s$n.mp3" "$offset"
  done
  # Blocks across the output's 2 GiB and 4 GiB marks, where offsets held in
  # signed or unsigned 32 bits wrap.
  for mark in $((four_gib / 2)) "$four_gib"; do
    if ((start < mark - 2048 && mark + 2048 <= start + size)); then
      put_block "s$n.mp3" $((mark - 2048 - start))
    fi
  done
  start=$((start + size))
done

began=$SECONDS
status=0
"$@" s 1 >"$log" 2>&1 || status=$?
echo "joined $((total / mib)) MiB in $((SECONDS - began)) s"
check "the join ends with exit code 0 (was $status)" [ "$status" -eq 0 ]
check "the output is $total bytes" \
  [ "$(stat -c %s 合成音频.mp3 2>/dev/null)" = "$total" ]
check "the output is the segments one after another" \
  cmp 合成音频.mp3 <(cat s1.mp3 s2.mp3 s3.mp3)
chunks=()
for ((n = 1; ; n++)); do
  [ -e "合成音频$n.mp3" ] || break
  chunks+=("合成音频$n.mp3")
done
check "the chunks, one after another, are the output (${#chunks[@]} chunks)" \
  cmp 合成音频.mp3 <(cat "${chunks[@]}" /dev/null)
names=$(ls -A | sort | tr '\n' ' ')
expected=$(printf '%s\n' s1.mp3 s2.mp3 s3.mp3 合成音频.mp3 "${chunks[@]}" |
  sort | tr '\n' ' ')
check "nothing else is left in the folder: $names" [ "$names" = "$expected" ]
if ((checks_failed)); then
  cat "$log"
fi
exit "$checks_failed"
