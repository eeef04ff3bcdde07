// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
#include "executable_path.hpp"

#include <climits>
#include <cstdlib>
#include <string_view>

#if defined(_WIN32)
#include <vector>

#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <cstdint>

#include <mach-o/dyld.h>
#elif defined(__FreeBSD__) || defined(__NetBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

namespace prefixdb {
namespace {

// The name the usage text shows when no path for the program can be found or stored.
constexpr std::string_view program_name = "prefixdb-version";

#ifdef PATH_MAX
// realpath takes no buffer size and may write up to PATH_MAX bytes into out.text, so the array
// must be at least that large.
static_assert(max_path >= PATH_MAX, "realpath writes up to PATH_MAX bytes");
#endif

// A path needs one more byte for its NUL, so a 4096-byte path fails against a 4096-byte array; out
// is left untouched on failure.
bool copy_path(std::string_view path, ExecutablePath& out) {
    if (path.size() >= out.text.size()) {
        return false;
    }
    path.copy(out.text.data(), path.size());
    out.text[path.size()] = '\0';
    return true;
}

// Each system's own answer to "which file is running", resolved to the real file.
#if defined(_WIN32)
bool system_reported_path(ExecutablePath& out) {
    std::vector<wchar_t> wide(MAX_PATH);
    // GetModuleFileNameW returns the full buffer size when it truncates, so a length below the
    // size means the name is whole; otherwise the buffer doubles from MAX_PATH and the call is
    // repeated.
    while (true) {
        const DWORD length =
            GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
        if (length == 0) {
            return false;
        }
        if (length < wide.size()) {
            break;
        }
        // The name was cut short to fit: try again with more room.
        wide.resize(wide.size() * 2);
    }
    // UTF-8, whatever the code page: the path may hold any character the file system allows.
    return WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, out.text.data(),
                               static_cast<int>(out.text.size()), nullptr, nullptr) > 0;
}
#elif defined(__APPLE__)
bool system_reported_path(ExecutablePath& out) {
    ExecutablePath raw{};
    auto size = static_cast<std::uint32_t>(raw.text.size());
    // The reported path may hold symbolic links or relative parts, hence the realpath step.
    return _NSGetExecutablePath(raw.text.data(), &size) == 0 &&
           realpath(raw.text.data(), out.text.data()) != nullptr;
}
#elif defined(__FreeBSD__) || defined(__NetBSD__)
bool system_reported_path(ExecutablePath& out) {
#if defined(__FreeBSD__)
    // The -1 names the calling process.
    const int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
#else
    const int name[] = {CTL_KERN, KERN_PROC_ARGS, -1, KERN_PROC_PATHNAME};
#endif
    std::size_t size = out.text.size();
    // The reported size counts the terminating NUL, so a size of 1 is an empty path and counts as
    // failure.
    return sysctl(name, 4, out.text.data(), &size, nullptr, 0) == 0 && size > 1;
}
#elif defined(__linux__)
bool system_reported_path(ExecutablePath& out) {
    // readlink neither terminates the text nor reports a cut, so a length that fills the whole
    // array is taken as a possible cut and rejected.
    const ssize_t length = readlink("/proc/self/exe", out.text.data(), out.text.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= out.text.size()) {
        return false;
    }
    out.text[static_cast<std::size_t>(length)] = '\0';
    return true;
}
#else
bool system_reported_path(ExecutablePath&) {
    return false;
}
#endif

#if !defined(_WIN32)
bool is_executable_file(const char* path) {
    struct stat status {};
    // stat follows links; a directory or non-executable file of the same name in some directory is
    // passed over.
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}

// Tries each colon-separated entry in order and stops at the first executable match:
// "/usr/bin::/bin" tries /usr/bin/name, ./name, then /bin/name.
bool find_in_search_path(std::string_view name, std::string_view search_path, ExecutablePath& out) {
    while (true) {
        const std::size_t colon = search_path.find(':');
        std::string_view directory = search_path.substr(0, colon);
        if (directory.empty()) {
            directory = ".";
        }
        ExecutablePath candidate{};
        const std::size_t length = directory.size() + 1 + name.size();
        // A candidate too long for the buffer is skipped rather than cut short.
        if (length < candidate.text.size()) {
            directory.copy(candidate.text.data(), directory.size());
            candidate.text[directory.size()] = '/';
            name.copy(candidate.text.data() + directory.size() + 1, name.size());
            candidate.text[length] = '\0';
            if (is_executable_file(candidate.text.data()) &&
                realpath(candidate.text.data(), out.text.data()) != nullptr) {
                return true;
            }
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        // Reached only when a colon was found, so colon + 1 cannot wrap around from npos.
        search_path.remove_prefix(colon + 1);
    }
}

bool find_program(std::string_view name, const char* search_path, ExecutablePath& out) {
    if (name.find('/') != std::string_view::npos) {
        // A missing file makes realpath fail, and no search of the path follows.
        return realpath(name.data(), out.text.data()) != nullptr;
    }
    // A null search path, as getenv returns when PATH is unset, finds nothing.
    return search_path != nullptr && find_in_search_path(name, search_path, out);
}
#endif

} // namespace

#if defined(_WIN32)
// argv0 is not used here; the only fallback is the installed name.
ExecutablePath executable_path(const NativeChar*) {
    ExecutablePath path{};
    if (!system_reported_path(path)) {
        copy_path(program_name, path);
    }
    return path;
}
#else
ExecutablePath resolve_program(const char* argv0, const char* search_path) {
    ExecutablePath path{};
    if (argv0 == nullptr || *argv0 == '\0') {
        copy_path(program_name, path);
        return path;
    }
    // Falls back in order: the resolved absolute path, argv0 as given, and the installed name when
    // argv0 is too long to store.
    if (!find_program(argv0, search_path, path) && !copy_path(argv0, path)) {
        copy_path(program_name, path);
    }
    return path;
}

ExecutablePath executable_path(const char* argv0) {
    ExecutablePath path{};
    // The system's answer is taken first; argv0 and PATH are only consulted when it fails.
    if (system_reported_path(path)) {
        return path;
    }
    return resolve_program(argv0, std::getenv("PATH"));
}
#endif

} // namespace prefixdb
