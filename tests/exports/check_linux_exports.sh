#!/bin/sh
# The shared object exports the five calls and nothing else.
set -eu
lib="$1"
expected="AddComment
AddXcpCommand
CaptureOptions
ClearBuffer
GetXcpCommand"
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols of $lib differ from the five calls:"
  echo "$actual"
  exit 1
fi
echo "exports: $(echo "$actual" | tr '\n' ' ')"
