# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""What the release's Python packagers share: archives whose every byte follows from their
contents, and the SPDX licence expressions that the release writes.

A tar here has the entries given, in the order given, each owned by 0:0 (root), dated at one
time, with a fixed mode, in the ustar format; gzip is given no file name and no time. Two
releases of one commit so make the same bytes.

A licence expression here is licences joined by " AND ", each an SPDX identifier or one WITH an
exception, which is all that the release's libraries need.
"""
import gzip
import io
import tarfile


def tar_of(entries, epoch):
    """A tar of (name, data, mode) entries, data None for a folder, in the order given."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, data, mode in entries:
            entry = tarfile.TarInfo(name)
            entry.mtime = int(epoch)
            entry.uid = entry.gid = 0
            entry.uname = entry.gname = "root"
            entry.mode = mode
            if data is None:
                entry.type = tarfile.DIRTYPE
                archive.addfile(entry)
            else:
                entry.size = len(data)
                archive.addfile(entry, io.BytesIO(data))
    return buffer.getvalue()


def gzip_of(data):
    return gzip.compress(data, compresslevel=9, mtime=0)


def licences(expression):
    """The licences that an expression joins, in its order."""
    return [part for part in expression.strip().split(" AND ") if part]


def expression(parts):
    """The expression that joins the licences given, each once, in the order given."""
    return " AND ".join(dict.fromkeys(parts))
