// Included first in every file of the WebAssembly build: what Linux has and the worker's
// in-memory file system lacks.
#pragma once

#ifdef __cplusplus
#include <fcntl.h>
#include <stdio.h>
#include <cerrno>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
// No atomic name swap here: callers fall back to a plain rename.
inline int renameat2(int, const char*, int, const char*, unsigned) {
    errno = ENOSYS;
    return -1;
}
#endif
#endif
