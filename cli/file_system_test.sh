#!/usr/bin/env bash
# Runs the real segjoin-cli on real file systems, where the faults users meet
# live: an exFAT volume like a recorder's card (killed and interrupted jobs,
# two jobs in one folder), a system without /proc, a segment the user may not
# read, a prefix that names the chunk files, and standard output that is a
# closed pipe or a full device.
#
# Usage: file_system_test.sh PATH/TO/segjoin-cli [GROUP...]
# runs every group of checks, or the GROUPs named (exfat_pull_checks, ...).
# PULL_OPTION=--no-sync makes the card-pull and shutdown groups join without
# writing through to the device, to show what it prevents: they then fail.
# Each group of checks runs on its own. A group that cannot run here (not
# root, no /dev/fuse, a tool missing) says why; the script then exits 77
# (skipped) unless a check failed, which gives exit code 1.
set -euo pipefail

cli=$(realpath "$1")
shift
output_name=合成音频.mp3
refused_prefix_text=固定前缀与合成文件重名，请修改
work=$(mktemp -d)
volume=$work/exfat
source "$(dirname "$0")/../scripts/exfat_card.sh"
finish() {
  # rm -rf must not walk into the volume.
  unmount_exfat_card "$volume"
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}
ok() { echo "ok: $*"; }
skip() {
  echo "skip: $*"
  exit 77
}

# Writes PREFIX<FIRST>.mp3 ... PREFIX<LAST>.mp3 into DIR, each SIZE bytes plus
# its number, so that no two are alike and none is a whole number of disk
# blocks, as with real recordings.
make_series() {
  perl -e '
    my ($dir, $prefix, $first, $last, $size) = @ARGV;
    open my $random, "<", "/dev/urandom" or die;
    read($random, my $seed, $size + $last + 1000) or die;
    for my $n ($first .. $last) {
      my $data = "$prefix$n|";
      $data .= substr($seed, $n % 997, $size + $n - length $data);
      open my $file, ">", "$dir/$prefix$n.mp3" or die "$dir/$prefix$n.mp3: $!";
      print $file $data;
      close $file or die "$dir/$prefix$n.mp3: $!";
    }' "$@"
}

# What `cat` of PREFIX<FIRST>.mp3 ... PREFIX<LAST>.mp3 in DIR gives.
cat_series() {
  local dir=$1 prefix=$2 first=$3 last=$4 n files=()
  for ((n = first; n <= last; n++)); do files+=("$dir/$prefix$n.mp3"); done
  cat "${files[@]}"
}

# Fails unless DIR's output is exactly the series joined.
expect_output() {
  local what=$1 dir=$2
  shift 2
  [ -f "$dir/$output_name" ] || fail "$what: no $output_name"
  cmp -s <(cat_series "$dir" "$@") "$dir/$output_name" ||
    fail "$what: $output_name is not the segments joined"
  ok "$what: $output_name is the segments joined"
}

staging_files() {
  find "$1" -maxdepth 1 -name '.*.part' -printf '%f\n' | sort
}

expect_no_staging_files() {
  local left
  left=$(staging_files "$2")
  [ -z "$left" ] || fail "$1: staging files left behind: $left"
  ok "$1: no staging file left behind"
}

# Fails unless DIR holds nothing but segments of the given prefixes, chunk
# files 合成音频1.mp3 ... 合成音频K.mp3 (K >= 1), and the output made of them.
expect_segments_chunks_output() {
  local what=$1 dir=$2
  shift 2
  local name prefix chunks=0 known
  while IFS= read -r name; do
    known=""
    [ "$name" = "$output_name" ] && known=yes
    [[ "$name" =~ ^合成音频[0-9]+\.mp3$ ]] && known=yes && chunks=$((chunks + 1))
    for prefix in "$@"; do
      [[ "$name" =~ ^${prefix}[0-9]+\.mp3$ ]] && known=yes
    done
    [ -n "$known" ] || fail "$what: unexpected file in the folder: $name"
  done < <(ls -A "$dir")
  ((chunks > 0)) || fail "$what: no chunk file; the series was too short"
  cmp -s <(cat_series "$dir" 合成音频 1 "$chunks") "$dir/$output_name" ||
    fail "$what: the $chunks chunk files joined are not the output"
  ok "$what: only segments, $chunks chunks and the output are in the folder"
}

