#!/usr/bin/env bash
# Tamsel as its users get it: installed into an empty prefix (natively and for
# 32- and 64-bit Windows), a project outside the tree built against it with
# find_package and with pkg-config and run, and the .deb and both zips of
# scripts/package checked.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash tests/install/check_install.sh native win32 win64 packages
