#!/bin/sh
# Each shared object given exports the five calls and nothing else.
set -eu
expected="AddComment
AddXcpCommand
CaptureOptions
ClearBuffer
GetXcpCommand"
for lib in "$@"; do
  actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
  if [ "$actual" != "$expected" ]; then
    echo "exported symbols of $lib differ from the five calls:"
    echo "$actual"
    exit 1
  fi
  echo "$lib exports: $(echo "$actual" | tr '\n' ' ')"
done
