# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Static 64-bit RISC-V Linux executables against musl, for RV64GC, the base that Linux
# distributions require. Tested on the SiFive U54, an RV64GC core, under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(PREFIXDB_ZIG_TARGET riscv64-linux-musl)
set(PREFIXDB_ZIG_CPU baseline_rv64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -cpu sifive-u54)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-static.cmake)
