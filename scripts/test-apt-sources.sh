#!/usr/bin/env bash
# apt's sources on every kind of fresh Debian 12 machine, as the scripts read
# them (scripts/apt-sources.sh, used by install-deps.sh and
# test-install.sh); the root's part as root only:
#
# - a table of source files (one-line with options and comments, deb822
#   with Enabled: no and a key inline, mirror lists, an existing backports
#   entry, no Debian entry at all): the archive read, the backports entry
#   added, and apt's own reading of the result (apt-get --print-uris) with
#   the backports suite once and no warning;
# - the registration a killed scripts/test-windows.sh left behind, removed
#   by the next run (in a user namespace of its own: its binfmt_misc is
#   private to it, and nothing on the machine sees the entries);
# - one minimal Debian 12 root (debootstrap, from this machine's archive)
#   with its /etc/apt written in each style (one-line, deb822, mirror+file:,
#   an existing backports entry): there, the archive the scripts find, and
#   install-deps.sh's emulator set with the kernel taken as one that cannot
#   run i386 programs: backports added once, in that style, apt-get update
#   without warnings and qemu-user from bookworm-backports;
# - in that root, /tmp mounted noexec: the i386 probe still answers, and
#   where no folder lets it run, install-deps.sh installs nothing.
#
# Everything is mounted in a mount namespace of this script's own and is
# gone when it ends; the root is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/apt-sources.sh

status=0
fail() {
  echo "FAILED: $*"
  status=1
}

# --- The registration a killed run left (run in its own user namespace).
stale_registrations() {
  local binfmt=/proc/sys/fs/binfmt_misc pids=() gone running other e left
  mount -t binfmt_misc binfmt_misc "$binfmt"
  # The function as test-windows.sh has it, in a file of its own: the
  # command line of this shell must not name that script.
  local code
  code=$(sed -n '/^remove_stale_registrations() {/,/^}/p' scripts/test-windows.sh)
  [[ -n $code ]] || { echo "FAILED: test-windows.sh has no remove_stale_registrations"; return 1; }
  eval "$code"
  true &
  gone=$!
  wait "$gone"
  (exec -a scripts/test-windows.sh sleep 60) &
  running=$!
  sleep 60 &
  other=$!
  pids=("$running" "$other")
  # Entries that match nothing real, whatever their names say.
  for e in "colorprobe-qemu-i386-$gone" "colorprobe-qemu-i386-$running" "colorprobe-qemu-i386-$other" \
    "colorprobe-qemu-i386-$$" qemu-i386 colorprobe-qemu-i386-x; do
    printf '%s' ":$e:M::\\x00colorprobe-test::/bin/false:" >"$binfmt/register"
  done
  local said
  said=$(remove_stale_registrations)
  echo "$said"
  kill "${pids[@]}"
  wait "${pids[@]}" 2>/dev/null || true
  left=$(find "$binfmt" -mindepth 1 -maxdepth 1 ! -name register ! -name status -printf '%f\n' | sort | xargs)
  local expected
  expected=$(printf '%s\n' "colorprobe-qemu-i386-$running" qemu-i386 colorprobe-qemu-i386-x | sort | xargs)
  echo "left: $left"
  [[ $left == "$expected" ]] || { echo "FAILED: left $left, not $expected"; return 1; }
}
if [[ ${1:-} == stale-registrations ]]; then
  stale_registrations
  exit "$?"
fi

bash scripts/install-deps.sh package-checks
if [[ $(id -u) -eq 0 && ${COLORPROBE_APT_SOURCES_TEST_INSIDE:-} != 1 ]]; then
  COLORPROBE_APT_SOURCES_TEST_INSIDE=1 exec unshare --mount --propagation private -- bash "$0"
fi
started=$SECONDS
step() { echo "=== [$((SECONDS - started)) s] $*"; }
archive=$(apt_debian_archive)
work=$repo/build/apt-sources-test
root=$work/root
mounted=()
cleanup() {
  local i all=1
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" || umount -l "${mounted[i]}" ||
      { echo "test-apt-sources: could not unmount ${mounted[i]}" >&2; all=0; }
  done
  mounted=()
  if [[ $all -eq 1 && -d $root ]] && ! findmnt -rn -o TARGET | grep -q "^$root/"; then
    rm -rf "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mount_at() {
  mount "$@"
  mounted+=("${*: -1}")
}
rm -rf "$work"
mkdir -p "$work"

