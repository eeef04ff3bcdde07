// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// Starts a Windows program with the standard handles that a test asks for, as a Windows parent
// gives them: through CreateProcessW with STARTF_USESTDHANDLES. A Windows program has no
// descriptors to close; its parent hands it a handle, an absent one (NULL), an invalid one, the
// NUL device or a pipe. Started from a Unix test under Wine, this is the only way to give the
// tool such handles: Wine fills closed Unix descriptors with descriptors of its own.
//
//   windows_launcher INPUT OUTPUT ERROR OUTPUT_FILE ERROR_FILE PROGRAM [ARGUMENT ...]
//
// INPUT, OUTPUT and ERROR each name a kind of handle: absent, invalid, nul, broken (a pipe whose
// other end is closed before the program starts) or file (OUTPUT_FILE for standard output,
// ERROR_FILE for standard error; not for standard input). The launcher ends with the program's
// exit status, or with 125 and a message where it cannot start it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <windows.h>

namespace {

constexpr int launcher_failed = 125;

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "windows_launcher: %s (error %lu)\n", what, GetLastError());
    std::exit(launcher_failed);
}

// One word of the command line, quoted as the C runtime's parser reads it back: backslashes
// are literal but before a quote, where each one and the quote are escaped.
std::wstring quoted(std::wstring_view word) {
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

struct Handles {
    HANDLE input;
    HANDLE output;
    HANDLE error;
};

HANDLE inheritable_file(const wchar_t* path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        give_up("cannot open a file for the program");
    }
    return file;
}

// The end of a new pipe that the program gets; the other end is closed at once.
HANDLE broken_pipe(bool program_writes) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (CreatePipe(&reading, &writing, &inherit, 0) == 0) {
        give_up("cannot make a pipe");
    }
    CloseHandle(program_writes ? reading : writing);
    return program_writes ? writing : reading;
}

HANDLE handle_of(std::wstring_view kind, const wchar_t* file, bool program_writes) {
    if (kind == L"absent") {
        return nullptr;
    }
    if (kind == L"invalid") {
        return INVALID_HANDLE_VALUE;
    }
    if (kind == L"nul") {
        return inheritable_file(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    }
    if (kind == L"broken") {
        return broken_pipe(program_writes);
    }
    if (kind == L"file" && file != nullptr) {
        return inheritable_file(file, GENERIC_WRITE, CREATE_ALWAYS);
    }
    std::fprintf(stderr, "windows_launcher: no such kind of handle here: %ls\n", kind.data());
    std::exit(launcher_failed);
}

} // namespace

int wmain(int argc, wchar_t* argv[]) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: windows_launcher INPUT OUTPUT ERROR OUTPUT_FILE ERROR_FILE "
                             "PROGRAM [ARGUMENT ...]\n");
        return launcher_failed;
    }
    const Handles handles{handle_of(argv[1], nullptr, false), handle_of(argv[2], argv[4], true),
                          handle_of(argv[3], argv[5], true)};

    std::wstring command_line;
    for (int i = 6; i < argc; ++i) {
        command_line += (i > 6 ? L" " : L"") + quoted(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles.input;
    startup.hStdOutput = handles.output;
    startup.hStdError = handles.error;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(argv[6], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
        give_up("cannot start the program");
    }
    // The launcher keeps no end of the program's pipes or files open, so that a pipe's other
    // end stays closed and every file is complete once the program has ended.
    for (HANDLE handle : {handles.input, handles.output, handles.error}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        GetExitCodeProcess(process.hProcess, &status) == 0) {
        give_up("cannot learn how the program ended");
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
