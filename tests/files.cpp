// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
#include "files.hpp"

#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace prefixdb::test {

namespace fs = std::filesystem;

// Tries up to 100 random names under the system's temporary directory. create_directory reports an
// existing name or a failure through the error code and returns false, so a clash moves on to the
// next name; only after every attempt fails does this throw. The permissions call takes no error
// code, so a failure there throws.
TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("prefixdb-test-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            fs::permissions(candidate, fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
            // operator/ joins with a forward slash, so the path is kept in generic form to match
            // it.
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch directory");
}

// The error code keeps the destructor from throwing when something inside cannot be removed.
TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

// Checking the stream after close catches a failed open, write or final flush alike.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.generic_string());
    }
}

#ifndef _WIN32
std::string real(const std::string& path) {
    std::array<char, PATH_MAX> resolved{};
    // realpath fails on a missing file, which yields the empty string.
    return realpath(path.c_str(), resolved.data()) != nullptr ? resolved.data() : "";
}
#endif

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives end iterators at once, so the result is empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string bytes_of(std::string_view hex) {
    std::string bytes;
    // Steps over a pair and its separator. The condition needs both digits, so a lone trailing
    // digit is dropped: "68 57" gives 0x68 at i = 0 and 0x57 at i = 3. stoi throws on a pair that
    // is not hexadecimal.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

} // namespace prefixdb::test