# --- The table: source files, the archive read from them, and what adding
# bookworm-backports does.
step "apt's sources read from files of each kind"
fixture=$work/fixture
key=/usr/share/keyrings/debian-archive-keyring.gpg
# Writes the case's files into $fixture/etc.
write_case() {
  local etc=$fixture/etc
  rm -rf "$fixture"
  mkdir -p "$etc/sources.list.d" "$etc/apt.conf.d" "$etc/mirrors"
  case $1 in
  installer)
    cat >"$etc/sources.list" <<EOF
# deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm contrib main

deb-src http://src.example.invalid/debian/ bookworm main
deb [ arch=amd64 signed-by=$key ] http://deb.example.invalid/debian/ bookworm main non-free-firmware # here
deb http://security.example.invalid/debian-security bookworm-security main
EOF
    ;;
  image)
    cat >"$etc/sources.list.d/debian.sources" <<EOF
# A comment before the stanza.
Types: deb
URIs: http://deb.example.invalid/debian http://second.example.invalid/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: http://security.example.invalid/debian-security
Suites: bookworm-security
Components: main
EOF
    ;;
  disabled)
    cat >"$etc/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: http://old.example.invalid/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://old.example.invalid/debian
Suites: bookworm-backports
Components: main
enabled: No

types: deb
uris: http://deb.example.invalid/debian
suites: bookworm
components: main
Signed-By: $key
EOF
    echo "# deb http://old.example.invalid/debian bookworm-backports main" >"$etc/sources.list"
    ;;
  cloud | cloud-gz | cloud-one-line)
    local list=$etc/mirrors/debian.list
    printf '# the mirrors\n\n  \nhttp://deb.example.invalid/debian/\tpriority:1 type:index\n%s\n' \
      http://second.example.invalid/debian/ >"$list"
    if [[ $1 == cloud-gz ]]; then
      gzip "$list"
      list+=.gz
    fi
    if [[ $1 == cloud-one-line ]]; then
      echo "deb mirror+file:$list bookworm main" >"$etc/sources.list"
    else
      printf 'Types: deb\nURIs: mirror+file://%s\nSuites: bookworm bookworm-updates\nComponents: main\n' \
        "$list" >"$etc/sources.list.d/debian.sources"
    fi
    ;;
  backports-one-line)
    printf 'Types: deb\nURIs: http://deb.example.invalid/debian\nSuites: bookworm\nComponents: main\n' \
      >"$etc/sources.list.d/debian.sources"
    echo "deb [signed-by=$key] http://deb.example.invalid/debian bookworm-backports main" \
      >"$etc/sources.list.d/backports.list"
    ;;
  backports-same-stanza)
    printf 'Types: deb\nURIs: http://deb.example.invalid/debian\nSuites: %s\nComponents: main\n' \
      "bookworm bookworm-backports" >"$etc/sources.list.d/debian.sources"
    ;;
  no-debian)
    printf 'deb-src http://deb.example.invalid/debian bookworm main\n' >"$etc/sources.list"
    printf 'Types: deb\nURIs: http://security.example.invalid/debian-security\nSuites: bookworm-security\n' \
      >"$etc/sources.list.d/debian.sources"
    ;;
  mirror-ftp)
    echo "deb mirror+ftp://lists.example.invalid/debian.list bookworm main" >"$etc/sources.list"
    ;;
  esac
  cat >"$fixture/apt.conf" <<EOF
