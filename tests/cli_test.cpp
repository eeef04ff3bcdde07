// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// End-to-end tests: start the built program and check standard output, standard error and the
// exit status separately. The same table serves every build of the tool: a build for another
// system runs under the program that PREFIXDB_TOOL_RUNNER names (Wine's loader, or qemu-user
// with its options), and PREFIXDB_TOOL_WINDOWS says that the tool is a Windows build.
#include "files.hpp"
#include "process.hpp"
#include "tool_runner.hpp"
#include "wine.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using prefixdb::test::bytes_of;
using prefixdb::test::Launch;
using prefixdb::test::Output;
using prefixdb::test::read_file;
using prefixdb::test::real;
using prefixdb::test::Result;
using prefixdb::test::run_tool;
using prefixdb::test::runner;
using prefixdb::test::start;
using prefixdb::test::TempDir;
using prefixdb::test::tool;
using prefixdb::test::windows;
using prefixdb::test::write_file;

const char* const missing_file = "Cannot open input file: No such file or directory\n";
const char* const not_database = "No dial prefix database\n";

// What the tool writes on its text streams for \n: CR LF on Windows.
std::string text(const std::string& lines) {
    if (!windows()) {
        return lines;
    }
    std::string translated;
    for (const char c : lines) {
        translated += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return translated;
}

// GTEST_SKIP must return from the test itself, which only a macro can do.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define SKIP_ON_WINDOWS(why)                                                                       \
    if (windows()) {                                                                               \
        GTEST_SKIP() << "not for the Windows build: " << (why);                                    \
    }

// The path of a file as a Windows program under Wine sees it.
std::string wine_path(const std::string& path) {
    std::string shown = "Z:" + path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
}

std::string usage_for(const std::string& path) {
    return path + ": Print the version of an areacode database\n\nUsage: \t" + path + " file ...\n";
}

std::string repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// The name first, then the name many, count times.
std::vector<std::string> names(const std::string& first, const std::string& many, int count) {
    std::vector<std::string> all{first};
    all.insert(all.end(), static_cast<std::size_t>(count), many);
    return all;
}

// The databases and other files every case may name, made once for the whole program.
class Files : public testing::Environment {
public:
    void SetUp() override {
        dir = std::make_unique<TempDir>();
        const TempDir& d = *dir;
        write_file(d / "db-a", bytes_of("68 57 46 35 34 12 02 01") + "the body of the database");
        write_file(d / "db-b", bytes_of("68 57 46 35 01 00 02 03"));
        write_file(d / "db-ff", bytes_of("68 57 46 35 FF FF FF FF"));
        // Short names, so that many fit on one command line.
        write_file(d / "a", bytes_of("68 57 46 35 34 12 02 01"));
        write_file(d / "f", bytes_of("68 57 46 35 FF FF FF FF"));
        write_file(d / "db-short", bytes_of("68 57 46 35 34"));
        write_file(d / "-v", bytes_of("68 57 46 35 01 00 02 03"));
        write_file(d / "digit-4", bytes_of("68 57 46 34 34 12 02 01"));
        write_file(d / "three", bytes_of("68 57 46"));
        write_file(d / "empty", "");
        write_file(d / "text", "area code 0123: somewhere\n");
        write_file(d / "huge", bytes_of("68 57 46 35 34 12 02 01"));
        ASSERT_EQ(truncate((d / "huge").c_str(), 64LL << 30), 0) << "a sparse 64 GiB database";
        ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((d / "Каталог").c_str(), 0755), 0);
        for (const char* name : {"日本語.db", "🙂.db", "Каталог/база.db"}) {
            write_file(d / name, bytes_of("68 57 46 35 34 12 02 01"));
        }
    }
    void TearDown() override { dir.reset(); }

    static inline std::unique_ptr<TempDir> dir;
};

const testing::Environment* const files = testing::AddGlobalTestEnvironment(new Files);
const testing::Environment* const wine_services =
    testing::AddGlobalTestEnvironment(new prefixdb::test::WineServices);

