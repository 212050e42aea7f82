"""Runs a command where no user namespace can be made, as on a kernel that forbids them to
unprivileged users: clone and unshare asking for one fail with EPERM (clone3, whose flags a filter
cannot read, reports itself missing, so that callers fall back to clone).

usage: without_user_namespaces.py PROGRAM [ARGUMENT...]"""

import ctypes
import os
import platform
import struct
import sys

# Per machine: the audit architecture and the numbers of clone, unshare and clone3.
MACHINES = {
    "x86_64": (0xC000003E, 56, 272, 435),
    "aarch64": (0xC00000B7, 220, 97, 435),
}
CLONE_NEWUSER = 0x10000000
SECCOMP_RET_ALLOW = 0x7FFF0000
SECCOMP_RET_ERRNO = 0x00050000
EPERM, ENOSYS = 1, 38
PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 38, 22, 2
# Classic BPF: load a word of seccomp_data, compare, test bits, return.
LOAD, JUMP_IF_EQUAL, JUMP_IF_ANY_BIT, RETURN = 0x20, 0x15, 0x45, 0x06
ARCH_OFFSET, NUMBER_OFFSET, FIRST_ARGUMENT_OFFSET = 4, 0, 16


def instruction(code, value, if_true=0, if_false=0):
    return struct.pack("HBBI", code, if_true, if_false, value)


def filter_program(arch, clone, unshare, clone3):
    return [
        instruction(LOAD, ARCH_OFFSET),
        instruction(JUMP_IF_EQUAL, arch, 1, 0),
        instruction(RETURN, SECCOMP_RET_ALLOW),
        instruction(LOAD, NUMBER_OFFSET),
        instruction(JUMP_IF_EQUAL, clone3, 0, 1),
        instruction(RETURN, SECCOMP_RET_ERRNO | ENOSYS),
        instruction(JUMP_IF_EQUAL, clone, 1, 0),
        instruction(JUMP_IF_EQUAL, unshare, 0, 3),
        instruction(LOAD, FIRST_ARGUMENT_OFFSET),
        instruction(JUMP_IF_ANY_BIT, CLONE_NEWUSER, 0, 1),
        instruction(RETURN, SECCOMP_RET_ERRNO | EPERM),
        instruction(RETURN, SECCOMP_RET_ALLOW),
    ]


class SockFprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]


def main():
    program = filter_program(*MACHINES[platform.machine()])
    code = ctypes.create_string_buffer(b"".join(program))
    fprog = SockFprog(len(program), ctypes.addressof(code))
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 or \
            libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(fprog), 0, 0) != 0:
        sys.exit("cannot install the filter: " + os.strerror(ctypes.get_errno()))
    os.execv(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
