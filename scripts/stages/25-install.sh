#!/usr/bin/env bash
# Tamsel as its users get it: installed into an empty prefix (natively and for
# 32- and 64-bit Windows), a project outside the tree built against it with
# find_package and with pkg-config and run, the .deb and both zips of
# scripts/package checked, both Windows installers run under Wine (installed,
# used and uninstalled), and the Python wheel installed into a fresh virtual
# environment and used.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tests/install/check_install.sh native win32 win64 packages
# The Python package's wheel in a fresh virtual environment.
bash tests/install/check_python.sh
