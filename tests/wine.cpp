// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
#include "wine.hpp"

#include "files.hpp"
#include "process.hpp"
#include "tool_runner.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

namespace prefixdb::test {
namespace {

namespace fs = std::filesystem;

// Runs a command to its end with every standard stream on /dev/null; returns its exit status.
int run_quietly(const std::vector<std::string>& argv) {
    Launch launch;
    launch.program = argv.front();
    launch.argv = argv;
    // With every stream on /dev/null, a server or service that the command leaves running holds no
    // stream of the tests, and TearDown ignores /dev/null when it looks for held streams.
    launch.output = Output::null;
    return run(launch).status;
}

// A process of Wine's (its loader or its server) that runs for this prefix, with what its
// standard streams are.
struct WineProcess {
    std::string pid;
    std::string program;
    std::string name;
    std::vector<std::string> streams;
};

std::vector<WineProcess> wine_processes() {
    // The trailing NUL matches the end of the variable's entry in /proc/PID/environ, whose entries
    // are NUL-separated, so a prefix whose path merely begins with this one is not counted.
    // WINEPREFIX must be set; SetUp sets it before any call.
    const std::string prefix = std::string("WINEPREFIX=") + std::getenv("WINEPREFIX") + '\0';
    std::vector<WineProcess> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        WineProcess process{entry.path().filename().string(), "", "", {}};
        std::error_code error;
        // A process that has ended or cannot be read sets error and is skipped below.
        process.program = fs::read_symlink(entry.path() / "exe", error).filename().string();
        // Keeps only entries with all-digit names whose executable's name starts with "wine".
        if (process.pid.find_first_not_of("0123456789") != std::string::npos || error ||
            process.program.rfind("wine", 0) != 0 ||
            read_file(entry.path() / "environ").find(prefix) == std::string::npos) {
            continue;
        }
        process.name = read_file(entry.path() / "comm");
        // comm ends in a newline; if the text were only newlines, find_last_not_of gives npos, and
        // npos + 1 is 0, so everything is erased.
        process.name.erase(process.name.find_last_not_of('\n') + 1);
        for (const char* stream : {"0", "1", "2"}) {
            // A closed descriptor gives an empty path, which listing shows as "-" and TearDown
            // skips.
            process.streams.push_back(fs::read_symlink(entry.path() / "fd" / stream, error));
        }
        found.push_back(process);
    }
    return found;
}

std::string server_of(const std::vector<WineProcess>& processes) {
    for (const WineProcess& process : processes) {
        if (process.program.rfind("wineserver", 0) == 0) {
            return process.pid;
        }
    }
    // An empty pid means that no wineserver runs for the prefix.
    return "";
}

std::string listing() {
    std::string lines;
    for (const WineProcess& process : wine_processes()) {
        // The spaces around the name are what settled's search for " services.exe " relies on.
        lines += "  " + process.pid + " " + process.name + " ";
        for (const std::string& stream : process.streams) {
            lines += " " + (stream.empty() ? std::string("-") : stream);
        }
        lines += "\n";
    }
    return lines;
}

} // namespace

void WineServices::SetUp() {
    // Without a Windows build and a runner, command stays empty, so TearDown does nothing either.
    if (!windows() || runner().empty()) {
        return;
    }
    if (std::getenv("WINEPREFIX") == nullptr) {
        const char* home = std::getenv("HOME");
        ASSERT_NE(home, nullptr) << "neither WINEPREFIX nor HOME is set";
        setenv("WINEPREFIX", (std::string(home) + "/.wine").c_str(), 1);
    }
    command = (fs::path(runner().front()).parent_path() / "wineserver").string();
    ASSERT_EQ(access(command.c_str(), X_OK), 0)
        << "no wineserver beside Wine's loader " << runner().front();
    // -k ends any server left for this prefix, and -w waits until it has gone, so the tests start
    // with a fresh one.
    run_quietly({command, "-k"});
    ASSERT_EQ(run_quietly({command, "-w"}), 0) << "the prefix's wineserver did not end";
    // The server starts only in a prefix that exists; wineboot then fills a new one.
    fs::create_directories(std::getenv("WINEPREFIX"));
    // The server started with -p stays running between programs; TearDown checks that the same pid
    // is still running.
    ASSERT_EQ(run_quietly({command, "-p"}), 0) << "wineserver -p could not start";
    std::vector<std::string> boot = runner();
    boot.emplace_back("wineboot");
    ASSERT_EQ(run_quietly(boot), 0) << "wineboot failed";
    // settled leaves the last listing in before, which is used in the failure messages here and in
    // TearDown.
    ASSERT_TRUE(settled()) << "Wine's services did not settle:\n" << before;
    server = server_of(wine_processes());
    ASSERT_NE(server, "") << "no wineserver runs for the prefix";
}

void WineServices::TearDown() {
    if (command.empty()) {
        return;
    }
    const std::vector<WineProcess> processes = wine_processes();
    EXPECT_EQ(server_of(processes), server) << "the wineserver started for the tests ended";
    std::string holding;
    for (const WineProcess& process : processes) {
        for (const std::string& stream : process.streams) {
            if (!stream.empty() && stream != "/dev/null") {
                holding += "  " + process.pid + " " + process.name + ": " + stream + "\n";
            }
        }
    }
    EXPECT_EQ(holding, "") << "Wine's processes that hold a stream of the tests. Before the "
                              "first test (pid, name, descriptors 0, 1 and 2):\n"
                           << before << "after the last:\n"
                           << listing();
    // Ends the server and Wine's services once the tests are done.
    run_quietly({command, "-k"});
}

// Waits until services.exe runs and Wine's processes have stayed the same for a second, as
// some services start only after wineboot has ended.
bool WineServices::settled() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string last;
    auto since = std::chrono::steady_clock::now();
    // Polls every 100 ms for up to 60 s. For example, if the listing last changes at 2.0 s and
    // services.exe is in it, the check returns true at about 3.0 s; any change restarts the
    // second.
    while (std::chrono::steady_clock::now() < deadline) {
        before = listing();
        if (before != last) {
            last = before;
            since = std::chrono::steady_clock::now();
        } else if (before.find(" services.exe ") != std::string::npos &&
                   std::chrono::steady_clock::now() - since >= std::chrono::seconds(1)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace prefixdb::test
