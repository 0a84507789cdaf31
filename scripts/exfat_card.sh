# Sourced by the tests that need an exFAT volume like a recorder's card:
# a loop device over an image file, mounted through FUSE. Needs root.

card_loop=""

# mount_exfat_card IMAGE MOUNTPOINT SIZE: on success returns 0 with the
# volume mounted; otherwise returns 1 and sets card_missing to the reason.
mount_exfat_card() {
  local image=$1 mountpoint=$2 size=$3 tool
  card_missing=""
  if [ "$(id -u)" -ne 0 ]; then
    card_missing="mounting needs root"
  elif [ ! -c /dev/fuse ]; then
    card_missing="no /dev/fuse"
  fi
  for tool in mkfs.exfat mount.exfat-fuse losetup mountpoint; do
    [ -n "$card_missing" ] || command -v "$tool" >/dev/null ||
      card_missing="$tool is not installed"
  done
  [ -z "$card_missing" ] || return 1
  # The image takes only what is written.
  truncate -s "$size" "$image"
  if ! mkfs.exfat "$image" >"$image.log" 2>&1; then
    card_missing="mkfs.exfat failed: $(tail -n1 "$image.log")"
  elif ! card_loop=$(losetup -f --show "$image" 2>"$image.log"); then
    card_loop=""
    card_missing="no loop device: $(cat "$image.log")"
  elif ! mkdir -p "$mountpoint" ||
    ! mount.exfat-fuse "$card_loop" "$mountpoint" >"$image.log" 2>&1; then
    card_missing="mount.exfat-fuse failed: $(cat "$image.log")"
  fi
  [ -z "$card_missing" ]
}

# unmount_exfat_card MOUNTPOINT: undoes mount_exfat_card, whatever of it
# was done; safe to call more than once.
unmount_exfat_card() {
  if mountpoint -q "$1" 2>/dev/null; then
    umount "$1" 2>/dev/null || umount -l "$1" || true
  fi
  [ -z "$card_loop" ] || losetup -d "$card_loop" 2>/dev/null || true
  card_loop=""
}
