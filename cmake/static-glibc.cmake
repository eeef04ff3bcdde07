# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Static s390x Linux executables against glibc, with Debian's cross compiler: Zig cannot build for
# IBM Z. cmake/platform.cmake includes it for the row whose toolchain is glibc, with the triple and
# the emulator of that row. The compiler's default processor must be the row's oldest one (the
# z196), which it checks rather than name, so that the executables stay those that its default
# has always built.
#
# The C library linked is not the cross compiler's own but Debian 12's s390x glibc, headers and
# all, which scripts/s390x-glibc.sh fetches with its source of the same version into
# PREFIXDB_S390X_GLIBC (build/s390x-glibc by default), so that a release can carry the complete
# source of the library inside the executable. The executables stay at a fixed address, as the
# releases before had them.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
execute_process(COMMAND ${PREFIXDB_CROSS_TRIPLE}-gcc -Q --help=target
    OUTPUT_VARIABLE target_help ERROR_QUIET)
if(NOT target_help MATCHES "-march=[ \t]+${PREFIXDB_PLATFORM_CPU}[\r\n]")
    message(FATAL_ERROR "${PREFIXDB_CROSS_TRIPLE}-gcc does not build for ${PREFIXDB_PLATFORM_CPU} by default.")
endif()

if(NOT PREFIXDB_S390X_GLIBC)
    get_filename_component(PREFIXDB_S390X_GLIBC ${CMAKE_CURRENT_LIST_DIR}/../build/s390x-glibc
        ABSOLUTE)
endif()
set(PREFIXDB_S390X_GLIBC ${PREFIXDB_S390X_GLIBC} CACHE PATH
    "Where scripts/s390x-glibc.sh keeps the s390x C library and its source")
set(sysroot ${PREFIXDB_S390X_GLIBC}/sysroot)
if(NOT EXISTS ${sysroot}/usr/lib/s390x-linux-gnu/libc.a)
    execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/s390x-glibc.sh
        ${PREFIXDB_S390X_GLIBC} RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0)
        message(FATAL_ERROR "scripts/s390x-glibc.sh could not fetch the s390x C library")
    endif()
endif()

# The C++ library's headers and the compiler's own, then the fetched C library's in place of the
# cross compiler's; its start files and libc.a before the cross compiler's too.
execute_process(COMMAND ${PREFIXDB_CROSS_TRIPLE}-g++ -dumpversion
    OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PREFIXDB_CROSS_TRIPLE}-g++ -print-file-name=include
    OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(cxx_include /usr/${PREFIXDB_CROSS_TRIPLE}/include/c++/${gcc_version})
string(JOIN " " CMAKE_CXX_FLAGS_INIT -nostdinc
    -isystem ${cxx_include} -isystem ${cxx_include}/${PREFIXDB_CROSS_TRIPLE}
    -isystem ${cxx_include}/backward -isystem ${gcc_include}
    -isystem ${sysroot}/usr/include/${PREFIXDB_CROSS_TRIPLE} -isystem ${sysroot}/usr/include)
string(JOIN " " CMAKE_EXE_LINKER_FLAGS_INIT -static -B${sysroot}/usr/lib/${PREFIXDB_CROSS_TRIPLE}/
    -L${sysroot}/usr/lib/${PREFIXDB_CROSS_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
