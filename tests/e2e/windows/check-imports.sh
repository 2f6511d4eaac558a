#!/usr/bin/env bash
# Fails when a program imports a DLL that Windows does not ship: the programs
# are linked statically, so a DLL of the tool chain (libstdc++, libgcc,
# winpthread) must never appear beside them.
#   check-imports.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1
shift
system=" kernel32.dll user32.dll gdi32.dll comctl32.dll msvcrt.dll advapi32.dll shell32.dll
  ole32.dll oleaut32.dll dwmapi.dll version.dll psapi.dll shlwapi.dll uxtheme.dll imm32.dll
  comdlg32.dll winmm.dll ntdll.dll "
status=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  [[ -n $dlls ]] || { echo "$program: no imports read"; status=1; continue; }
  for dll in $dlls; do
    if [[ $system != *" $dll "* ]]; then
      echo "$program imports $dll, which is not a system DLL"
      status=1
    fi
  done
  echo "$(basename "$program"): $(echo $dlls)"
done
exit $status
