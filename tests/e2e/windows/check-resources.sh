#!/usr/bin/env bash
# Reads ColorProbe.exe's resources from the file, as any tool outside Windows
# would (wrestool and icotool from icoutils): the first icon group holds 16,
# 24, 32, 48 and 256 px images, and the version block is Japanese (041104B0,
# translation 0x0411 / 1200) with the project's version and the texts below.
#   check-resources.sh PROGRAM VERSION
set -euo pipefail
exe=$1
version=$2
for tool in wrestool icotool iconv; do
  command -v "$tool" >/dev/null || { echo "check-resources: $tool is missing" >&2; exit 1; }
done
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

listing=$(wrestool --list "$exe")
first_group=$(grep -m1 'type=group_icon' <<<"$listing" || true)
[[ $first_group == *"--name=1 "* ]] || fail "the first icon group is not id 1: '$first_group'"
icon=$(mktemp)
trap 'rm -f "$icon"' EXIT
wrestool --extract --type=14 --name=1 "$exe" >"$icon"
sizes=$(icotool --list "$icon" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')
[[ $sizes == "16 24 32 48 256 " ]] || fail "icon sizes are '$sizes', not '16 24 32 48 256 '"
echo "icon group 1: $sizes"

# The version block's strings are UTF-16 with null terminators: as UTF-8, a
# line that ends in a key (after the entry's length fields), then its value.
block=$(wrestool --extract --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 -c |
  tr '\0' '\n' | tr -s '\n')
expect_value() {
  local name=$1 want=$2
  local got
  got=$(grep -A1 "$name\$" <<<"$block" | tail -n1 || true)
  [[ $got == "$want" ]] || fail "$name is '$got', not '$want'"
}
grep -q '041104B0$' <<<"$block" || fail "no Japanese string block 041104B0"
expect_value CompanyName "ColorProbe プロジェクト"
expect_value FileDescription "画面の色を判定するツール"
expect_value FileVersion "$version"
expect_value InternalName "ColorProbe"
expect_value LegalCopyright "Copyright © 2026 ColorProbe プロジェクト"
expect_value OriginalFilename "ColorProbe.exe"
expect_value ProductName "ColorProbe"
expect_value ProductVersion "$version"
# Translation: the words 0x0411 and 0x04B0, little-endian, after the name.
translation=$(wrestool --extract --raw --type=16 "$exe" | od -An -tx1 -v | tr -d ' \n')
translation_key=$(printf 'Translation' | iconv -t UTF-16LE | od -An -tx1 -v | tr -d ' \n')
[[ $translation == *"${translation_key}0000"*"1104b004" ]] ||
  fail "the translation is not 0x0411, 1200"
[[ $status -eq 0 ]] && echo "version block 041104B0: $version, Japanese texts as expected"
exit $status
