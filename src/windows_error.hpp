// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// Windows error codes as errno values, so that messages read the same on every system. Empty
// elsewhere, where the system gives errno values itself.
#ifndef PREFIXDB_WINDOWS_ERROR_HPP
#define PREFIXDB_WINDOWS_ERROR_HPP

namespace prefixdb {

#ifdef _WIN32
// The errno value for a Windows error code (a DWORD), as the C library maps the errors that
// opening, reading and writing a file can give, so that messages read the same on every system.
int errno_for(unsigned long windows_error);
#endif

} // namespace prefixdb

#endif