Dir::Etc "$etc";
Dir::State "$fixture/state";
Dir::Cache "$fixture/cache";
EOF
}
# case | the archive read ("error" when there must be none) | the entry for
# bookworm-backports added ("-" when none must be: there is one, or none
# can be made)
cases=(
  "installer|http://deb.example.invalid/debian/|deb [arch=amd64 signed-by=$key] http://deb.example.invalid/debian/ bookworm-backports main"
  "image|http://deb.example.invalid/debian|Types: deb URIs: http://deb.example.invalid/debian http://second.example.invalid/debian Suites: bookworm-backports Components: main Signed-By: -----BEGIN PGP PUBLIC KEY BLOCK----- . mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w -----END PGP PUBLIC KEY BLOCK-----"
  "disabled|http://deb.example.invalid/debian|Types: deb uris: http://deb.example.invalid/debian Suites: bookworm-backports Components: main Signed-By: $key"
  "cloud|http://deb.example.invalid/debian/|Types: deb URIs: mirror+file://$fixture/etc/mirrors/debian.list Suites: bookworm-backports Components: main"
  "cloud-gz|http://deb.example.invalid/debian/|Types: deb URIs: mirror+file://$fixture/etc/mirrors/debian.list.gz Suites: bookworm-backports Components: main"
  "cloud-one-line|http://deb.example.invalid/debian/|deb mirror+file:$fixture/etc/mirrors/debian.list bookworm-backports main"
  "backports-one-line|http://deb.example.invalid/debian|-"
  "backports-same-stanza|http://deb.example.invalid/debian|-"
  "no-debian|error|-"
  "mirror-ftp|error|deb mirror+ftp://lists.example.invalid/debian.list bookworm-backports main"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name expected added <<<"$row"
  write_case "$name"
  export APT_CONFIG=$fixture/apt.conf
  before=$(ls "$fixture/etc/sources.list.d")
  read_archive=$(apt_debian_archive bookworm 2>"$work/said") || read_archive=error
  if [[ $read_archive != "$expected" ]]; then
    fail "$name: the archive read is '$read_archive', not '$expected' ($(cat "$work/said"))"
  elif [[ $expected == error && ! -s $work/said ]]; then
    fail "$name: no archive, and no word why"
  fi
  adding=0
  apt_add_suite bookworm-backports bookworm debian-backports main >"$work/said" 2>&1 || adding=$?
  new=$(comm -13 <(echo "$before") <(ls "$fixture/etc/sources.list.d"))
  if [[ $added == - ]]; then
    [[ -z $new ]] || fail "$name: $new was added"
  else
    written=$(xargs <"$fixture/etc/sources.list.d/$new" 2>/dev/null) || written=
    [[ $written == "$added" ]] || fail "$name: added $new: '$written', not '$added'"
  fi
  if [[ $expected == error && $added == - ]]; then
    [[ $adding -ne 0 ]] || fail "$name: adding from no Debian entry did not fail"
    unset APT_CONFIG
    echo "$name: none read, none added: $(head -c 160 "$work/said")"
    continue
  fi
  # apt's own reading: backports there, and nothing said (an entry twice
  # is "configured multiple times").
  apt-get --print-uris update >"$work/uris" 2>"$work/apt-said" || fail "$name: apt-get --print-uris failed"
  grep -q "dists/bookworm-backports/InRelease'" "$work/uris" || fail "$name: apt fetches no bookworm-backports"
  [[ ! -s $work/apt-said ]] || fail "$name: apt said $(cat "$work/apt-said")"
  unset APT_CONFIG
  echo "$name: $read_archive, ${new:-nothing added}"
done

step "a registration left by a killed test-windows.sh"
unshare --user --map-root-user --mount --propagation private -- bash "$0" stale-registrations ||
  fail "the registration left by a killed run"

# --- One Debian 12 root, its /etc/apt written in each style.
if [[ $(id -u) -ne 0 ]]; then
  echo "=== the Debian 12 root: not run, debootstrap and chroot need root"
  exit $status
fi
step "debootstrap --variant=minbase bookworm from $archive"
debootstrap --variant=minbase bookworm "$root" "$archive" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log" >&2; exit 1; }
mount_at -t proc proc "$root/proc"
# dpkg runs maintainer scripts on a terminal of their own.
mount_at --bind /dev/pts "$root/dev/pts"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
mkdir -p "$root/colorprobe/scripts"
cp scripts/apt-sources.sh scripts/kernel-i386.sh scripts/install-deps.sh "$root/colorprobe/scripts/"

apt_etc=$root/etc/apt
write_style() {
  rm -rf "$apt_etc/sources.list" "$apt_etc/sources.list.d" "$apt_etc/mirrors"
  mkdir -p "$apt_etc/sources.list.d"
  case $1 in
  one-line)
    printf '# deb cdrom:[Debian GNU/Linux 12]/ bookworm main\n\ndeb %s bookworm main\n' \
      "$archive" >"$apt_etc/sources.list"
    ;;
  deb822)
    printf 'Types: deb\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: %s\n' \
      "$archive" "$key" >"$apt_etc/sources.list.d/debian.sources"
    ;;
  mirror+file)
    mkdir -p "$apt_etc/mirrors"
    printf '%s\n' "$archive" >"$apt_etc/mirrors/debian.list"
    printf 'Types: deb\nURIs: mirror+file:///etc/apt/mirrors/debian.list\nSuites: %s\nComponents: main\n' \
      "bookworm bookworm-updates" >"$apt_etc/sources.list.d/debian.sources"
    ;;
  existing-backports)
    printf 'deb [signed-by=%s] %s bookworm main\ndeb [signed-by=%s] %s bookworm-backports main\n' \
      "$key" "$archive" "$key" "$archive" >"$apt_etc/sources.list"
    ;;
  esac
}
# style | the file install-deps.sh adds ("-": none)
styles=(
  "one-line|debian-backports.list"
  "deb822|debian-backports.sources"
  "mirror+file|debian-backports.sources"
  "existing-backports|-"
)
for row in "${styles[@]}"; do
  IFS='|' read -r style added <<<"$row"
  step "$style sources in the Debian 12 root"
  write_style "$style"
  before=$(ls "$apt_etc/sources.list.d")
  found=$(in_root bash -c '. /colorprobe/scripts/apt-sources.sh && apt_debian_archive') || found=
  [[ $found == "$archive" ]] || fail "$style: the archive found is '$found', not $archive"
  log=$work/install-deps-$style.log
  if in_root env COLORPROBE_KERNEL_RUNS_I386=no bash /colorprobe/scripts/install-deps.sh emulator \
    >"$log" 2>&1; then
    new=$(comm -13 <(echo "$before") <(ls "$apt_etc/sources.list.d") | xargs)
    [[ $new == "${added#-}" ]] || fail "$style: install-deps.sh added '${new:-nothing}', not '${added#-}'"
    ! grep -E '^(W|E):' "$log" || fail "$style: apt warned"
    candidate=$(in_root apt-cache -t bookworm-backports policy qemu-user | sed -n 's/^ *Candidate: //p')
    installed=$(in_root dpkg-query -W -f='${Version}' qemu-user 2>/dev/null) || installed=none
    [[ $candidate == *bpo12* ]] || fail "$style: the bookworm-backports candidate of qemu-user is '$candidate'"
    in_root dpkg --compare-versions "$installed" ge 1:10 ||
      fail "$style: qemu-user $installed was installed, not 10 or later"
    echo "$style: archive $found; added ${new:-nothing}; qemu-user candidate $candidate, installed $installed"
  else
    tail -n 5 "$log"
    fail "$style: install-deps.sh emulator"
  fi
  in_root dpkg --purge qemu-user >/dev/null 2>&1 || true
