# A minimal Debian root for the tests that install into a clean system
# (sourced, not run; as root, inside a mount namespace of the caller's own):
#
#   root_debootstrap ROOT SUITE ARCHIVE LOG
#                       debootstrap --variant=minbase of SUITE from ARCHIVE
#                       into ROOT (its output in LOG), set up for apt to use
#                       the archive as a fixed copy; fails as debootstrap does
#   mount_in_root ARGS... mount ARGS, the last being the mount point, which
#                       root_release unmounts
#   root_release ROOT   stops whatever runs inside ROOT, unmounts what
#                       mount_in_root mounted (the last first); fails when a
#                       mount could not be undone
#
# The caller keeps the array `mounted` (mount_in_root appends to it).
mounted=()

root_debootstrap() {
  local root=$1 suite=$2 archive=$3 log=$4
  # debootstrap knows the releases of its own time; a newer one is made as
  # unstable is.
  local script=/usr/share/debootstrap/scripts/$suite
  [[ -e $script ]] || script=/usr/share/debootstrap/scripts/sid
  debootstrap --variant=minbase "$suite" "$root" "$archive" "$script" >"$log" 2>&1 || return 1
  # The archive is a fixed copy: a release in the making has a Release file
  # that expires. The root is thrown away, so dpkg need not sync each file.
  echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/50fixed-archive"
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
}

mount_in_root() {
  mount "$@"
  mounted+=("${*: -1}")
}

root_release() {
  local root=$1 process
  # Whatever still runs inside the root (a desktop left behind) is stopped
  # by process id, before its mounts go.
  for process in /proc/[0-9]*; do
    [[ $(readlink "$process/root" 2>/dev/null) == "$root" ]] && kill -9 "${process#/proc/}" 2>/dev/null
  done
  local i all=0
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" ||
      { echo "could not unmount ${mounted[i]}" >&2; all=1; }
  done
  mounted=()
  return $all
}
