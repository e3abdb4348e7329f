#include "transfer/CurlLibrary.h"

#include <dlfcn.h>

#ifndef KESTROVA_CURL_SONAME
#define KESTROVA_CURL_SONAME "libcurl.so.4"
#endif

namespace kestrova {

namespace {

CURLcode NoGlobalInit(long) {
    return CURLE_FAILED_INIT;
}
CURL* NoEasyInit() {
    return nullptr;
}
void NoEasyCleanup(CURL*) {}
CURLcode NoEasySetopt(CURL*, CURLoption, ...) {
    return CURLE_FAILED_INIT;
}
CURLcode NoEasyPerform(CURL*) {
    return CURLE_FAILED_INIT;
}
CURLcode NoEasyGetinfo(CURL*, CURLINFO, ...) {
    return CURLE_FAILED_INIT;
}
const char* NoEasyStrerror(CURLcode) {
    return "libcurl (" KESTROVA_CURL_SONAME ") cannot be loaded";
}
void NoFree(void*) {}
curl_slist* NoSlistAppend(curl_slist*, const char*) {
    return nullptr;
}
void NoSlistFreeAll(curl_slist*) {}
CURLU* NoUrl() {
    return nullptr;
}
void NoUrlCleanup(CURLU*) {}
CURLUcode NoUrlGet(CURLU*, CURLUPart, char**, unsigned int) {
    return CURLUE_OUT_OF_MEMORY;
}
CURLUcode NoUrlSet(CURLU*, CURLUPart, const char*, unsigned int) {
    return CURLUE_OUT_OF_MEMORY;
}

constexpr CurlFunctions kMissing{NoGlobalInit,  NoEasyInit,     NoEasyCleanup,  NoEasySetopt,
                                 NoEasyPerform, NoEasyGetinfo,  NoEasyStrerror, NoFree,
                                 NoSlistAppend, NoSlistFreeAll, NoUrl,          NoUrlCleanup,
                                 NoUrlGet,      NoUrlSet};

template <typename F>
bool Bind(void* library, const char* name, F& out) {
    void* f = ::dlsym(library, name);
    if (!f) return false;
    out = reinterpret_cast<F>(f);
    return true;
}

struct Loaded {
    CurlFunctions functions = kMissing;
    bool available = false;
};

Loaded Load() {
    Loaded l;
    // RTLD_LOCAL: libcurl's own dependencies stay out of the program's symbol scope.
    void* library = ::dlopen(KESTROVA_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) return l;
    CurlFunctions f{};
    const bool all =
        Bind(library, "curl_global_init", f.global_init) &&
        Bind(library, "curl_easy_init", f.easy_init) &&
        Bind(library, "curl_easy_cleanup", f.easy_cleanup) &&
        Bind(library, "curl_easy_setopt", f.easy_setopt) &&
        Bind(library, "curl_easy_perform", f.easy_perform) &&
        Bind(library, "curl_easy_getinfo", f.easy_getinfo) &&
        Bind(library, "curl_easy_strerror", f.easy_strerror) &&
        Bind(library, "curl_free", f.free) && Bind(library, "curl_slist_append", f.slist_append) &&
        Bind(library, "curl_slist_free_all", f.slist_free_all) &&
        Bind(library, "curl_url", f.url) && Bind(library, "curl_url_cleanup", f.url_cleanup) &&
        Bind(library, "curl_url_get", f.url_get) && Bind(library, "curl_url_set", f.url_set);
    if (!all) {
        ::dlclose(library);
        return l;
    }
    l.functions = f;
    l.available = true;
    return l;  // the library stays open: handles and callbacks outlive any one transfer
}

const Loaded& Library() {
    static const Loaded loaded = Load();
    return loaded;
}

}  // namespace

const CurlFunctions& CurlLib() {
    return Library().functions;
}

bool CurlLibAvailable() {
    return Library().available;
}

}  // namespace kestrova
