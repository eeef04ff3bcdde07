// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// A library that the end-to-end tests preload into a dynamically linked build of the tool. Its
// close of standard output closes the descriptor, then fails with the errno value that
// PREFIXDB_CLOSE_ERROR holds, as a file system does that reports a failed write only when the file
// is closed; no real one here fails on demand. It creates the file PREFIXDB_CLOSE_MARK names when
// it does so, for the test to tell a build that loaded it from one that cannot load it.
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names it __fd.
extern "C" int close(int descriptor) {
    using Close = int (*)(int);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym names a function.
    static const auto real_close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    const int result = real_close(descriptor);
    const char* error = std::getenv("PREFIXDB_CLOSE_ERROR");
    const char* mark = std::getenv("PREFIXDB_CLOSE_MARK");
    if (descriptor != STDOUT_FILENO || result != 0 || error == nullptr || mark == nullptr) {
        return result;
    }
    const int marked = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marked >= 0) {
        real_close(marked);
    }
    errno = static_cast<int>(std::strtol(error, nullptr, 10));
    return -1;
}