# Everything under DIR: each file with its checksum, each symbolic link with
# its target, each folder; all but the file at the relative path EXCEPT.
snapshot() {
  local dir=$1 except=${2:-} path
  (cd "$dir" && find . -mindepth 1 | sort) | while IFS= read -r path; do
    path=${path#./}
    if [ "$path" = "$except" ]; then
      continue
    elif [ -L "$dir/$path" ]; then
      echo "$path -> $(readlink "$dir/$path")"
    elif [ -f "$dir/$path" ]; then
      echo "$path $(md5sum <"$dir/$path")"
    else
      echo "$path/"
    fi
  done
}

# Starts a job on the folder DIR in the background, its pid in $job. Ctrl+C
# has to reach it as it would from a terminal: a script's background commands
# otherwise start with SIGINT ignored.
start_job() {
  job_dir=$1
  shift
  # Staging files already there are not the job's own.
  staging_files "$job_dir" >"$work/staging-before"
  env --default-signal=INT "$cli" --dir "$job_dir" "$@" >"$work/job.out" &
  job=$!
}

# The staging files that appeared since the job with pid $job started.
job_staging_files() {
  staging_files "$job_dir" | grep -vxF -f "$work/staging-before" || true
}

# Waits until the job with pid $job has staged some MiB of its own.
wait_until_staging() {
  local what=$1
  for _ in $(seq 500); do
    [ -n "$(find "$job_dir" -maxdepth 1 -name '.*.part' -size +4M -printf '%f\n' |
      grep -vxF -f "$work/staging-before")" ] && return 0
    kill -0 "$job" 2>/dev/null ||
      fail "$what: the job ended before it had staged 4 MiB; it cannot be cut short"
    sleep 0.02
  done
  fail "$what: no staging file of 4 MiB appeared within 10 s"
}

# Waits for the job with pid $job; its exit status is in $job_status.
wait_job() {
  job_status=0
  # Quietly: the shell would report a job killed by a signal.
  wait "$job" 2>/dev/null || job_status=$?
  job=""
}

# ----------------------------------------------------------------------------
# exFAT, as on a recorder's card: no nameless files, so every job stages in
# hidden named files that must never pile up. One volume serves the groups
# below, each in a folder of its own; $exfat_missing says why there is none.
exfat_missing=""
mount_exfat() {
  # Room for a series, its chunks, its output and both staging files, plus
  # what killed jobs leave.
  mount_exfat_card "$work/exfat.img" "$volume" 700M ||
    exfat_missing=$card_missing
}

# Makes a folder on the volume with a series P1.mp3 ... P80.mp3 of 1 MiB
# each: over 50 MiB, so that chunks and the output are staged side by side.
# The folder is in $dir. It goes with the group, and with it a job started
# there, so that the next group finds the volume empty.
exfat_folder() {
  [ -z "$exfat_missing" ] || skip "exFAT: $exfat_missing"
  dir=$volume/$1
  job=""
  trap end_exfat_folder EXIT
  mkdir "$dir"
  make_series "$dir" P 1 80 1048576
}
end_exfat_folder() {
  if [ -n "$job" ]; then
    kill -9 "$job" 2>/dev/null || true
    wait "$job" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

# kill -9 leaves the staging files; the next job in the folder removes them.
exfat_kill_checks() {
  exfat_folder killed
  start_job "$dir" P 1
  wait_until_staging "kill -9"
  kill -9 "$job"
  wait_job
  [ "$job_status" -eq 137 ] || fail "kill -9: exit status $job_status"
  [ -n "$(staging_files "$dir")" ] ||
    fail "kill -9: no staging file was left to clean up; is this volume exFAT?"
  ok "kill -9: the killed job left $(staging_files "$dir" | wc -l) staging files"
  "$cli" --dir "$dir" P 1 >"$work/after-kill.out" ||
    fail "the job after kill -9: exit status $?: $(tail -n1 "$work/after-kill.out")"
  expect_no_staging_files "the job after kill -9" "$dir"
  expect_segments_chunks_output "the job after kill -9" "$dir" P
  expect_output "the job after kill -9" "$dir" P 1 80
}

# A program reading the progress lines sees them as they happen, not in
# bursts when a buffer fills or at the end.
exfat_progress_checks() {
  exfat_folder progress
  start_job "$dir" P 1
  wait_until_staging "progress"
  grep -qxF "已经处理到：P1.mp3" "$work/job.out" ||
    fail "progress: 4 MiB are staged but P1.mp3's progress line has not arrived"
  ok "progress: the lines arrive while the job runs"
}

# Ctrl+C, SIGTERM and the terminal closing (SIGHUP): the job ends by that
# signal and takes its staging files with it; the earlier output and chunks
# stay as they were.
exfat_signal_checks() {
  exfat_folder interrupted
  "$cli" --dir "$dir" P 1 >"$work/before-signals.out" ||
    fail "signals: the first job: exit status $?: $(tail -n1 "$work/before-signals.out")"
  local signal number before
  for signal in INT TERM HUP; do
    number=$(kill -l "$signal")
    before=$(snapshot "$dir")
    start_job "$dir" P 1
    wait_until_staging "SIG$signal"
    kill -s "$signal" "$job"
    wait_job
    [ "$job_status" -eq $((128 + number)) ] ||
      fail "SIG$signal: exit status $job_status, not death by the signal ($((128 + number)))"
    ok "SIG$signal: the job ended by the signal"
    expect_no_staging_files "SIG$signal" "$dir"
    [ "$(snapshot "$dir")" = "$before" ] ||
      fail "SIG$signal: the folder changed: $(diff <(echo "$before") <(snapshot "$dir") || true)"
    ok "SIG$signal: the folder is as it was"
  done
}

# A second job's clean-up removes a dead job's staging file but never one
# that a live job still holds, even a job that is stopped.
exfat_two_jobs_checks() {
  exfat_folder shared
  local dead=".合成音频-4194305-0-1.part" live name
  printf 'a dead job left this' >"$dir/$dead"
  start_job "$dir" P 1
  wait_until_staging "two jobs"
  kill -STOP "$job"
  live=$(job_staging_files)
  [ -n "$live" ] || fail "two jobs: the stopped job has no staging file"
  make_series "$dir" Q 1 3 1000
  "$cli" --dir "$dir" Q 1 >"$work/second.out" ||
    fail "two jobs: the second job: exit status $?: $(tail -n1 "$work/second.out")"
  expect_output "two jobs: the second job" "$dir" Q 1 3
  while IFS= read -r name; do
    [ -e "$dir/$name" ] ||
      fail "two jobs: the second job removed the live job's staging file $name"
  done <<<"$live"
  ok "two jobs: the live job's staging files survived the second job"
  [ ! -e "$dir/$dead" ] ||
    fail "two jobs: the second job left the dead job's staging file"
  ok "two jobs: the dead job's staging file was removed"
  kill -CONT "$job"
  wait_job
  [ "$job_status" -eq 0 ] ||
    fail "two jobs: the first job: exit status $job_status: $(tail -n1 "$work/job.out")"
  expect_no_staging_files "two jobs" "$dir"
  expect_segments_chunks_output "two jobs" "$dir" P Q
  expect_output "two jobs: the first job" "$dir" P 1 80
}

# ----------------------------------------------------------------------------
# A card pulled, or a computer that loses power, right after 处理完成:
# whatever the system still held in memory is lost. 处理完成 comes only once
# the new output is on the device, so it stays whole (without that care, at
# best the earlier output stays, and on ext4 and XFS neither may). Each run
# pulls a card of its own (an exFAT image whose FUSE daemon is killed) or
# shuts a fixed disk down (ext4, XFS), then repairs or replays it as the
# next computer would, and mounts it again.

# Joins P1..P60 (the earlier output), then P1..P70 in $dir with the options
# given, pulls the card ($pull, then $remount) and sets pull_outcome to what
# the new output became: "whole", "earlier" (the earlier output is still
# there) or "neither (N bytes)".
pull_after_join() {
  local what=$1
  shift
  make_series "$dir" P 1 60 1048576
  "$cli" "$@" --dir "$dir" P 1 >"$work/pull-first.out" ||
    fail "$what: the first job: exit status $?: $(tail -n1 "$work/pull-first.out")"
  sync
  make_series "$dir" P 61 70 1048576
  cat_series "$dir" P 1 60 | md5sum >"$work/pull-earlier.md5"
  cat_series "$dir" P 1 70 | md5sum >"$work/pull-new.md5"
  "$cli" "$@" --dir "$dir" P 1 >"$work/pull-second.out" ||
    fail "$what: the second job: exit status $?: $(tail -n1 "$work/pull-second.out")"
  [ "$(tail -n1 "$work/pull-second.out")" = 处理完成 ] ||
    fail "$what: the second job ended with $(tail -n1 "$work/pull-second.out")"
  "$pull"
  "$remount"
  local got
  got=$(md5sum <"$dir/$output_name" 2>/dev/null || echo missing)
  if [ "$got" = "$(cat "$work/pull-new.md5")" ]; then
    pull_outcome=whole
  elif [ "$got" = "$(cat "$work/pull-earlier.md5")" ]; then
    pull_outcome=earlier
  else
    pull_outcome="neither ($(stat -c %s "$dir/$output_name" 2>/dev/null || echo no file) bytes)"
  fi
}

# The same, failing unless the new output is whole after the pull.
join_then_pull() {
  local what=$1
  pull_after_join "$@"
  case $pull_outcome in
    whole) ok "$what: after the pull the new output is whole" ;;
    earlier) fail "$what: after the pull the card holds the earlier output, not the one reported done" ;;
    *) fail "$what: after the pull $output_name is $pull_outcome" ;;
  esac
}