done

# --- A /tmp that forbids executing.
step "noexec temporary folders in the Debian 12 root"
write_style deb822
# 0: runs i386 programs, 1: refuses them, 2: cannot tell.
probe() { in_root env TMPDIR=/tmp bash -c '. /colorprobe/scripts/kernel-i386.sh; kernel_runs_i386; echo $?'; }
truth=$(probe)
mount_at -t tmpfs -o noexec,size=1m tmpfs "$root/tmp"
answer=$(probe)
echo "i386 probe: $truth with /tmp executable, $answer with /tmp noexec (0 runs, 1 refused, 2 cannot tell)"
[[ $truth == [01] ]] || fail "the probe says $truth with /tmp executable"
[[ $answer == "$truth" ]] || fail "with /tmp noexec the probe says $answer, not $truth"
mkdir -p "$root/dev/shm" "$root/colorprobe/build"
for dir in var/tmp dev/shm colorprobe/build; do
  mount_at -t tmpfs -o noexec,size=1m tmpfs "$root/$dir"
done
answer=$(probe)
echo "i386 probe: $answer with every temporary folder and the build folder noexec"
[[ $answer == 2 ]] || fail "with every folder noexec the probe says $answer, not 2 (cannot tell)"
before=$(ls "$apt_etc/sources.list.d")
in_root bash /colorprobe/scripts/install-deps.sh emulator >"$work/install-deps-noexec.log" 2>&1 ||
  { cat "$work/install-deps-noexec.log"; fail "install-deps.sh emulator with every folder noexec"; }
cat "$work/install-deps-noexec.log"
[[ $(ls "$apt_etc/sources.list.d") == "$before" ]] || fail "with every folder noexec, backports were added"
[[ $(in_root dpkg-query -W -f='${Status}' qemu-user 2>/dev/null) != "install ok installed" ]] ||
  fail "with every folder noexec, qemu-user was installed"

step "done"
exit $status
