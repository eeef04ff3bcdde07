// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
#include "windows_error.hpp"

#ifdef _WIN32
#include <cerrno>

#include <windows.h>

namespace prefixdb {

// Any code not listed falls back to EINVAL, so an unexpected failure still gets a message.
int errno_for(unsigned long windows_error) {
    switch (windows_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        // Each way a name can fail to lead to a file, a name that is too long included, reads as a
        // missing file.
        return ENOENT;
    // Sharing and lock violations, where another process holds the file, also read as permission
    // denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    // Both disk-full codes become ENOSPC, the reason the tests expect when writing to a full
    // device.
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    // A pipe whose reader has gone; Wine reports the last of these.
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    default:
        return EINVAL;
    }
}

} // namespace prefixdb
#endif
