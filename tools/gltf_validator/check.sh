#!/bin/sh
# Runs a test binary whose tests write GLB files into a folder (ZORV_GLTF_VALIDATE_DIR), then checks
# every file there with the glTF validator. Exit 77 (skipped) without node or the validator package.
set -u
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1; then
  echo "node is not installed: skipped"
  exit 77
fi
if [ ! -d "$here/node_modules/gltf-validator" ]; then
  echo "the gltf-validator package is not installed (scripts/deps installs it with npm ci): skipped"
  exit 77
fi
rm -rf "$out" && mkdir -p "$out" || exit 1
if ! ZORV_GLTF_VALIDATE_DIR=$out "$bin" >"$out.log" 2>&1; then
  cat "$out.log"
  echo "$bin failed"
  exit 1
fi
exec node "$here/validate.js" "$out"
