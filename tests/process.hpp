// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// Child processes for the end-to-end tests.
#ifndef PREFIXDB_TESTS_PROCESS_HPP
#define PREFIXDB_TESTS_PROCESS_HPP

#include <string>
#include <string_view>
#include <vector>

namespace prefixdb::test {

enum class Output {
    pipe,        // captured separately into Result::out
    closed,      // the descriptor is not open at all
    file,        // redirected to Launch::output_path
    shared_file, // standard output and standard error both go to Launch::output_path
    terminal,    // both on a pseudo-terminal, captured together into Result::out
    slow_pipe,   // a non-blocking pipe whose reader starts late and reads a little at a time
    paused_pipe, // a non-blocking pipe whose reader pauses for a second once it is full
    gone_pipe,   // a pipe whose reader has closed it before the program starts
    null,        // all three standard streams on /dev/null, for a program that leaves others behind
};

struct Launch {
    std::string program;                  // the file that is executed
    std::vector<std::string> argv;        // every word, argv[0] included; empty means argc 0
    std::string directory;                // working directory; empty keeps the current one
    std::vector<std::string> environment; // replaces the environment where not empty
    Output output = Output::pipe;
    std::string output_path;
    bool unprivileged = false;   // run as nobody when started as root
    bool without_proc = false;   // run with an empty /proc in a private mount namespace
    bool ignore_sigpipe = false; // start with SIGPIPE ignored rather than at its default
    bool input_closed = false;   // start with standard input closed rather than an empty pipe
    bool error_closed = false;   // start with standard error closed rather than captured
};

struct Result {
    std::string out;
    std::string err;
    int status;               // the exit status, or 128 plus the number of the signal that ended it
    double processor_seconds; // the program's user and system time together
    double paused_seconds;    // how long a paused reader left the full pipe alone
};

Result run(const Launch& launch);

// Whether a child of this process can be given a private mount namespace with an empty /proc:
// that needs root, and a system that lets root make one (a container may not).
bool can_hide_proc();

// Whether this system gives out pseudo-terminals (a container may have no /dev/pts).
bool can_open_terminal();

} // namespace prefixdb::test

#endif
