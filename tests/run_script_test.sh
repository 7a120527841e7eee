#!/usr/bin/env bash
# Runs one script with the program. The script passes when it exits with 0; when NAME.lua.expected
# exists, what the script prints after the start-up report must equal it exactly. A script that
# needs arguments lists them on a first line of the form "-- args: a b c".
set -u
korvan=$1
script=$2
args=$(sed -n '1s/^-- args: //p' "$script")
# The helpers the scripts share: local testing = require "testing".
LUA_PATH="$(cd "$(dirname "$0")" && pwd)/lua/?.lua;;"
export LUA_PATH
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# shellcheck disable=SC2086
"$korvan" "$script" $args >"$out"
rc=$?
if [ $rc -ne 0 ]; then
  cat "$out"
  echo "script exited with $rc"
  exit 1
fi
if [ -f "$script.expected" ]; then
  # The start-up report ends at the first empty line.
  if ! awk 'seen { print } !seen && /^$/ { seen = 1 }' "$out" | diff -u "$script.expected" -; then
    echo "output differs from $script.expected"
    exit 1
  fi
fi
exit 0