# exFAT: the rule applies by itself, without --sync.
exfat_pull_checks() {
  card=$work/pulled-exfat
  mount_exfat_card "$work/pulled.img" "$card" 400M ||
    skip "exFAT card pull: $card_missing"
  command -v fsck.exfat >/dev/null || skip "exFAT card pull: no fsck.exfat"
  trap 'unmount_exfat_card "$card"' EXIT
  dir=$card
  # The card holds what reached the loop device's backing file; what the
  # system still held in memory, the daemon's and the device's, stays
  # behind in the copy taken at the pull.
  pull_exfat() {
    local daemon
    daemon=$(ps -eo pid=,args= | awk -v loop="$card_loop" \
      '$2 ~ /exfat-fuse$/ && $3 == loop { print $1 }')
    [ -n "$daemon" ] || fail "exFAT card pull: no FUSE daemon for $card_loop"
    kill -9 "$daemon"
    cp --sparse=always "$work/pulled.img" "$work/pulled-out.img"
    umount -l "$card"
    losetup -d "$card_loop"
    card_loop=$(losetup -f --show "$work/pulled-out.img")
  }
  remount_exfat() {
    fsck.exfat -y "$card_loop" >"$work/fsck.log" 2>&1 ||
      fsck.exfat -y "$card_loop" >>"$work/fsck.log" 2>&1 ||
      fail "exFAT card pull: fsck.exfat could not repair the card: $(tail -n2 "$work/fsck.log")"
    mount.exfat-fuse "$card_loop" "$card" >/dev/null 2>&1 ||
      fail "exFAT card pull: the card does not mount again"
  }
  pull=pull_exfat
  remount=remount_exfat
  join_then_pull "exFAT card pulled after 处理完成" ${PULL_OPTION:-}
}

