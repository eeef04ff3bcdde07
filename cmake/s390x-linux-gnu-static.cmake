# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Static s390x Linux executables against glibc, with Debian's cross compiler: Zig cannot build for
# IBM Z. Debian's cross C library has no start file for static position-independent executables,
# so these are static executables at a fixed address. The compiler's default processor is the
# z196; the tests run on that processor under qemu-user (scripts/qemu-s390x-z196).
set(PREFIXDB_CROSS_TRIPLE s390x-linux-gnu)
set(PREFIXDB_CROSS_PROCESSOR s390x)
set(PREFIXDB_CROSS_QEMU ${CMAKE_CURRENT_LIST_DIR}/../scripts/qemu-s390x-z196)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
