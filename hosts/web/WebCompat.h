// Included first in every file of the WebAssembly build: what Linux has and the worker's
// in-memory file system lacks.
#pragma once

#ifdef __cplusplus
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <cerrno>

#ifndef RENAME_EXCHANGE
#define RENAME_NOREPLACE (1 << 0)
#define RENAME_EXCHANGE (1 << 1)
// The worker is one thread and its file system is its own, so "rename unless the name exists"
// is a look and a rename. There is no atomic name swap: callers fall back to a plain rename.
inline int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (flags == RENAME_NOREPLACE) {
        struct stat st {};
        if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return -1;
        }
        return ::renameat(from_dir, from, to_dir, to);
    }
    errno = ENOSYS;
    return -1;
}
#endif
#endif
