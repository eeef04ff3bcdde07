# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
# Sourced by the scripts that build, release and check the static Linux executables. One row an
# architecture: its name in the release (the archive and the preset linux-static-NAME), its
# Debian and RPM names (- where RHEL and SUSE have no such architecture), and the program that
# runs its executable on the oldest processor it is built for.
architectures() {
    local scripts
    scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../scripts" && pwd)
    cat <<TABLE
x86_64  amd64   x86_64  qemu-x86_64 -cpu Opteron_G1
aarch64 arm64   aarch64 qemu-aarch64 -cpu cortex-a53
armhf   armhf   -       qemu-arm -cpu arm1176
armel   armel   -       qemu-arm -cpu arm926
i686    i386    -       qemu-i386 -cpu pentium2
ppc64le ppc64el ppc64le qemu-ppc64le -cpu power8
riscv64 riscv64 riscv64 qemu-riscv64 -cpu sifive-u54
s390x   s390x   s390x   $scripts/qemu-s390x-z196
TABLE
}