Result run_in_files(std::vector<std::string> args, Output output = Output::pipe,
                    const std::string& output_path = "", bool ignore_sigpipe = false) {
    std::vector<std::string> argv{tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    Launch launch = start(tool(), argv);
    launch.directory = Files::dir->path();
    launch.output = output;
    launch.output_path = output_path;
    launch.ignore_sigpipe = ignore_sigpipe;
    return run_tool(launch);
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    std::string windows_err = {}; // where Windows gives another reason
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Command : public testing::TestWithParam<Case> {};

TEST_P(Command, PrintsExpectedOutputErrorAndStatus) {
    const Case& c = GetParam();
    const Result result = run_in_files(c.args);
    EXPECT_EQ(result.out, text(c.out));
    EXPECT_EQ(result.err, text(windows() && !c.windows_err.empty() ? c.windows_err : c.err));
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Command,
    testing::Values(
        Case{"one_database", {"db-a"}, "1 2 4660\n", "", 0},
        Case{"low_words", {"db-b"}, "3 2 1\n", "", 0},
        Case{"never_negative", {"db-ff"}, "255 255 65535\n", "", 0},
        Case{"several_in_order",
             {"db-b", "db-a", "db-ff"},
             "3 2 1\n1 2 4660\n255 255 65535\n",
             "",
             0},
        Case{"same_file_twice", {"db-a", "db-a"}, "1 2 4660\n1 2 4660\n", "", 0},
        Case{"truncated_header_reads_zeros", {"db-short", "db-b"}, "0 0 52\n3 2 1\n", "", 0},
        Case{"huge_sparse_file", {"huge"}, "1 2 4660\n", "", 0},
        // 9 + 292 * 14 bytes: one whole block, and the last newline alone in the buffer.
        Case{"one_byte_past_a_whole_block", names("a", "f", 292),
             "1 2 4660\n" + repeat("255 255 65535\n", 292), "", 0},
        Case{"dash_name_is_a_file", {"-v"}, "3 2 1\n", "", 0},
        Case{"names_in_any_script",
             {"日本語.db", "🙂.db", "Каталог/база.db"},
             "1 2 4660\n1 2 4660\n1 2 4660\n",
             "",
             0},
        Case{"lone_dash_is_a_missing_file", {"-"}, "", missing_file, 2},
        Case{"empty_name", {""}, "", missing_file, 2},
        Case{"missing_stops_the_walk", {"db-a", "missing", "text"}, "1 2 4660\n", missing_file, 2},
        Case{"directory", {"dir", "db-a"}, "", "Cannot open input file: Is a directory\n", 2},
        Case{"directory_after_database",
             {"db-a", "dir/"},
             "1 2 4660\n",
             "Cannot open input file: Is a directory\n",
             2},
        Case{"not_a_directory",
             {"db-a/x"},
             "",
             "Cannot open input file: Not a directory\n",
             2,
             missing_file},
        Case{"text_stops_the_walk", {"db-a", "text", "missing"}, "1 2 4660\n", not_database, 3},
        Case{"empty_file", {"db-a", "empty"}, "1 2 4660\n", not_database, 3},
        Case{"three_bytes", {"three"}, "", not_database, 3},
        Case{"digit_four_signature", {"digit-4", "db-a"}, "", not_database, 3}),
    [](const auto& param) { return std::string(param.param.name); });

// Tabs as a terminal shows them: spaces up to the next multiple of eight columns.
std::string expand_tabs(const std::string& text) {
    std::string expanded;
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\t') {
            expanded.append(8 - column % 8, ' ');
            column += 8 - column % 8;
        } else {
            expanded += c;
            column = c == '\n' ? 0 : column + 1;
        }
    }
    return expanded;
}

// What a terminal shows, without the carriage returns it adds and the control sequences that a
// console (Wine's, on a pseudo-terminal) sends along with the text; such a console moves the
// cursor forward (ESC [ n C) where a tab stands.
std::string shown_text(const std::string& screen) {
    std::string shown;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            std::size_t count = 0;
            for (i += 2; i < screen.size() && (screen[i] < '@' || screen[i] > '~'); ++i) {
                if (screen[i] >= '0' && screen[i] <= '9') {
                    count = count * 10 + static_cast<std::size_t>(screen[i] - '0');
                }
            }
            if (i < screen.size() && screen[i] == 'C') {
                shown.append(std::max<std::size_t>(count, 1), ' ');
            }
        } else if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == ']') {
            while (i < screen.size() && screen[i] != '\a') {
                ++i;
            }
        } else if (screen[i] != '\r') {
            shown += screen[i];
        }
    }
    return expand_tabs(shown);
}