# A fixed disk shut down as on a power cut or a device error, right after
# 处理完成: the job writes through there too by default, so the new output is
# whole after each of five shutdowns. Five more with --no-sync show that the
# shutdown really loses what was not written through; if none of them lost
# anything, the group proves nothing here and says so. TYPE is ext4 or xfs;
# xfs_io's shutdown works on ext4 too (the same ioctl).
fixed_disk_pull_checks() {
  local type=$1 runs=5
  [ "$(id -u)" -eq 0 ] || skip "$type shutdown: needs root"
  local tool
  for tool in "mkfs.$type" xfs_io losetup; do
    command -v "$tool" >/dev/null || skip "$type shutdown: $tool is not installed"
  done
  local image=$work/$type.img
  mnt=$work/$type
  truncate -s 600M "$image"
  case $type in
    # Without reflink, as on the disks where the loss was seen: copies of
    # chunk data into the output are real writes.
    xfs) mkfs.xfs -q -m reflink=0 "$image" || skip "XFS shutdown: mkfs.xfs failed" ;;
    ext4) mkfs.ext4 -q -F "$image" || skip "ext4 shutdown: mkfs.ext4 failed" ;;
  esac
  loop=$(losetup -f --show "$image") || skip "$type shutdown: no loop device"
  mkdir -p "$mnt"
  trap 'umount "$mnt" 2>/dev/null || umount -l "$mnt" || true
    losetup -d "$loop" || true' EXIT
  mount "$loop" "$mnt" || skip "$type shutdown: the volume does not mount"
  dir=$mnt/recordings
  shut_down() {
    xfs_io -x -c "shutdown -f" "$mnt" || fail "$type shutdown: xfs_io shutdown failed"
    umount "$mnt"
  }
  remount_fixed() { mount "$loop" "$mnt" || fail "$type shutdown: no remount"; }
  pull=shut_down
  remount=remount_fixed
  local run lost=0
  for ((run = 1; run <= runs; run++)); do
    rm -rf "$dir"
    mkdir "$dir"
    join_then_pull "$type shut down after 处理完成, run $run of $runs" \
      ${PULL_OPTION:-}
  done
  [ -z "${PULL_OPTION:-}" ] || return 0
  for ((run = 1; run <= runs; run++)); do
    rm -rf "$dir"
    mkdir "$dir"
    pull_after_join "$type --no-sync" --no-sync
    [ "$pull_outcome" = whole ] || lost=$((lost + 1))
    echo "  $type --no-sync, run $run: the new output is $pull_outcome after the shutdown"
  done
  ((lost > 0)) ||
    skip "$type shutdown: --no-sync lost nothing in $runs runs either, so the shutdown here proves nothing"
  ok "$type shut down after 处理完成 with --no-sync: $lost of $runs runs lost the new output"
}

