// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// Standard output and standard error: every byte the program writes goes through here, and none
// is lost to a short write, an interrupted call or a descriptor that is briefly full.
#ifndef PREFIXDB_OUTPUT_HPP
#define PREFIXDB_OUTPUT_HPP

#include <array>
#include <cstddef>
#include <string_view>

namespace prefixdb {

// Scripts see standard output in whole blocks of this size when it is no terminal.
inline constexpr std::size_t output_block = 4096;

// What one attempt to write achieved: how many bytes the target took, or why it took none.
struct WriteResult {
    std::size_t taken;
    int error; // an errno value; 0 when the write succeeded
};

// Where bytes go. write hands over up to count bytes. wait returns once the target can take
// more after a write failed with EAGAIN, or returns the errno value that says why it cannot.
// close, where it is set, ends the target after the last write and returns 0 or the errno value
// of a failure that the system reports only then.
struct Sink {
    WriteResult (*write)(void* target, const char* bytes, std::size_t count);
    int (*wait)(void* target);
    int (*close)(void* target);
    void* target;
};

// Writes all count bytes, going on after short and interrupted writes and waiting while the
// target is full. Returns 0, or the errno value of the first failure that is not one of those.
int write_all(const Sink& sink, const char* bytes, std::size_t count);

enum class Buffering {
    block, // full blocks go out as they fill, the rest when flushed
    line,  // each complete line goes out at once
    none,  // everything goes out as it is put
};

struct Output {
    Sink sink;
    Buffering buffering;
    std::array<char, output_block> buffer;
    std::size_t used;
    int error; // the errno value of the first failed write; once set, nothing more is written
};

Output make_output(const Sink& sink, Buffering buffering);

void put(Output& output, const char* bytes, std::size_t count);
// Internal linkage, so that each caller inlines its own copy of the forwarder.
static inline void put(Output& output, std::string_view text) {
    put(output, text.data(), text.size());
}

// Writes out what is buffered.
void flush(Output& output);

// Standard output, buffered by line on a terminal and by block otherwise (on a Windows console
// or other character device, unbuffered, with the text shown as UTF-16 on a console).
Output standard_output();

// Flushes the output and closes its target, so that a failure the system reports only then is
// seen too. Returns the errno value of the first failure of the whole output, 0 when there was
// none.
int finish(Output& output);

// Unbuffered standard error; each message goes out whole in one write where the system allows.
Sink standard_error();

} // namespace prefixdb

#endif