// The copy lives in a folder whose name no single-byte code page holds. On Windows a pipe gets
// the text in UTF-8, a console (which Wine makes of a pseudo-terminal) in UTF-16.
TEST(Usage, NoFileNameShowsTheProgramsPathInUtf8OnAPipeAndATerminal) {
    TempDir scratch;
    const fs::path folder = scratch / "Каталог";
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path copy = folder / fs::path(tool()).filename();
    fs::copy_file(tool(), copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    const std::string path = copy.string();
    const std::string usage = usage_for(windows() ? wine_path(path) : path);

    const Result on_pipe = run_tool(start(path, {path}));
    EXPECT_EQ(on_pipe.out, text(usage));
    EXPECT_EQ(on_pipe.err, "");
    EXPECT_EQ(on_pipe.status, 1);

    if (!prefixdb::test::can_open_terminal()) {
        GTEST_SKIP() << "the pipe passed; this system gives no pseudo-terminal for the rest";
    }
    Launch launch = start(path, {path});
    launch.output = Output::terminal;
    const Result on_terminal = run_tool(launch);
    EXPECT_EQ(shown_text(on_terminal.out), expand_tabs(usage));
    EXPECT_EQ(on_terminal.status, 1);
}

TEST(Usage, NoFileNamePrintsUsageWithTheRealPathOfTheProgram) {
    SKIP_ON_WINDOWS("Windows has no symlinks and no PATH lookup by argv[0]");
    TempDir scratch;
    const std::string link = scratch / "prefixdb-version";
    ASSERT_EQ(symlink(real(tool()).c_str(), link.c_str()), 0);
    const std::string tool_dir = real(tool()).substr(0, real(tool()).rfind('/'));

    struct Start {
        const char* how;
        std::string program;
        std::vector<std::string> argv;
        std::string directory;
    };
    const std::vector<Start> starts = {
        {"absolute path", tool(), {tool()}, ""},
        {"relative path", real(tool()), {"./prefixdb-version"}, tool_dir},
        {"symlink", link, {link}, ""},
        {"PATH lookup", link, {"prefixdb-version"}, ""},
        {"no words at all", tool(), {}, ""},
    };
    for (const Start& how : starts) {
        if (how.argv.empty() && !runner().empty()) {
            continue; // An emulator cannot start a program without any words.
        }
        Launch launch = start(how.program, how.argv);
        launch.directory = how.directory;
        const Result result = run_tool(launch);
        EXPECT_EQ(result.out, usage_for(real(tool()))) << how.how;
        EXPECT_EQ(result.err, "") << how.how;
        EXPECT_EQ(result.status, 1) << how.how;
    }
}

TEST(Usage, WithoutProcTheNameIsResolvedAgainstTheWorkingDirectoryOrPath) {
    SKIP_ON_WINDOWS("Windows always reports the module's path");
    if (std::getenv("PREFIXDB_SANITIZED") != nullptr) {
        GTEST_SKIP() << "the sanitizer runtime in the program needs /proc itself";
    }
    if (!runner().empty()) {
        GTEST_SKIP() << "qemu-user answers for /proc/self/exe itself, with or without /proc";
    }
    if (!prefixdb::test::can_hide_proc()) {
        GTEST_SKIP() << "this system gives no private mount namespace with an empty /proc "
                        "(that needs root, and a system that allows it)";
    }
    TempDir scratch;
    const std::string link = scratch / "prefixdb-version";
    ASSERT_EQ(symlink(real(tool()).c_str(), link.c_str()), 0);

    struct Start {
        const char* how;
        std::string argv0;
        std::string path;
        std::string shown;
    };
    const std::vector<Start> starts = {
        {"path with a slash", link, "/nowhere", real(tool())},
        {"relative to the working directory", "./prefixdb-version", "/nowhere", real(tool())},
        {"found in PATH", "prefixdb-version", "/nowhere:" + scratch.path(), real(tool())},
        {"found nowhere", "prefixdb-version", "/nowhere", "prefixdb-version"},
    };
    for (const Start& how : starts) {
        Launch launch = start(link, {how.argv0});
        launch.directory = scratch.path();
        launch.environment = {"PATH=" + how.path};
        launch.without_proc = true;
        const Result result = run_tool(launch);
        EXPECT_EQ(result.out, usage_for(how.shown)) << how.how;
        EXPECT_EQ(result.err, "") << how.how;
        EXPECT_EQ(result.status, 1) << how.how;
    }
}

TEST(Permissions, UnreadableFileIsRefusedWithTheSystemText) {
    SKIP_ON_WINDOWS("Wine runs with the Unix user's rights and needs its own prefix");
    // Run as an ordinary user from a directory that user can reach, whoever runs the tests.
    TempDir scratch;
    const std::string copy = scratch / "prefixdb-version";
    write_file(copy, read_file(tool()));
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    write_file(scratch / "db", bytes_of("68 57 46 35 34 12 02 01"));
    write_file(scratch / "secret", bytes_of("68 57 46 35 34 12 02 01"));
    ASSERT_EQ(chmod((scratch / "secret").c_str(), 0), 0);

    Launch launch = start(copy, {copy, "db", "secret", "db"});
    launch.directory = scratch.path();
    launch.unprivileged = true;
    const Result result = run_tool(launch);
    EXPECT_EQ(result.out, "1 2 4660\n");
    EXPECT_EQ(result.err, "Cannot open input file: Permission denied\n");
    EXPECT_EQ(result.status, 2);
}

// A pipe without a reader ends the tool through SIGPIPE at its default; where the signal is
// ignored, and on Windows, which has none, the write fails instead.
TEST(FailedOutput, IsReportedWithStatusFourOnlyWhenAllElseSucceeded) {
    const std::string no_space = "Cannot write to standard output: No space left on device\n";
    const std::string closed = "Cannot write to standard output: Bad file descriptor\n";
    const std::string broken = "Cannot write to standard output: Broken pipe\n";
    std::vector<std::string> many(400, "db-ff");

    struct Attempt {
        const char* what;
        Output output;
        std::vector<std::string> args;
        std::string err;
        int status;
        bool ignore_sigpipe = false;
    };
    const std::vector<Attempt> attempts = {
        {.what = "full device",
         .output = Output::file,
         .args = {"db-a"},
         .err = no_space,
         .status = 4},
        {.what = "full device, several blocks",
         .output = Output::file,
         .args = many,
         .err = no_space,
         .status = 4},
        {.what = "closed",
         .output = Output::closed,
         .args = {"db-a", "db-b"},
         .err = closed,
         .status = 4},
        {.what = "closed, several blocks",
         .output = Output::closed,
         .args = many,
         .err = closed,
         .status = 4},
        {.what = "full device, then a missing file",
         .output = Output::file,
         .args = {"db-a", "missing"},
         .err = missing_file,
         .status = 2},
        {.what = "closed, then no database",
         .output = Output::closed,
         .args = {"db-a", "text"},
         .err = not_database,
         .status = 3},
        {.what = "no reader",
         .output = Output::gone_pipe,
         .args = {"db-a"},
         .err = windows() ? broken : "",
         .status = windows() ? 4 : 128 + SIGPIPE},
        {.what = "no reader, SIGPIPE ignored",
         .output = Output::gone_pipe,
         .args = {"db-a"},
         .err = broken,
         .status = 4,
         .ignore_sigpipe = true},
        {.what = "no reader, SIGPIPE ignored, several blocks",
         .output = Output::gone_pipe,
         .args = many,
         .err = broken,
         .status = 4,
         .ignore_sigpipe = true},
        {.what = "no reader, SIGPIPE ignored, then no database",
         .output = Output::gone_pipe,
         .args = {"db-a", "text"},
         .err = not_database,
         .status = 3,
         .ignore_sigpipe = true},
    };
    for (const Attempt& attempt : attempts) {
        // Under Wine a closed descriptor is Wine's to fill; StandardHandles gives the Windows
        // build an absent or invalid standard output instead.
        if (windows() && attempt.output == Output::closed) {
            continue;
        }
        const Result result =
            run_in_files(attempt.args, attempt.output, "/dev/full", attempt.ignore_sigpipe);
        EXPECT_EQ(result.out, "") << attempt.what;
        EXPECT_EQ(result.err, text(attempt.err)) << attempt.what;
        EXPECT_EQ(result.status, attempt.status) << attempt.what;
    }
}

// Some file systems (NFS, FUSE, a full quota) report a failed write only when standard output is
// closed. A close interrupted by a signal has closed the descriptor all the same, and counts as
// done. No file system here fails a close on demand, so a library preloaded into the tool does:
// which only a build that loads libraries can take: the tests' own glibc build must.
TEST(FailedOutput, AFailureReportedOnlyWhenStandardOutputIsClosedGivesStatusFour) {
    SKIP_ON_WINDOWS("a Windows handle reports a failed write at the write itself");
#ifndef PREFIXDB_CLOSE_FAILS
    GTEST_SKIP() << "these tests are built static, and a static build loads no preloaded library; "
                    "the glibc build's tests make its close fail";
#else
    if (!runner().empty()) {
        GTEST_SKIP() << "under " << runner().front()
                     << " the preloaded library would be the host's";
    }
    struct Attempt {
        const char* what;
        int error;
        std::string err;
        int status;
    };
    const std::vector<Attempt> attempts = {
        {"the close fails with EIO", EIO, "Cannot write to standard output: Input/output error\n",
         4},
        {"the close fails with ENOSPC", ENOSPC,
         "Cannot write to standard output: No space left on device\n", 4},
        {"the close is interrupted by a signal", EINTR, "", 0},
    };
    const TempDir dir;
    for (const Attempt& attempt : attempts) {
        const std::string mark = dir / (std::to_string(attempt.error) + ".closed");
        Launch launch = start(tool(), {tool(), "db-a"});
        launch.directory = Files::dir->path();
        // A sanitized build must otherwise load its runtime before any other library, and a
        // variable given twice would count only once.
        std::string sanitizer = "ASAN_OPTIONS=verify_asan_link_order=0";
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view each(*variable);
            if (each.starts_with("ASAN_OPTIONS=")) {
                sanitizer.append(":").append(each.substr(13));
            } else if (!each.starts_with("LD_PRELOAD=")) {
                launch.environment.emplace_back(each);
            }
        }
        launch.environment.insert(
            launch.environment.end(),
            {std::string("LD_PRELOAD=") + PREFIXDB_CLOSE_FAILS, "PREFIXDB_CLOSE_MARK=" + mark,
             "PREFIXDB_CLOSE_ERROR=" + std::to_string(attempt.error), sanitizer});
        const Result result = run_tool(launch);
        if (!fs::exists(mark)) {
            ASSERT_NE(std::getenv("PREFIXDB_TOOL"), nullptr)
                << "the tests' own build did not load the preloaded library: " << result.err;
            GTEST_SKIP() << tool() << " loads no preloaded library: it is statically linked";
        }
        EXPECT_EQ(result.out, "1 2 4660\n") << attempt.what;
        EXPECT_EQ(result.err, attempt.err) << attempt.what;
        EXPECT_EQ(result.status, attempt.status) << attempt.what;
    }
#endif
}

