# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Fully static Linux executables against musl, built with Zig: they start faster than any
# dynamically linked program and run on every Linux distribution of their architecture. The
# including file sets CMAKE_SYSTEM_PROCESSOR, PREFIXDB_ZIG_TARGET, optionally PREFIXDB_ZIG_CPU, and
# CMAKE_CROSSCOMPILING_EMULATOR where the host cannot run the result itself.
set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
