#!/usr/bin/env bash
# Builds everything and runs every test. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

status=0
passed=0
failed=0
run() {
  echo "=== $1"
  if bash "scripts/$1"; then
    passed=$((passed + 1))
  else
    echo "=== $1 FAILED"
    failed=$((failed + 1))
    status=1
  fi
}

run test-linux.sh
run test-package.sh
run test-debian-releases.sh
run test-kde-vm.sh
run test-apt-sources.sh
run test-newcomer.sh
run test-windows.sh
run test-hardening.sh
echo "suites: $passed passed, $failed failed"
exit $status
