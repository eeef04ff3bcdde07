# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Static 32-bit ARM Linux executables with software floating point (Debian's armel) against
# musl, for ARMv5TE. Tested on that processor under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PREFIXDB_ARCHITECTURE armel)
set(PREFIXDB_ZIG_TARGET arm-linux-musleabi)
set(PREFIXDB_ZIG_CPU arm926ej_s)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-static.cmake)
