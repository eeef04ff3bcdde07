#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""Compare the system's reasons in the messages of two builds of prefixdb-version.

Each build takes its error texts from the C library it runs with: the glibc build from the
system's, the static executables (those of the release archives and packages) from the musl they
carry. This script makes each failure for real, runs both builds on it and prints what each said,
then compares the two C libraries' texts for every error number, measured with a small probe
compiled against each. It fails if the builds differ on one of the reasons the README names.

    python3 .ci/error_texts.py GLIBC_TOOL STATIC_TOOL ZIG
"""

import errno
import os
import signal
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

DATABASE = bytes([0x68, 0x57, 0x46, 0x35, 0x34, 0x12, 0x02, 0x01])
# The reasons the README names; the two builds must agree on these.
NAMED = {"missing file", "permission", "directory", "full disk", "broken pipe", "bad descriptor"}
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
# Every error that opening or reading a file, writing standard output or closing either can give
# on Linux. Standard output may be a socket (a service's, connected to a log daemon, or one that
# a script passes on), whose writes fail with the network's errors too; a damaged ext4 file system
# fails an open with EUCLEAN, and a drive without its medium with ENOMEDIUM.
MET = sorted({
    errno.EACCES, errno.EBUSY, errno.EDQUOT, errno.EFBIG, errno.EINTR, errno.EINVAL, errno.EIO,
    errno.EISDIR, errno.ELOOP, errno.EMFILE, errno.ENAMETOOLONG, errno.ENFILE, errno.ENODEV,
    errno.ENOENT, errno.ENOMEM, errno.ENOSPC, errno.ENOTDIR, errno.ENXIO, errno.EOPNOTSUPP,
    errno.EOVERFLOW, errno.EPERM, errno.EROFS, errno.ETXTBSY, errno.EAGAIN, errno.EBADF,
    errno.EPIPE, errno.ESTALE, errno.EFAULT, errno.EUCLEAN, errno.ENOMEDIUM,
    errno.ENOTCONN, errno.EDESTADDRREQ, errno.ECONNRESET, errno.ECONNREFUSED, errno.ETIMEDOUT,
    errno.EHOSTUNREACH, errno.ENETUNREACH, errno.ENETDOWN, errno.EMSGSIZE, errno.ENOBUFS,
})
PROBE = r"""
#include <stdio.h>
#include <string.h>
int main(void) {
    for (int e = 1; e < 134; ++e) printf("%d\t%s\n", e, strerror(e));
    return 0;
}
"""


def make_files(folder):
    (folder / "db").write_bytes(DATABASE)
    (folder / "secret").write_bytes(DATABASE)
    (folder / "secret").chmod(0)
    (folder / "loop").symlink_to("loop")
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(folder / "socket"))
    listener.close()
    folder.chmod(0o755)


def cases(tool):
    """(case, command, what to run it with) for every failure, as a user would meet it."""
    closed = ["sh", "-c", 'exec "$0" "$@" >&-', tool, "db"]
    return [
        ("missing file", [tool, "missing.db"], {}),
        ("permission", [*NOBODY, tool, "secret"], {}),
        ("directory", [tool, "."], {}),
        ("symbolic link loop", [tool, "loop"], {}),
        ("name too long", [tool, "x" * 300], {}),
        ("not a directory", [tool, "db/x"], {}),
        ("socket", [tool, "socket"], {}),
        ("full disk", [tool, "db"], {"stdout": "/dev/full"}),
        ("bad descriptor", closed, {}),
        ("broken pipe", [tool, "db"], {"stdout": "closed pipe"}),
        ("socket not connected", [tool, "db"], {"stdout": "unconnected socket"}),
    ]


def reason(command, folder, stdout=None):
    """The reason after the last ': ' of what the command wrote on standard error."""
    if stdout == "/dev/full":
        with open("/dev/full", "wb") as full:
            run = subprocess.run(command, cwd=folder, stdout=full, stderr=subprocess.PIPE)
    elif stdout == "closed pipe":
        reader, writer = os.pipe()
        os.close(reader)
        # SIGPIPE ignored, as this script has it, so that the write fails instead of ending it.
        run = subprocess.run(command, cwd=folder, stdout=writer, stderr=subprocess.PIPE,
                             restore_signals=False)
        os.close(writer)
    elif stdout == "unconnected socket":
        # A datagram socket with no peer: each write fails with ENOTCONN.
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as unconnected:
            run = subprocess.run(command, cwd=folder, stdout=unconnected.fileno(),
                                 stderr=subprocess.PIPE)
    else:
        run = subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    text = run.stderr.decode().strip()
    return text.rsplit(": ", 1)[-1] if text else f"(nothing, status {run.returncode})"


def strerror_table(compile_command, folder, name):
    source = folder / "probe.c"
    source.write_text(PROBE)
    subprocess.run([*compile_command, "-O1", "-o", str(folder / name), str(source)], check=True)
    lines = subprocess.run([str(folder / name)], check=True, stdout=subprocess.PIPE).stdout
    return dict(line.split("\t", 1) for line in lines.decode().splitlines())


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    glibc_tool, static_tool, zig = (str(Path(arg).resolve()) for arg in sys.argv[1:])
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        make_files(folder)
        print("| case | glibc build | static executable |")
        print("|---|---|---|")
        disagree = []
        for (case, glibc_command, how), (_, static_command, _) in zip(cases(glibc_tool),
                                                                     cases(static_tool)):
            glibc = reason(glibc_command, folder, **how)
            static = reason(static_command, folder, **how)
            mark = "" if glibc == static else " (differs)"
            print(f"| {case} | {glibc} | {static}{mark} |")
            if glibc != static and case in NAMED:
                disagree.append(case)

        glibc_texts = strerror_table(["cc"], folder, "probe-glibc")
        musl_texts = strerror_table([zig, "cc", "-target", "x86_64-linux-musl", "-static"],
                                    folder, "probe-musl")
    differing = [e for e in glibc_texts if glibc_texts[e] != musl_texts.get(e)]
    print(f"\nerror numbers 1 to 133: {len(differing)} of {len(glibc_texts)} texts differ; of the "
          f"{len(MET)} errors that opening, reading, writing or closing can give, these:")
    for e in MET:
        if glibc_texts[str(e)] != musl_texts[str(e)]:
            print(f"  {errno.errorcode[e]}: glibc '{glibc_texts[str(e)]}', "
                  f"musl '{musl_texts[str(e)]}'")
    if disagree:
        sys.exit("error texts: the builds differ on reasons the README names: "
                 + ", ".join(disagree))


if __name__ == "__main__":
    main()