// Cron and service managers may start the tool with a standard stream closed; the databases then
// get the lowest descriptors, 0, 1 or 2. A database is still read as usual, and opened read-only,
// nothing meant for standard output or error can land in it.
TEST(ClosedStream, DatabasesOnTheStandardDescriptorsAreReadAndNeverWritten) {
    SKIP_ON_WINDOWS("a Windows program has no descriptors to close, and under Wine a closed one "
                    "gets Wine's own (the wineserver's socket among them); StandardHandles starts "
                    "the Windows build with the handles a Windows parent can give instead");
    TempDir scratch;
    const std::string database = bytes_of("68 57 46 35 FF FF FF FF");
    const std::string plain_text = "area code 0123: somewhere\n";
    write_file(scratch / "db", database);
    write_file(scratch / "text", plain_text);
    // Enough lines for full blocks to go out while a database holds descriptor 1.
    const std::vector<std::string> many = names("db", "db", 599);
    const std::string many_lines = repeat("255 255 65535\n", 600);
    const std::string closed = "Cannot write to standard output: Bad file descriptor\n";

    struct Attempt {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
        bool input_closed = false;
        Output output = Output::pipe;
        bool error_closed = false;
    };
    const std::string two_lines = "255 255 65535\n255 255 65535\n";
    const std::string one_line = "255 255 65535\n";
    const std::vector<Attempt> attempts = {
        {.what = "input closed",
         .args = {"db", "db"},
         .out = two_lines,
         .err = "",
         .status = 0,
         .input_closed = true},
        {.what = "input closed, many",
         .args = many,
         .out = many_lines,
         .err = "",
         .status = 0,
         .input_closed = true},
        {.what = "input closed, then no database",
         .args = {"db", "text"},
         .out = one_line,
         .err = not_database,
         .status = 3,
         .input_closed = true},
        {.what = "output closed",
         .args = {"db"},
         .out = "",
         .err = closed,
         .status = 4,
         .output = Output::closed},
        {.what = "output closed, many",
         .args = many,
         .out = "",
         .err = closed,
         .status = 4,
         .output = Output::closed},
        {.what = "output closed, then no database",
         .args = {"db", "text"},
         .out = "",
         .err = not_database,
         .status = 3,
         .output = Output::closed},
        {.what = "error closed",
         .args = {"db"},
         .out = one_line,
         .err = "",
         .status = 0,
         .error_closed = true},
        {.what = "error closed, then no database",
         .args = {"db", "text"},
         .out = one_line,
         .err = "",
         .status = 3,
         .error_closed = true},
        {.what = "error closed, then a missing file",
         .args = {"db", "missing"},
         .out = one_line,
         .err = "",
         .status = 2,
         .error_closed = true},
        {.what = "all three closed, many",
         .args = many,
         .out = "",
         .err = "",
         .status = 4,
         .input_closed = true,
         .output = Output::closed,
         .error_closed = true},
    };
    for (const Attempt& attempt : attempts) {
        std::vector<std::string> argv{tool()};
        argv.insert(argv.end(), attempt.args.begin(), attempt.args.end());
        Launch launch = start(tool(), argv);
        launch.directory = scratch.path();
        launch.output = attempt.output;
        launch.input_closed = attempt.input_closed;
        launch.error_closed = attempt.error_closed;
        const Result result = run_tool(launch);
        EXPECT_EQ(result.out, text(attempt.out)) << attempt.what;
        EXPECT_EQ(result.err, text(attempt.err)) << attempt.what;
        EXPECT_EQ(result.status, attempt.status) << attempt.what;
        EXPECT_EQ(read_file(scratch / "db"), database) << attempt.what;
        EXPECT_EQ(read_file(scratch / "text"), plain_text) << attempt.what;
    }
}

