# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Static aarch64 Linux executables against musl, for ARMv8.0. Tested on the Cortex-A53, the
# oldest 64-bit ARM core in wide use (Raspberry Pi 3), under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PREFIXDB_ZIG_TARGET aarch64-linux-musl)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-static.cmake)
