// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
#include "output.hpp"

#include "windows_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace prefixdb {
namespace {

bool is_full(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

#ifdef _WIN32
// Room for a piece of text once each newline has become CR LF.
constexpr std::size_t piece = 4096;

// The longest run from the start of bytes whose translation fits in a piece.
std::size_t translatable(const char* bytes, std::size_t count) {
    std::size_t length = 0;
    std::size_t translated = 0;
    while (length < count && translated + 2 <= piece) {
        translated += bytes[length] == '\n' ? 2 : 1;
        ++length;
    }
    return length;
}

std::size_t translate(const char* bytes, std::size_t count, char* into) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') {
            into[length++] = '\r';
        }
        into[length++] = bytes[i];
    }
    return length;
}

// Writes the bytes of a file, pipe or character device with each newline as CR LF. A handle
// opened for synchronous writing takes everything or fails, so a piece goes out whole.
WriteResult write_handle(void* target, const char* bytes, std::size_t count) {
    std::array<char, piece> translated;
    const std::size_t length = translatable(bytes, count);
    const std::size_t size = translate(bytes, length, translated.data());
    std::size_t written = 0;
    while (written < size) {
        DWORD done = 0;
        if (WriteFile(target, translated.data() + written, static_cast<DWORD>(size - written),
                      &done, nullptr) == 0) {
            return {0, errno_for(GetLastError())};
        }
        // A pipe in the rare no-wait mode takes nothing while it is full; rather than spin, that
        // counts as a failure.
        if (done == 0) {
            return {0, EIO};
        }
        written += done;
    }
    return {length, 0};
}

// Where a piece is cut inside a UTF-8 sequence, the cut moves back to the start of it.
std::size_t whole_characters(const char* bytes, std::size_t length, std::size_t count) {
    std::size_t cut = length;
    while (cut > 0 && cut < count && (static_cast<unsigned char>(bytes[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return cut > 0 ? cut : length;
}

// A console shows UTF-16 whatever its code page, so the UTF-8 text goes out as that.
WriteResult write_console(void* target, const char* bytes, std::size_t count) {
    std::array<char, piece> translated;
    const std::size_t length = whole_characters(bytes, translatable(bytes, count), count);
    const std::size_t size = translate(bytes, length, translated.data());
    std::array<wchar_t, piece> wide;
    const int units = MultiByteToWideChar(CP_UTF8, 0, translated.data(), static_cast<int>(size),
                                          wide.data(), static_cast<int>(wide.size()));
    DWORD done = 0;
    if (units <= 0 ||
        WriteConsoleW(target, wide.data(), static_cast<DWORD>(units), &done, nullptr) == 0) {
        return {0, errno_for(GetLastError())};
    }
    return {length, 0};
}

// A synchronous handle is never full; nothing can be waited for.
int wait_handle(void* /*target*/) {
    return EAGAIN;
}

Sink standard_sink(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0) {
        return {write_console, wait_handle, nullptr, handle};
    }
    return {write_handle, wait_handle, nullptr, handle};
}
#else
template <int descriptor>
WriteResult write_descriptor(void* /*target*/, const char* bytes, std::size_t count) {
    const ssize_t written = ::write(descriptor, bytes, count);
    if (written < 0) {
        return {0, errno};
    }
    return {static_cast<std::size_t>(written), 0};
}

// The descriptor is shared with other programs, so its flags stay as they are: a non-blocking
// one is waited for rather than made blocking.
template <int descriptor>
int wait_descriptor(void* /*target*/) {
    pollfd ready{descriptor, POLLOUT, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
        return errno;
    }
    // An error or hang-up on the descriptor shows in the next write, with its own reason.
    return 0;
}

// Some file systems report a failed write only when the file is closed. After EINTR the state of
// the descriptor is unspecified and a second close could end another one, so it counts as done.
template <int descriptor>
int close_descriptor(void* /*target*/) {
    return ::close(descriptor) != 0 && errno != EINTR ? errno : 0;
}
#endif

void write_buffer(Output& output) {
    if (output.used > 0 && output.error == 0) {
        output.error = write_all(output.sink, output.buffer.data(), output.used);
    }
    output.used = 0;
}

} // namespace

int write_all(const Sink& sink, const char* bytes, std::size_t count) {
    while (count > 0) {
        const WriteResult result = sink.write(sink.target, bytes, count);
        if (result.error == EINTR) {
            continue;
        }
        if (is_full(result.error)) {
            const int error = sink.wait(sink.target);
            if (error != 0) {
                return error;
            }
            continue;
        }
        if (result.error != 0) {
            return result.error;
        }
        // A write that takes nothing and names no reason would otherwise be tried for ever.
        if (result.taken == 0) {
            return EIO;
        }
        bytes += result.taken;
        count -= result.taken;
    }
    return 0;
}

// The buffer is left as it is: every byte of it is written before it is read, and clearing it
// would add about a sixth to the instructions of a one-file run of the static build.
Output make_output(const Sink& sink, Buffering buffering) {
    Output output; // NOLINT(cppcoreguidelines-pro-type-member-init)
    output.sink = sink;
    output.buffering = buffering;
    output.used = 0;
    output.error = 0;
    return output;
}

void put(Output& output, const char* bytes, std::size_t count) {
    if (output.error != 0) {
        return;
    }
    if (output.buffering == Buffering::none) {
        output.error = write_all(output.sink, bytes, count);
        return;
    }
    const bool ends_line =
        output.buffering == Buffering::line && std::memchr(bytes, '\n', count) != nullptr;
    while (count > 0) {
        const std::size_t part = std::min(count, output.buffer.size() - output.used);
        std::memcpy(output.buffer.data() + output.used, bytes, part);
        output.used += part;
        bytes += part;
        count -= part;
        if (output.used == output.buffer.size()) {
            write_buffer(output);
        }
    }
    if (ends_line) {
        write_buffer(output);
    }
}

void flush(Output& output) {
    write_buffer(output);
}

int finish(Output& output) {
    flush(output);
    if (output.error == 0 && output.sink.close != nullptr) {
        output.error = output.sink.close(output.sink.target);
    }
    return output.error;
}

#ifdef _WIN32
Output standard_output() {
    const Sink sink = standard_sink(STD_OUTPUT_HANDLE);
    // A console or other character device gets each text as it is put, as a terminal would.
    const bool device = sink.write == write_console || GetFileType(sink.target) == FILE_TYPE_CHAR;
    return make_output(sink, device ? Buffering::none : Buffering::block);
}

Sink standard_error() {
    return standard_sink(STD_ERROR_HANDLE);
}
#else
Output standard_output() {
    const Sink sink{write_descriptor<STDOUT_FILENO>, wait_descriptor<STDOUT_FILENO>,
                    close_descriptor<STDOUT_FILENO>, nullptr};
    return make_output(sink, isatty(STDOUT_FILENO) != 0 ? Buffering::line : Buffering::block);
}

Sink standard_error() {
    return {write_descriptor<STDERR_FILENO>, wait_descriptor<STDERR_FILENO>, nullptr, nullptr};
}
#endif

} // namespace prefixdb