// A Windows program has no descriptors to close: its parent hands it standard handles through
// CreateProcessW, and any of them may be absent (NULL), invalid, the NUL device or a pipe whose
// reader has gone. The launcher, a Windows program of the tests' own, starts the tool that way;
// "file" captures a stream in a file of the scratch folder.
TEST(StandardHandles, AsAWindowsParentGivesThemAreWrittenOrReported) {
    if (!windows()) {
        GTEST_SKIP() << "for the Windows build; ClosedStream starts the other builds with closed "
                        "descriptors";
    }
    const char* launcher = std::getenv("PREFIXDB_WINDOWS_LAUNCHER");
    ASSERT_NE(launcher, nullptr) << "PREFIXDB_WINDOWS_LAUNCHER must name windows_launcher.exe of "
                                    "the windows-test build (build/windows-test/tests)";
    TempDir scratch;
    const std::string database = bytes_of("68 57 46 35 FF FF FF FF");
    write_file(scratch / "db", database);
    write_file(scratch / "text", "area code 0123: somewhere\n");
    const std::vector<std::string> many = names("db", "db", 599);
    const std::string line = "255 255 65535\n";
    const std::string bad_handle = "Cannot write to standard output: Bad file descriptor\n";
    const std::string broken = "Cannot write to standard output: Broken pipe\n";

    struct Attempt {
        const char* input;
        const char* output;
        const char* error;
        std::vector<std::string> args;
        std::string out; // what the output file holds, where output is "file"
        std::string err; // what the error file holds, where error is "file"
        int status;
    };
    const std::vector<Attempt> attempts = {
        {"broken", "file", "file", {"db", "db"}, line + line, "", 0},
        {"absent", "file", "file", {"db", "db"}, line + line, "", 0},
        {"invalid", "file", "file", {"db", "text"}, line, not_database, 3},
        {"nul", "file", "file", many, repeat(line, 600), "", 0},
        {"broken", "absent", "file", {"db"}, "", bad_handle, 4},
        {"broken", "absent", "file", many, "", bad_handle, 4},
        {"broken", "invalid", "file", {"db", "db"}, "", bad_handle, 4},
        {"broken", "absent", "file", {"db", "missing"}, "", missing_file, 2},
        {"broken", "nul", "file", many, "", "", 0},
        {"broken", "broken", "file", {"db"}, "", broken, 4},
        {"broken", "broken", "file", many, "", broken, 4},
        {"broken", "broken", "file", {"db", "text"}, "", not_database, 3},
        {"broken", "file", "absent", {"db", "missing"}, line, "", 2},
        {"broken", "file", "invalid", {"db", "text"}, line, "", 3},
        {"broken", "file", "nul", {"db", "missing"}, line, "", 2},
        {"absent", "absent", "absent", many, "", "", 4},
        {"absent", "absent", "absent", {"db", "text"}, "", "", 3},
    };
    for (const Attempt& attempt : attempts) {
        const std::string what = std::string("input ") + attempt.input + ", output " +
                                 attempt.output + ", error " + attempt.error + ", " +
                                 std::to_string(attempt.args.size()) + " names";
        std::filesystem::remove(scratch / "out");
        std::filesystem::remove(scratch / "err");
        std::vector<std::string> argv{launcher,
                                      attempt.input,
                                      attempt.output,
                                      attempt.error,
                                      wine_path(scratch / "out"),
                                      wine_path(scratch / "err"),
                                      wine_path(real(tool()))};
        argv.insert(argv.end(), attempt.args.begin(), attempt.args.end());
        Launch launch = start(launcher, argv);
        launch.directory = scratch.path();
        const Result result = run_tool(launch);
        EXPECT_EQ(result.status, attempt.status) << what;
        // Nothing reaches the launcher's own streams, which the tool never got.
        EXPECT_EQ(result.out, "") << what;
        EXPECT_EQ(result.err, "") << what;
        EXPECT_EQ(fs::exists(scratch / "out"), std::string(attempt.output) == "file") << what;
        EXPECT_EQ(fs::exists(scratch / "err"), std::string(attempt.error) == "file") << what;
        EXPECT_EQ(read_file(scratch / "out"), text(attempt.out)) << what;
        EXPECT_EQ(read_file(scratch / "err"), text(attempt.err)) << what;
        EXPECT_EQ(read_file(scratch / "db"), database) << what;
    }
}

