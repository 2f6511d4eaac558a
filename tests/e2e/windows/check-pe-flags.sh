#!/usr/bin/env bash
# Fails when a program lacks the protections Windows applies only to programs
# that ask for them in their DLL characteristics: DYNAMIC_BASE (ASLR) and
# NX_COMPAT (DEP), and for a 64-bit program HIGH_ENTROPY_VA (ASLR over the
# whole address space).
#   check-pe-flags.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1
shift
status=0
for program in "$@"; do
  header=$("$objdump" -p "$program")
  flags=$(sed -n '/^DllCharacteristics/,/^[^[:space:]]/{s/^[[:space:]]\+\([A-Z_]\+\)$/\1/p}' <<<"$header")
  wanted=(DYNAMIC_BASE NX_COMPAT)
  # PE32+ (magic 020b) is the 64-bit format.
  grep -q '^Magic[[:space:]]\+020b' <<<"$header" && wanted+=(HIGH_ENTROPY_VA)
  for flag in "${wanted[@]}"; do
    if ! grep -qx "$flag" <<<"$flags"; then
      echo "$program: no $flag in its DLL characteristics"
      status=1
    fi
  done
  echo "$(basename "$program"): $(grep '^DllCharacteristics' <<<"$header" | tr -s '\t ' ' ') $(echo $flags)"
done
exit $status
