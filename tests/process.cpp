// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
#include "process.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace prefixdb::test {
namespace {

constexpr uid_t nobody = 65534;
constexpr int poll_timeout_ms = 20000;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

[[noreturn]] void give_up(const char* message) {
    static_cast<void>(write(STDERR_FILENO, message, std::strlen(message)));
    _exit(125);
}

// Puts an empty /proc over the real one, in a mount namespace of this process's own.
bool hide_proc() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

// Runs in the forked child: only async-signal-safe calls until the exec.
[[noreturn]] void start_child(const Launch& launch, char* const* argv, char* const* envp, int in,
                              int out, int err, int terminal) {
    if (launch.input_closed) {
        close(STDIN_FILENO);
    } else {
        dup2(in, STDIN_FILENO);
    }
    switch (launch.output) {
    case Output::pipe:
    case Output::slow_pipe:
    case Output::paused_pipe:
    case Output::gone_pipe:
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        break;
    case Output::closed:
        close(STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        break;
    case Output::file:
    case Output::shared_file: {
        dup2(err, STDERR_FILENO);
        const int file = open(launch.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0) {
            give_up("cannot create output file\n");
        }
        dup2(file, STDOUT_FILENO);
        if (launch.output == Output::shared_file) {
            dup2(file, STDERR_FILENO);
        }
        close(file);
        break;
    }
    case Output::null: {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0) {
            give_up("cannot open /dev/null\n");
        }
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) {
            close(null);
        }
        break;
    }
    case Output::terminal:
        setsid();
        ioctl(terminal, TIOCSCTTY, 0);
        dup2(terminal, STDOUT_FILENO);
        dup2(terminal, STDERR_FILENO);
        close(terminal);
        break;
    }
    if (launch.error_closed) {
        close(STDERR_FILENO);
    }
    // Whatever the test runner inherited, the program starts with SIGPIPE as the launch says.
    struct sigaction pipe_action {};
    pipe_action.sa_handler = launch.ignore_sigpipe ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &pipe_action, nullptr);
    if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) {
        give_up("cannot change directory\n");
    }
    if (launch.without_proc && !hide_proc()) {
        give_up("cannot hide /proc\n");
    }
    if (launch.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
        give_up("cannot drop privileges\n");
    }
    execve(launch.program.c_str(), argv, envp);
    give_up("cannot execute the program\n");
}

// How a reader takes standard output: the slow one starts late and then takes a little at a time,
// so that a pipe fills up and the writer has to wait; the paused one lets the pipe fill, leaves
// it full for a while, and then takes everything.
struct Pace {
    std::chrono::milliseconds first;
    std::size_t most;
    std::chrono::microseconds between;
    bool first_until_full;
};

constexpr Pace at_once{std::chrono::milliseconds(0), 65536, std::chrono::microseconds(0), false};
constexpr Pace slowly{std::chrono::milliseconds(300), 1024, std::chrono::microseconds(500), false};
constexpr Pace paused{std::chrono::milliseconds(1000), 65536, std::chrono::microseconds(0), true};

// Waits until the pipe is full: it holds something, and nothing more for a fifth of a second.
// What it holds then is not its capacity, as a writer may fill its pages in part (Wine does).
void wait_until_full(int out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto settle = std::chrono::milliseconds(200);
    int held = 0;
    int before = -1;
    auto since = std::chrono::steady_clock::now();
    while (held == 0 || held != before || std::chrono::steady_clock::now() - since < settle) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the program did not fill the pipe");
        }
        if (held != before) {
            before = held;
            since = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ioctl(out, FIONREAD, &held) != 0) {
            fail("ioctl(FIONREAD)");
        }
    }
}

void drain(int out, int err, Result& result, const Pace& pace) {
    std::array<pollfd, 2> fds{{{out, POLLIN, 0}, {err, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    std::array<std::size_t, 2> most{pace.most, 65536};
    std::array<char, 65536> chunk{};
    if (pace.first_until_full) {
        wait_until_full(out);
    }
    const auto pause_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(pace.first);
    result.paused_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pause_start).count();
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const int ready = poll(fds.data(), fds.size(), poll_timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            throw std::runtime_error("the program produced no output and did not end");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = read(fds[i].fd, chunk.data(), most[i]);
            if (got > 0) {
                sinks[i]->append(chunk.data(), static_cast<std::size_t>(got));
                std::this_thread::sleep_for(pace.between);
            } else {
                // End of file on a pipe, or EIO on a terminal whose last user has gone.
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
}

} // namespace

Result run(const Launch& launch) {
    std::vector<std::string> words = launch.argv;
    std::vector<char*> argv = pointers_to(words);
    std::vector<std::string> variables = launch.environment;
    std::vector<char*> own_environment = pointers_to(variables);
    char* const* envp = launch.environment.empty() ? environ : own_environment.data();

    std::array<int, 2> in{};
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    if (pipe2(in.data(), O_CLOEXEC) != 0 || pipe2(out.data(), O_CLOEXEC) != 0 ||
        pipe2(err.data(), O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    int terminal_master = -1;
    int terminal = -1;
    // Wide enough that no console wraps a long path.
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 1000;
    if (launch.output == Output::terminal &&
        openpty(&terminal_master, &terminal, nullptr, nullptr, &size) != 0) {
        fail("openpty");
    }
    // The flag belongs to the pipe, which the program then shares, as it would share a pipe that
    // a test runner or an event loop hands it.
    if ((launch.output == Output::slow_pipe || launch.output == Output::paused_pipe) &&
        fcntl(out[1], F_SETFL, O_NONBLOCK) != 0) {
        fail("fcntl");
    }
    if (launch.output == Output::gone_pipe) {
        close(out[0]);
        out[0] = -1;
    }

    const pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        start_child(launch, argv.data(), envp, in[0], out[1], err[1], terminal);
    }

    // Standard input stays open and empty, so a program that read it would hang, not finish.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Result result{};
    try {
        if (launch.output == Output::terminal) {
            close(terminal);
            close(out[0]);
            drain(terminal_master, err[0], result, at_once);
        } else {
            const Pace& pace = launch.output == Output::slow_pipe     ? slowly
                               : launch.output == Output::paused_pipe ? paused
                                                                      : at_once;
            drain(out[0], err[0], result, pace);
        }
    } catch (...) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        throw;
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    close(in[1]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    result.processor_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return result;
}

bool can_hide_proc() {
    const pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        _exit(hide_proc() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool can_open_terminal() {
    int master = -1;
    int terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
        return false;
    }
    close(master);
    close(terminal);
    return true;
}

} // namespace prefixdb::test