// A test runner or an event loop may hand the tool a non-blocking pipe; while its reader lags,
// the pipe is full for a moment, and the tool waits for it rather than give up.
TEST(SlowOutput, ANonBlockingPipeWithALateSlowReaderGetsEveryByte) {
    // A Windows command line holds at most 32,767 characters.
    const std::size_t names = windows() ? 12000 : 20000;
    std::vector<std::string> args;
    std::string lines;
    for (std::size_t i = 0; i < names; ++i) {
        args.emplace_back(i % 2 == 0 ? "a" : "f");
        lines += i % 2 == 0 ? "1 2 4660\n" : "255 255 65535\n";
    }
    ASSERT_GT(lines.size(), 2U * 65536U) << "the output must be larger than any pipe's buffer";

    const Result all = run_in_files(args, Output::slow_pipe);
    EXPECT_TRUE(all.out == text(lines))
        << "got " << all.out.size() << " of " << text(lines).size() << " bytes";
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.status, 0);

    args.emplace_back("missing");
    const Result then_missing = run_in_files(args, Output::slow_pipe);
    EXPECT_TRUE(then_missing.out == text(lines))
        << "got " << then_missing.out.size() << " of " << text(lines).size() << " bytes";
    EXPECT_EQ(then_missing.err, text(missing_file));
    EXPECT_EQ(then_missing.status, 2);
}

