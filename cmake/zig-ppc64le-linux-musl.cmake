# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Static 64-bit little-endian POWER Linux executables against musl, for POWER8, the oldest
# processor that runs little-endian Linux. Tested on that processor under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(PREFIXDB_ZIG_TARGET powerpc64le-linux-musl)
set(PREFIXDB_ZIG_CPU pwr8)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le -cpu power8)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-static.cmake)
