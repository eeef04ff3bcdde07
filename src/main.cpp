// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// prefixdb-version: print the version of each dial prefix database named on the command line.
#include "executable_path.hpp"
#include "input_file.hpp"
#include "output.hpp"
#include "prefixdb_header.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using prefixdb::NativeChar;
using prefixdb::Output;

// The usage text is "<path>: Print the version of an areacode database\n\nUsage: \t<path> file
// ...\n", with the program's own path in both places. "areacode" is the text's own wording, one
// word on purpose, not a typo to correct.
constexpr std::string_view usage_describes = ": Print the version of an areacode database\n\n";
constexpr std::string_view usage_synopsis = "Usage: \t";
constexpr std::string_view usage_arguments = " file ...\n";
constexpr std::string_view cannot_open_message = "Cannot open input file";
constexpr std::string_view not_database_message = "No dial prefix database\n";
constexpr std::string_view cannot_write_message = "Cannot write to standard output";

enum ExitStatus : int {
    status_success = 0,
    status_usage = 1,
    status_cannot_open = 2,
    status_not_database = 3,
    status_cannot_write = 4,
};

[[noreturn]] void usage(Output& output, const NativeChar* argv0) {
    const prefixdb::ExecutablePath self = prefixdb::executable_path(argv0);
    const std::string_view path(self.text.data());
    prefixdb::put(output, path);
    prefixdb::put(output, usage_describes);
    prefixdb::put(output, usage_synopsis);
    prefixdb::put(output, path);
    prefixdb::put(output, usage_arguments);
    prefixdb::flush(output);
    std::exit(status_usage);
}

// The message goes out before the lines still buffered, which then follow; a failure to write
// either does not change the status, which already names the first thing that went wrong.
[[noreturn]] void fail(Output& output, std::string_view message, ExitStatus status) {
    static_cast<void>(
        prefixdb::write_all(prefixdb::standard_error(), message.data(), message.size()));
    prefixdb::flush(output);
    std::exit(status);
}

// "prefix: <the system's text for error>\n", in one write.
[[noreturn]] void fail_with_error(Output& output, std::string_view prefix, int error,
                                  ExitStatus status) {
    std::array<char, 512> message{};
    const std::string_view reason(std::strerror(error));
    const std::size_t reason_length = std::min(reason.size(), message.size() - prefix.size() - 3);
    char* next = std::copy(prefix.begin(), prefix.end(), message.begin());
    *next++ = ':';
    *next++ = ' ';
    next = std::copy_n(reason.begin(), reason_length, next);
    *next++ = '\n';
    fail(output, {message.data(), static_cast<std::size_t>(next - message.data())}, status);
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) {
#else
int main(int argc, char* argv[]) {
#endif
    Output output = prefixdb::standard_output();

    if (argc < 2) {
        usage(output, argc > 0 ? argv[0] : nullptr);
    }

    for (int i = 1; i < argc; ++i) {
        const prefixdb::Inspection inspection = prefixdb::inspect(argv[i]);
        if (inspection.outcome == prefixdb::Outcome::cannot_open) {
            fail_with_error(output, cannot_open_message, inspection.error, status_cannot_open);
        }
        if (inspection.outcome == prefixdb::Outcome::not_database) {
            fail(output, not_database_message, status_not_database);
        }
        // Once output has failed, the walk goes on only to find a file that cannot be opened or
        // is no database, whose status takes precedence.
        const prefixdb::VersionLine line = prefixdb::format_version_line(inspection.header);
        prefixdb::put(output, line.text.data(), line.length);
    }

    // Success means the lines reached their destination, so that is checked before saying so.
    const int error = prefixdb::finish(output);
    if (error != 0) {
        fail_with_error(output, cannot_write_message, error, status_cannot_write);
    }
    return status_success;
}
