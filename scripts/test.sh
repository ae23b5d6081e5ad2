#!/usr/bin/env bash
# Builds the tools twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Two runs in one checkout take turns with the build folders; runs in
# different checkouts share nothing (each test run has a folder of its own).
exec 9>".test.lock"
flock 9
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLS_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTOOLS_SANITIZE=ON -DTOOLS_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
# A sanitizer report exits with its own status, so a death test that expects
# exit code 1 cannot mistake one for the fatal error it looks for.
(cd build-asan && ASAN_OPTIONS=exitcode=66 UBSAN_OPTIONS=print_stacktrace=1:exitcode=67 ctest --output-on-failure -j "$jobs")
echo "all tests passed (plain and sanitizer builds)"
