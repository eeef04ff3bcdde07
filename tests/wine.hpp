// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// The Wine server and services that the end-to-end tests of a Windows build run under.
#ifndef PREFIXDB_TESTS_WINE_HPP
#define PREFIXDB_TESTS_WINE_HPP

#include <string>

#include <gtest/gtest.h>

namespace prefixdb::test {

// The first Wine launch that finds no wineserver starts one, and Wine's services with it
// (services.exe, winedevice.exe, plugplay.exe and more); they inherit that launch's standard
// streams and outlive it. A message of theirs, such as a service that crashes as it starts,
// then lands in the captured output of whichever test happened to start them, and a test that
// reads its pipes to the end waits for them. So before the first test the server is started
// here to stay, with the services, every stream of theirs on /dev/null. After the last test the
// same server must still run, no process of Wine's may hold a test's stream, and they are ended.
// Whatever already ran in the prefix is ended first, so that the server is this one. For any
// build but a Windows one under a runner, it does nothing.
class WineServices : public testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    bool settled();

    std::string command;
    std::string server;
    std::string before;
};

} // namespace prefixdb::test

#endif
