// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
#include "tool_runner.hpp"

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace prefixdb::test {

std::string tool() {
    const char* override = std::getenv("PREFIXDB_TOOL");
    return override != nullptr ? override : PREFIXDB_TOOL;
}

std::vector<std::string> runner() {
    std::vector<std::string> words;
    const char* named = std::getenv("PREFIXDB_TOOL_RUNNER");
    std::istringstream line(named != nullptr ? named : "");
    for (std::string word; line >> word;) {
        words.push_back(word);
    }
    return words;
}

bool windows() {
    return std::getenv("PREFIXDB_TOOL_WINDOWS") != nullptr;
}

// qemu-user passes argv[0] on with its -0 option; Wine passes the program's own path.
Launch start(const std::string& program, const std::vector<std::string>& argv) {
    Launch launch;
    launch.program = program;
    launch.argv = argv;
    const std::vector<std::string> words = runner();
    if (words.empty()) {
        return launch;
    }
    launch.program = words.front();
    launch.argv = words;
    if (!windows() && !argv.empty()) {
        launch.argv.insert(launch.argv.end(), {"-0", argv.front()});
    }
    launch.argv.push_back(program);
    if (!argv.empty()) {
        launch.argv.insert(launch.argv.end(), argv.begin() + 1, argv.end());
    }
    return launch;
}

// Under Wine a process now and then fails to start, more often on a busy machine. Started from
// a Unix process, it then ends with status 1 and nothing on either stream, which the tool never
// does: its only status 1 prints the usage. Started by the tests' Windows launcher, CreateProcessW
// fails with ERROR_INTERNAL_ERROR (1359), Wine's answer when the new process ends before it has
// started, and the launcher ends with status 125. Both were seen with Wine's services kept out of
// the tests (see CONTRIBUTING.md). Such a launch is started again, at most twice, and the log says
// so.
namespace {

bool wine_did_not_start(const Result& result) {
    return windows() &&
           ((result.status == 1 && result.out.empty() && result.err.empty()) ||
            (result.status == 125 &&
             result.err.find("cannot start the program (error 1359)") != std::string::npos));
}

} // namespace

Result run_tool(const Launch& launch) {
    Result result = run(launch);
    for (int again = 0; again < 2 && wine_did_not_start(result); ++again) {
        std::cerr << "Wine did not start the program (status " << result.status << ": "
                  << (result.err.empty() ? "no output" : result.err) << "); starting it again\n";
        result = run(launch);
    }
    return result;
}

} // namespace prefixdb::test
