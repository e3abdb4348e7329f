// A shared library opened on first use rather than linked: its load, its own dependencies and
// their relocations are paid by the runs that need it, not by every start of the program.
#pragma once

namespace kestrova {

class LazyLibrary {
  public:
    // soname as the dynamic linker finds it ("libcurl.so.4"); nothing is opened yet.
    explicit LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Opens the library (RTLD_NOW | RTLD_LOCAL: its symbols stay out of the program's scope); the
    // handle, or null when it cannot be opened. Not thread-safe by itself: callers open it inside
    // a function-local static's initializer. The library stays open for the process.
    void* Open();

    // The named function of an opened library into f; false when it is missing.
    template <typename F>
    bool Bind(const char* name, F& f) {
        void* p = Symbol(name);
        if (!p) return false;
        f = reinterpret_cast<F>(p);
        return true;
    }

    const char* soname() const { return soname_; }

  private:
    void* Symbol(const char* name) const;

    const char* soname_;
    void* handle_ = nullptr;
};

}  // namespace kestrova
