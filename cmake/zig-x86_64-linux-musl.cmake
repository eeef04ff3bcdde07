# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Static x86-64 Linux executables against musl.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PREFIXDB_ZIG_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-static.cmake)