// While the pipe stays full the tool sleeps until it takes more; a wait that returned at once
// would spin and burn a processor for as long as the reader pauses. What the same run costs with
// a reader that never pauses is the yardstick, as an emulator's own start-up costs a good part of
// that pause.
TEST(SlowOutput, AFullNonBlockingPipeIsWaitedForWithoutSpinning) {
    SKIP_ON_WINDOWS("a Windows program waits inside WriteFile, in the system (here Wine, whose own "
                    "processor time while it waits varied from 0 to 0.34 s a second under load); "
                    "the tool has no wait of its own there");
    std::vector<std::string> args(8000, "f");
    const std::string lines = repeat("255 255 65535\n", 8000);
    ASSERT_GT(lines.size(), 65536U + 4096U) << "the output must fill the pipe";

    const Result unhindered = run_in_files(args);
    const Result result = run_in_files(args, Output::paused_pipe);
    EXPECT_TRUE(result.out == text(lines))
        << "got " << result.out.size() << " of " << text(lines).size() << " bytes";
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_GE(result.paused_seconds, 0.9);
    const double spent = result.processor_seconds - unhindered.processor_seconds;
    EXPECT_LT(spent, result.paused_seconds / 10)
        << "the tool used " << result.processor_seconds << " s of processor time while the pipe "
        << "was full for " << result.paused_seconds << " s, against "
        << unhindered.processor_seconds << " s with a reader that never paused";
}

