# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Static 32-bit x86 Linux executables against musl, for the i686 without SSE. Tested on a
# Pentium II under qemu-user, and natively where the host kernel runs 32-bit programs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PREFIXDB_ZIG_TARGET x86-linux-musl)
set(PREFIXDB_ZIG_CPU i686)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -cpu pentium2)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux-static.cmake)
