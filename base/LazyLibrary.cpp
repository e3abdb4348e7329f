/*
 * Keeps one dlopen handle and resolves names through it.
 */
#include "base/LazyLibrary.h"

#include <dlfcn.h>

namespace kestrova {

void* LazyLibrary::Open() {
    if (!handle_) handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    return handle_;
}

void* LazyLibrary::Symbol(const char* name) const {
    // With glibc a null handle is RTLD_DEFAULT, which would search the program's global scope.
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace kestrova