TEST(Buffering, LinesBeforeAFailureStillReachAFile) {
    TempDir scratch;
    const Result result =
        run_in_files({"db-a", "db-b", "missing", "db-a"}, Output::file, scratch / "out");
    EXPECT_EQ(read_file(scratch / "out"), text("1 2 4660\n3 2 1\n"));
    EXPECT_EQ(result.err, text(missing_file));
    EXPECT_EQ(result.status, 2);
}

TEST(Buffering, OnAFileTheMessageFollowsTheFullBlocksAndPrecedesTheRest) {
    TempDir scratch;
    const std::string line = "255 255 65535\n";
    // 14-byte lines: 200 fit in one block, 400 fill one block and part of the next.
    for (const int lines : {3, 400, 600}) {
        std::vector<std::string> args(static_cast<std::size_t>(lines), "db-ff");
        args.emplace_back("missing");
        const Result result = run_in_files(args, Output::shared_file, scratch / "both");
        const std::string all = repeat(line, lines);
        const std::size_t flushed = all.size() / 4096 * 4096;
        EXPECT_EQ(read_file(scratch / "both"),
                  text(all.substr(0, flushed) + missing_file + all.substr(flushed)))
            << lines << " lines";
        EXPECT_EQ(result.status, 2);
    }
}

// Wine makes a console of the pseudo-terminal, and the Windows build writes to it unbuffered.
TEST(Buffering, OnATerminalEachLineGoesOutAtOnce) {
    if (!prefixdb::test::can_open_terminal()) {
        GTEST_SKIP() << "this system gives no pseudo-terminal";
    }
    const Result result = run_in_files({"db-a", "db-b", "text"}, Output::terminal);
    if (!windows()) {
        EXPECT_EQ(result.out, "1 2 4660\r\n3 2 1\r\nNo dial prefix database\r\n");
    }
    EXPECT_EQ(shown_text(result.out), "1 2 4660\n3 2 1\nNo dial prefix database\n");
    EXPECT_EQ(result.status, 3);
}

} // namespace