ext4_pull_checks() { fixed_disk_pull_checks ext4; }
xfs_pull_checks() { fixed_disk_pull_checks xfs; }

# ----------------------------------------------------------------------------
# NTFS through FUSE (ntfs-3g), as on a card formatted by Windows: a job that
# starts runs the clean-up of abandoned staging files, and must never take a
# live job's new staging file for one, not even in the moment after its
# creation. Small jobs run one after another while two other jobs start over
# and over beside them; every one must complete. ntfs-3g keeps a removed open
# file under a hidden name: a job whose staging file is taken for an abandoned
# one writes on into a file that no longer has its name, and ends with
# 写入失败：合成音频.mp3.
ntfs_cleanup_race_checks() {
  [ "$(id -u)" -eq 0 ] || skip "ntfs-3g: needs root"
  [ -c /dev/fuse ] || skip "ntfs-3g: no /dev/fuse"
  local tool
  for tool in mkntfs ntfs-3g losetup; do
    command -v "$tool" >/dev/null || skip "ntfs-3g: $tool is not installed"
  done
  local image=$work/ntfs.img
  ntfs_mnt=$work/ntfs
  truncate -s 500M "$image"
  mkntfs -F -Q -q "$image" >/dev/null 2>&1 || skip "ntfs-3g: mkntfs failed"
  ntfs_loop=$(losetup -f --show "$image") || skip "ntfs-3g: no loop device"
  mkdir -p "$ntfs_mnt"
  cleaner=""
  # Not stopped by a failure: the volume must go whatever happened.
  trap 'kill $cleaner 2>/dev/null || true
    wait $cleaner 2>/dev/null || true
    umount "$ntfs_mnt" 2>/dev/null || umount -l "$ntfs_mnt" || true
    losetup -d "$ntfs_loop" || true' EXIT
  ntfs-3g "$ntfs_loop" "$ntfs_mnt" || skip "ntfs-3g: the volume does not mount"
  dir=$ntfs_mnt/recordings
  mkdir "$dir"
  # Small jobs, many of them: the moment in question comes once a staging
  # file, so what counts is how many files are started.
  make_series "$dir" P 1 3 1000
  # Each of these jobs finds no segment and ends: what it does is the
  # clean-up. Two of them, so that one is always listing the folder.
  cleaners=()
  for _ in 1 2; do
    (while :; do "$cli" --dir "$dir" X 1 >/dev/null 2>&1 || true; done) &
    cleaners+=($!)
  done
  cleaner=${cleaners[*]}
  local round
  for round in $(seq 300); do
    "$cli" --dir "$dir" P 1 >"$work/ntfs.out" ||
      fail "ntfs-3g beside clean-ups: job $round: exit status $?: $(tail -n1 "$work/ntfs.out")"
  done
  kill ${cleaners[*]}
  wait ${cleaners[*]} 2>/dev/null || true
  cleaner=""
  ok "ntfs-3g beside clean-ups: 300 jobs completed"
  expect_output "ntfs-3g beside clean-ups" "$dir" P 1 3
  expect_no_staging_files "ntfs-3g beside clean-ups" "$dir"
}

# ----------------------------------------------------------------------------
# A chroot or minimal container may have no /proc: nameless staging files
# then cannot be named through /proc/self/fd, and the job must stage another
# way.
no_proc_checks() {
  [ "$(id -u)" -eq 0 ] || skip "no /proc: unshare -m needs root"
  command -v unshare >/dev/null || skip "no /proc: unshare is not installed"
  local dir=$work/no-proc code=0
  mkdir "$dir"
  # Over 50 MiB, so that a chunk is committed as well as the output.
  make_series "$dir" P 1 52 1048576
  # shellcheck disable=SC2016 # the inner shell expands $0 and $1
  unshare -m --propagation private sh -c '
    umount -l /proc || exit 97
    [ ! -e /proc/self ] || exit 98
    exec "$0" --dir "$1" P 1' "$cli" "$dir" >"$work/no-proc.out" ||
    code=$?
  [ "$code" -ne 97 ] || skip "no /proc: /proc could not be unmounted"
  [ "$code" -ne 98 ] || fail "no /proc: /proc is still there after umount -l"
  [ "$code" -eq 0 ] ||
    fail "no /proc: exit status $code: $(tail -n1 "$work/no-proc.out")"
  ok "no /proc: the job completed"
  expect_no_staging_files "no /proc" "$dir"
  expect_segments_chunks_output "no /proc" "$dir" P
  expect_output "no /proc" "$dir" P 1 52
}

