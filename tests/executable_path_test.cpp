// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// Unit tests of finding the program by the name it was started under.
#include "executable_path.hpp"
#include "files.hpp"

#include <array>
#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using prefixdb::max_path;
using prefixdb::resolve_program;
using prefixdb::test::real;
using prefixdb::test::TempDir;
using prefixdb::test::write_file;

std::string resolved(const char* argv0, const char* search_path) {
    return resolve_program(argv0, search_path).text.data();
}

class ResolveProgram : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "other/tool").c_str(), 0755), 0);
        write_file(program, "#!/bin/sh\n");
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        write_file(dir / "other/plain", "not a program\n");
        ASSERT_EQ(chmod((dir / "other/plain").c_str(), 0644), 0);
        ASSERT_EQ(symlink(program.c_str(), (dir / "link").c_str()), 0);
    }

    TempDir dir;
    std::string program = dir / "bin/tool";
};

TEST_F(ResolveProgram, NameWithSlashResolvesToTheRealFile) {
    EXPECT_EQ(resolved((dir / "bin/../bin/tool").c_str(), nullptr), real(program));
    EXPECT_EQ(resolved((dir / "link").c_str(), "/nowhere"), real(program));
}

TEST_F(ResolveProgram, BareNameIsLookedUpInTheSearchPath) {
    const std::string search = "/nowhere:" + (dir / "other") + ":" + (dir / "bin");
    EXPECT_EQ(resolved("tool", search.c_str()), real(program))
        << "a directory named like the program is no match";

    const std::string plain_first = (dir / "other") + ":" + (dir / "bin");
    write_file(dir / "bin/plain", "#!/bin/sh\n");
    ASSERT_EQ(chmod((dir / "bin/plain").c_str(), 0755), 0);
    EXPECT_EQ(resolved("plain", plain_first.c_str()), real(dir / "bin/plain"))
        << "a file that may not be executed is no match";
}

TEST_F(ResolveProgram, EmptySearchPathEntryMeansTheWorkingDirectory) {
    std::array<char, PATH_MAX> previous{};
    ASSERT_NE(getcwd(previous.data(), previous.size()), nullptr);
    ASSERT_EQ(chdir((dir / "bin").c_str()), 0);
    const std::string found = resolved("tool", "/nowhere::/nowhere/either");
    ASSERT_EQ(chdir(previous.data()), 0);
    EXPECT_EQ(found, real(program));
}

TEST_F(ResolveProgram, UnresolvableNamesAreKeptAsGiven) {
    EXPECT_EQ(resolved("tool", "/nowhere"), "tool");
    EXPECT_EQ(resolved("tool", nullptr), "tool");
    EXPECT_EQ(resolved("no/such/tool", "/nowhere"), "no/such/tool");
    EXPECT_EQ(resolved(nullptr, "/nowhere"), "prefixdb-version");
    EXPECT_EQ(resolved("", "/nowhere"), "prefixdb-version");
    const std::string too_long(5000, 'x');
    EXPECT_EQ(resolved(too_long.c_str(), "/nowhere"), "prefixdb-version");
}

// A name kept as given must fit the path buffer with its terminating NUL; at the buffer's size
// it no longer does. Under the sanitizers a write one byte past the buffer fails here too.
TEST_F(ResolveProgram, ANameKeptAsGivenFitsThePathBufferWithItsTerminator) {
    for (const std::size_t length : {max_path - 1, max_path, max_path + 1}) {
        const std::string name(length, 'x');
        const std::string expected = length < max_path ? name : "prefixdb-version";
        EXPECT_EQ(resolved(name.c_str(), "/nowhere"), expected) << length << " bytes";
    }
}

// A search path entry joined with the name makes a candidate that must fit the same buffer: the
// longest that fits is still found, one as long as the buffer is passed over.
TEST_F(ResolveProgram, ACandidateMustFitThePathBufferWithItsTerminator) {
    const std::string directory = dir / "bin";
    for (const std::size_t length : {max_path - 1, max_path, max_path + 1}) {
        // The candidate is the entry, a slash and the name "tool"; extra slashes lengthen it.
        const std::string entry = directory + std::string(length - 5 - directory.size(), '/');
        const std::string expected = length < max_path ? real(program) : "tool";
        EXPECT_EQ(resolved("tool", entry.c_str()), expected) << length << " bytes";
    }
}

} // namespace
