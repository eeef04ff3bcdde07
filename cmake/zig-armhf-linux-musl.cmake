# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Static 32-bit ARM Linux executables with hardware floating point (Debian's armhf) against musl,
# for ARMv6 with VFPv2, so that one executable serves every Raspberry Pi, the first included, and
# every later ARM system in 32-bit mode. Tested on that processor under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PREFIXDB_ARCHITECTURE armhf)
set(PREFIXDB_ZIG_TARGET arm-linux-musleabihf)
set(PREFIXDB_ZIG_CPU arm1176jzf_s)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-static.cmake)