# ----------------------------------------------------------------------------
# A segment that is there but may not be read is a failure, not the end of
# the series: a truncated output reported as done would cost the user the
# rest of the recording. One too short to be a segment still ends the series.
unreadable_checks() {
  [ "$(id -u)" -eq 0 ] || skip "unreadable segment: needs root to run as nobody"
  command -v runuser >/dev/null || skip "unreadable segment: no runuser"
  # The work folder is root's own; nobody needs a way in and a program.
  chmod 755 "$work"
  local bin=$work/bin
  mkdir -p "$bin"
  cp "$cli" "$bin/segjoin-cli"
  local case start size want_code want_line want_output want_err dir code last
  local earlier=$work/earlier-output
  printf 'an earlier output, %0300d' 0 >"$earlier"
  # The line on standard error names the file and the system's reason, or
  # what the short segment left out; DIR stands for the job's folder.
  for case in \
    "mid-series|1|1000|2|读取失败：P3.mp3|earlier|segjoin-cli: cannot read DIR/P3.mp3: Permission denied" \
    "first segment|3|1000|2|读取失败：P3.mp3|earlier|segjoin-cli: cannot read DIR/P3.mp3: Permission denied" \
    "too short to count|1|100|0|处理完成|up to 2|segjoin-cli: warning: the series ended at P3.mp3, which is under 200 bytes; 2 segments after it were left out (P4.mp3 ... P5.mp3)"; do
    IFS='|' read -r case start size want_code want_line want_output want_err <<<"$case"
    dir=$work/unreadable-${start}-$size
    mkdir "$dir"
    make_series "$dir" P 1 5 1000
    head -c "$size" "$dir/P3.mp3" >"$dir/P3.short" && mv "$dir/P3.short" "$dir/P3.mp3"
    cp "$earlier" "$dir/$output_name"
    chown -R nobody "$dir"
    chmod 000 "$dir/P3.mp3"
    code=0
    runuser -u nobody -- "$bin/segjoin-cli" --dir "$dir" P "$start" \
      >"$dir.out" 2>"$dir.err" || code=$?
    last=$(tail -n1 "$dir.out")
    [ "$code" -eq "$want_code" ] && [ "$last" = "$want_line" ] ||
      fail "unreadable P3.mp3, $case: exit status $code, last line \"$last\" ($(cat "$dir.err")); want $want_code, \"$want_line\""
    ok "unreadable P3.mp3, $case: exit status $code, \"$last\""
    [ "$(cat "$dir.err")" = "${want_err//DIR/$dir}" ] ||
      fail "unreadable P3.mp3, $case: standard error \"$(cat "$dir.err")\"; want \"${want_err//DIR/$dir}\""
    ok "unreadable P3.mp3, $case: \"$(cat "$dir.err")\""
    if [ "$want_output" = earlier ]; then
      cmp -s "$earlier" "$dir/$output_name" ||
        fail "unreadable P3.mp3, $case: the earlier output changed"
      ok "unreadable P3.mp3, $case: the earlier output is whole"
    else
      expect_output "unreadable P3.mp3, $case" "$dir" P 1 "${want_output#up to }"
    fi
    expect_no_staging_files "unreadable P3.mp3, $case" "$dir"
  done

  # A folder the user may enter but not list: the job still finds its
  # segments by name, and when nothing is at START, the folder is said to be
  # unlisted rather than empty.
  dir=$work/unlisted
  mkdir "$dir"
  make_series "$dir" P 1 3 1000
  chmod 711 "$dir"
  code=0
  runuser -u nobody -- "$bin/segjoin-cli" --dir "$dir" P 4 \
    >"$dir.out" 2>"$dir.err" || code=$?
  want_err="segjoin-cli: the series starts at $dir/P4.mp3, which is missing; cannot list $dir: Permission denied"
  [ "$code" -eq 1 ] && [ "$(cat "$dir.err")" = "$want_err" ] ||
    fail "unlisted folder: exit status $code, \"$(cat "$dir.err")\"; want 1, \"$want_err\""
  ok "unlisted folder: \"$(cat "$dir.err")\""
  chmod 733 "$dir"  # and write in
  runuser -u nobody -- "$bin/segjoin-cli" --dir "$dir" P 1 >/dev/null \
    2>"$dir.err" && cmp -s <(cat_series "$dir" P 1 3) "$dir/$output_name" ||
    fail "unlisted folder: the job did not join P1-P3: $(cat "$dir.err")"
  ok "unlisted folder: the job joins by name"

  # A folder the user may read but not write: nothing can be written, and
  # the system's reason says why.
  dir=$work/unwritable
  mkdir "$dir"
  make_series "$dir" P 1 2 1000
  chmod 555 "$dir"
  code=0
  runuser -u nobody -- "$bin/segjoin-cli" --dir "$dir" P 1 \
    >"$dir.out" 2>"$dir.err" || code=$?
  want_err="segjoin-cli: cannot write $dir/$output_name: Permission denied"
  [ "$code" -eq 2 ] && [ "$(tail -n1 "$dir.out")" = "写入失败：$output_name" ] &&
    [ "$(cat "$dir.err")" = "$want_err" ] ||
    fail "unwritable folder: exit status $code, \"$(tail -n1 "$dir.out")\", \"$(cat "$dir.err")\"; want 2, \"$want_err\""
  ok "unwritable folder: exit status 2, \"$(cat "$dir.err")\""
}

