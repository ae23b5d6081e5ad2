#!/usr/bin/env bash
# Installs what the build needs when it is missing (a fresh Debian machine).
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v git >/dev/null 2>&1 || need+=(git)  # the export test imports into a repository
# The unified differences are checked against diff and applied by GNU patch.
command -v diff >/dev/null 2>&1 || need+=(diffutils)
command -v patch >/dev/null 2>&1 || need+=(patch)
# The manual pages are made from docs/*.md by lowdown, compressed by gzip
# and checked with groff and man; the Debian package's dependencies are
# computed by dpkg-shlibdeps (dpkg-dev), and its test reads it with dpkg-deb.
command -v lowdown >/dev/null 2>&1 || need+=(lowdown)
command -v gzip >/dev/null 2>&1 || need+=(gzip)
command -v groff >/dev/null 2>&1 || need+=(groff-base)
command -v man >/dev/null 2>&1 || need+=(man-db)
command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
