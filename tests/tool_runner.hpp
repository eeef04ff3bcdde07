// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// How the end-to-end tests start the tool: the build that PREFIXDB_TOOL names (the one built
// with the tests by default), through the runner that PREFIXDB_TOOL_RUNNER names (Wine's loader,
// or qemu-user with its options); PREFIXDB_TOOL_WINDOWS says that the tool is a Windows build.
#ifndef PREFIXDB_TESTS_TOOL_RUNNER_HPP
#define PREFIXDB_TESTS_TOOL_RUNNER_HPP

#include "process.hpp"

#include <string>
#include <vector>

namespace prefixdb::test {

std::string tool();

// The runner's words: its program, then its options; empty where the tool runs by itself.
std::vector<std::string> runner();

bool windows();

// Starts program with the words argv, argv[0] first, through the runner if there is one.
Launch start(const std::string& program, const std::vector<std::string>& argv);

// Runs the launch to its end; a launch that Wine failed to start is started again.
Result run_tool(const Launch& launch);

} // namespace prefixdb::test

#endif