# ----------------------------------------------------------------------------
# A card of several recordings of one day, written in upper case as FAT
# recorders do: --list names each, --all joins each into a file of its own,
# and a second --all changes nothing.
exfat_cards_checks() {
  [ -z "$exfat_missing" ] || skip "exFAT cards: $exfat_missing"
  dir=$volume/cards
  job=""
  trap end_exfat_folder EXIT
  mkdir "$dir"
  local morning=2024-03-01081502 noon=2024-03-01093015 n listed code
  make_series "$dir" "$morning" 1 12 3000
  make_series "$dir" "$noon" 1 8 2000
  for n in $(seq 1 12); do mv "$dir/$morning$n.mp3" "$dir/$morning$n.MP3"; done
  printf 'x' >"$dir/desktop.ini"
  # Recorded a while ago: a segment as new as the output, in the card's
  # two-second ticks, would count as newer and be joined again.
  touch -d '10 minutes ago' "$dir"/*
  listed=$("$cli" --list --dir "$dir" | head -n2 | cut -d, -f1)
  [ "$listed" = "$morning: 1-12"$'\n'"$noon: 1-8" ] ||
    fail "exFAT cards: --list gave \"$listed\""
  ok "exFAT cards: --list names both recordings"
  code=0
  "$cli" --all --dir "$dir" >"$work/cards.out" 2>"$work/cards.err" || code=$?
  [ "$code" -eq 0 ] || fail "exFAT cards: --all exit status $code: $(cat "$work/cards.err")"
  cmp -s <(cat "$dir/$morning"{1..12}.MP3) "$dir/${morning}_合成音频.mp3" &&
    cmp -s <(cat_series "$dir" "$noon" 1 8) "$dir/${noon}_合成音频.mp3" ||
    fail "exFAT cards: an output is not its recording joined"
  ok "exFAT cards: --all joined each recording into its own file"
  local before
  before=$(snapshot "$dir")
  "$cli" --all --dir "$dir" >/dev/null 2>"$work/cards.err" ||
    fail "exFAT cards: second --all: $(cat "$work/cards.err")"
  [ "$(snapshot "$dir")" = "$before" ] &&
    grep -q ' 0 joined, 2 up to date' "$work/cards.err" ||
    fail "exFAT cards: the second --all changed the card: $(cat "$work/cards.err")"
  ok "exFAT cards: the second --all changed nothing ($(cat "$work/cards.err"))"
}

# ----------------------------------------------------------------------------
# The chunk files 合成音频1.mp3, ... would overwrite segments named alike in
# the run folder, however the prefix spells that folder. Segments of that
# name in another folder are fine.
prefix_checks() {
  local case run_dir prefix want fixture code segments output_path
  for case in \
    ".|合成音频|refused" \
    ".|./合成音频|refused" \
    ".|sub/../合成音频|refused" \
    ".|link/合成音频|refused" \
    "sub|../sub/合成音频|refused" \
    ".|sub/合成音频|joined from sub" \
    "sub|../合成音频|joined from ."; do
    IFS='|' read -r run_dir prefix want <<<"$case"
    fixture=$(mktemp -d "$work/prefix.XXXX")
    mkdir "$fixture/sub"
    make_series "$fixture" 合成音频 1 2 1000
    make_series "$fixture/sub" 合成音频 1 2 1000
    ln -s . "$fixture/link"
    output_path=$output_name
    [ "$run_dir" = . ] || output_path=$run_dir/$output_name
    local before
    before=$(snapshot "$fixture" "$output_path")
    code=0
    "$cli" --dir "$fixture/$run_dir" "$prefix" 1 >"$fixture.out" \
      2>"$fixture.err" || code=$?
    if [ "$want" = refused ]; then
      [ "$code" -eq 65 ] && [ "$(cat "$fixture.out")" = "$refused_prefix_text" ] ||
        fail "prefix \"$prefix\" in \"$run_dir\": exit status $code, printed \"$(cat "$fixture.out" "$fixture.err")\"; want 65, \"$refused_prefix_text\""
      [ "$(snapshot "$fixture")" = "$before" ] ||
        fail "prefix \"$prefix\" in \"$run_dir\": files changed: $(diff <(echo "$before") <(snapshot "$fixture") || true)"
      ok "prefix \"$prefix\" in \"$run_dir\": refused, nothing written"
    else
      segments=${want#joined from }
      [ "$code" -eq 0 ] ||
        fail "prefix \"$prefix\" in \"$run_dir\": exit status $code: $(tail -n1 "$fixture.out") $(cat "$fixture.err")"
      cmp -s <(cat_series "$fixture/$segments" 合成音频 1 2) \
        "$fixture/$run_dir/$output_name" ||
        fail "prefix \"$prefix\" in \"$run_dir\": the output is not $segments/合成音频1.mp3 and 2 joined"
      [ "$(snapshot "$fixture" "$output_path")" = "$before" ] ||
        fail "prefix \"$prefix\" in \"$run_dir\": files other than the output changed"
      ok "prefix \"$prefix\" in \"$run_dir\": joined, nothing else changed"
    fi
  done
}

# ----------------------------------------------------------------------------
# Standard output that goes away or fills up is no reason to lose the job,
# and no reason to report success either.
pipe_checks() {
  local dir=$work/pipe codes first
  mkdir "$dir"
  # Far more progress text than a pipe holds, so that the job writes on
  # after the reader has gone.
  make_series "$dir" P 1 8000 200
  set +e
  env --default-signal=PIPE "$cli" --dir "$dir" P 1 | head -n1 >"$dir.head"
  codes=("${PIPESTATUS[@]}")
  set -e
  [ "${codes[0]}" -eq 0 ] ||
    fail "| head -1: exit status ${codes[0]} (141: killed by SIGPIPE)"
  first=$(cat "$dir.head")
  [ "$first" = "已经处理到：P1.mp3" ] || fail "| head -1: first line \"$first\""
  ok "| head -1: exit status 0, first line \"$first\""
  expect_output "| head -1" "$dir" P 1 8000
}

full_device_checks() {
  [ -c /dev/full ] || skip "> /dev/full: there is no /dev/full"
  local dir=$work/full code=0
  mkdir "$dir"
  make_series "$dir" P 1 3 1000
  "$cli" --dir "$dir" P 1 >/dev/full 2>"$dir.err" || code=$?
  [ "$code" -ne 0 ] || fail "> /dev/full: exit status 0"
  [ "$(wc -l <"$dir.err")" -eq 1 ] && [ -n "$(tr -d '\n' <"$dir.err")" ] ||
    fail "> /dev/full: want one line on standard error, got: \"$(cat "$dir.err")\""
  ok "> /dev/full: exit status $code, \"$(cat "$dir.err")\""
  expect_output "> /dev/full" "$dir" P 1 3
}

failed=0
skipped=0
mount_exfat
[ -n "$exfat_missing" ] || ok "exFAT: volume mounted on $card_loop"
groups=("$@")
((${#groups[@]} > 0)) || groups=(exfat_kill_checks exfat_signal_checks
  exfat_two_jobs_checks exfat_progress_checks exfat_cards_checks
  exfat_pull_checks
  ext4_pull_checks xfs_pull_checks ntfs_cleanup_race_checks no_proc_checks unreadable_checks prefix_checks pipe_checks
  full_device_checks)
for group in "${groups[@]}"; do
  # Not "|| status=$?": that would switch set -e off inside the group.
  set +e
  (
    set -e
    "$group"
  )
  status=$?
  set -e
  case $status in
    0) ;;
    77) skipped=1 ;;
    *) failed=1 ;;
  esac
done
((failed == 0)) || exit 1
((skipped == 0)) || exit 77
echo "ok: all groups passed"
