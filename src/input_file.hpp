// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// Opening a database file for reading, reading its first bytes and closing it, through the
// system's own calls.
#ifndef PREFIXDB_INPUT_FILE_HPP
#define PREFIXDB_INPUT_FILE_HPP

#include "native_char.hpp"
#include "prefixdb_header.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>

namespace prefixdb {

struct InputFile {
#ifdef _WIN32
    void* handle;
#else
    int descriptor;
#endif
    // Room for the whole header, which then takes a single read.
    std::array<unsigned char, 8> buffer;
    std::size_t filled;
    std::size_t taken;
    bool at_end;
    int error; // the errno value of a failed read, 0 while none failed
};

// Opens name for reading without ever creating it; other programs may go on reading, writing,
// renaming and deleting the file meanwhile. Returns 0, or the errno value that tells why the
// file cannot be opened (EISDIR for a directory where the system refuses to open one).
int open_input(const NativeChar* name, InputFile& file);

// The stream that read_header reads; it never reads past the eighth byte of the file.
ByteStream byte_stream(InputFile& file);

void close_input(InputFile& file);

// What became of one file named on the command line.
enum class Outcome { database, cannot_open, not_database };

struct Inspection {
    Outcome outcome;
    PrefixDbHeader header; // the header of a database
    int error;             // why a file cannot be opened: an errno value
};

// Opens name, reads its header and closes it: the one place that decides whether a file cannot
// be opened or is no database. Internal linkage, so that each caller inlines its own copy.
static inline Inspection inspect(const NativeChar* name) {
    InputFile file{};
    const int error = open_input(name, file);
    if (error != 0) {
        return {Outcome::cannot_open, {}, error};
    }
    const std::optional<PrefixDbHeader> header = read_header(byte_stream(file));
    close_input(file);
    // A directory opens for reading on some systems and fails only at the first read; it is
    // refused as the systems that fail the open refuse it, at no cost for other files.
    if (!header && file.error == EISDIR) {
        return {Outcome::cannot_open, {}, EISDIR};
    }
    if (!header) {
        return {Outcome::not_database, {}, 0};
    }
    return {Outcome::database, *header, 0};
}

} // namespace prefixdb

#endif
