# Whether this kernel runs i386 programs (sourced, not run).

# 0 when it does, natively or through a binfmt_misc registration already
# there; 1 when it refuses them (ENOEXEC); 2 when that cannot be told, as
# where no folder at hand lets a program be executed (noexec). The probe is
# a static i386 program of 93 bytes that only exits (ELF header, one
# loadable segment, then mov eax,1; xor ebx,ebx; int 0x80), tried in each
# folder until one lets it run: the temporary folders, then the checkout's
# build folder, where the tests' own programs run.
kernel_runs_i386() {
  local dir probe status said
  local build
  build=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build
  for dir in "${TMPDIR:-/tmp}" /tmp /var/tmp /dev/shm "$build"; do
    mkdir -p "$dir" 2>/dev/null || continue
    probe=$(mktemp -p "$dir" i386-probe.XXXXXX 2>/dev/null) || continue
    printf '%b' '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
      '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
      '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
      '\x00\x00\x00\x00' \
      '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
      '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
      '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >"$probe"
    chmod +x "$probe"
    # The shell says 126 both for a format the kernel refuses and for a
    # folder that forbids executing; execve's error, in the shell's words,
    # tells them apart. (No execvp: on ENOEXEC glibc hands the file to
    # /bin/sh, whose complaint would read as a third answer.)
    status=0
    said=$(LC_ALL=C bash -c '"$0"' "$probe" 2>&1) || status=$?
    rm -f "$probe"
    if [[ $status -eq 0 ]]; then
      return 0
    elif [[ $status -eq 126 && $said == *"Exec format error"* ]]; then
      return 1
    fi
  done
  return 2
}
