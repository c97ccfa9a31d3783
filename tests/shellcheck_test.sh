#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every shell file passes shellcheck at its default severity: the
# scripts, the tests' scripts, the bash completions and CI's entry.
# (zsh and fish completions are not languages shellcheck reads.)
#   tests/shellcheck_test.sh SOURCE_DIR
set -euo pipefail
if ! command -v shellcheck >/dev/null; then
  echo "shellcheck not installed: shell files not checked"
  exit 77
fi
cd "$1"
shellcheck scripts/*.sh tests/*.sh completions/*.bash .ci/run
echo "shellcheck: ok"
