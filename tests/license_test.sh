#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source file says its license in its first lines; documents, data
# (the fuzz corpora among them) and the license texts themselves are not
# source files.
#   license_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if [ -d .git ] && command -v git >/dev/null; then
  files=$(git ls-files --cached --others --exclude-standard)
else
  files=$(find . -path ./.git -prune -o -type f -print | sed 's|^\./||')
fi
missing=$(grep -v -E '(^|/)(LICENSE|README\.md|CONTRIBUTING\.md|\.gitignore)$|^packaging/(changelog|copyright)$|^tests/fixtures/|^fuzz/corpus/|^build' \
  <<<"$files" | while read -r file; do
  [ -f "$file" ] || continue
  head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT' || echo "$file"
done)
[ -z "$missing" ] || { echo "FAIL: no SPDX-License-Identifier line in:" >&2; echo "$missing" >&2; exit 1; }
grep -q '^Copyright (c) 2026 The quorvex-cli authors$' LICENSE || { echo "FAIL: LICENSE" >&2; exit 1; }
echo "license lines: ok"
