/*
 * Hands the transfers a table of libcurl functions to call through. The Emscripten build fills it
 * with linked functions. Elsewhere the first call to CurlLib or CurlLibAvailable opens the shared
 * library, binds the names and keeps the outcome for the process, so a failed load is not tried
 * again. Callers get a complete table either way, with entries that report failure when libcurl
 * could not be loaded.
 */
#include "transfer/CurlLibrary.h"

#ifdef __EMSCRIPTEN__

namespace kestrova {

// The browser build has no shared libraries to open: its transport (hosts/web/curl) is linked.
const CurlFunctions& CurlLib() {
    static const CurlFunctions linked{
        &::curl_global_init,  &::curl_easy_init,      &::curl_easy_cleanup,  &::curl_easy_setopt,
        &::curl_easy_perform, &::curl_easy_getinfo,   &::curl_easy_strerror, &::curl_free,
        &::curl_slist_append, &::curl_slist_free_all, &::curl_url,           &::curl_url_cleanup,
        &::curl_url_get,      &::curl_url_set};
    return linked;
}

bool CurlLibAvailable() {
    return true;
}

}  // namespace kestrova

#else

#include "base/LazyLibrary.h"

#ifndef KESTROVA_CURL_SONAME
#define KESTROVA_CURL_SONAME "libcurl.so.4"
#endif

namespace kestrova {

namespace {

CURLcode NoGlobalInit(long) {
    return CURLE_FAILED_INIT;
}
// The null handle is what makes CurlSession::ok() false when libcurl is absent.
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
// Leaves the caller's output variable untouched, so it must be set beforehand, as Perform does
// with its status of 0.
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

// Entries are matched by position, so they must follow the field order of CurlFunctions. CURL is
// void by default, which gives easy_cleanup and free the same type: swapping those two would still
// compile.
constexpr CurlFunctions kMissing{NoGlobalInit,  NoEasyInit,     NoEasyCleanup,  NoEasySetopt,
                                 NoEasyPerform, NoEasyGetinfo,  NoEasyStrerror, NoFree,
                                 NoSlistAppend, NoSlistFreeAll, NoUrl,          NoUrlCleanup,
                                 NoUrlGet,      NoUrlSet};

struct Loaded {
    CurlFunctions functions = kMissing;
    bool available = false;
};

Loaded Load() {
    // Static because the function pointers copied into the result point into this library and are
    // used long after Load returns.
    static LazyLibrary library(KESTROVA_CURL_SONAME);
    Loaded l;
    if (!library.Open()) return l;
    CurlFunctions f{};
    // Binds into a local table and stops at the first name not found. If only curl_url_set is
    // missing, the thirteen pointers already bound are dropped and kMissing stays, so callers
    // never see a mixture.
    const bool all =
        library.Bind("curl_global_init", f.global_init) &&
        library.Bind("curl_easy_init", f.easy_init) &&
        library.Bind("curl_easy_cleanup", f.easy_cleanup) &&
        library.Bind("curl_easy_setopt", f.easy_setopt) &&
        library.Bind("curl_easy_perform", f.easy_perform) &&
        library.Bind("curl_easy_getinfo", f.easy_getinfo) &&
        library.Bind("curl_easy_strerror", f.easy_strerror) && library.Bind("curl_free", f.free) &&
        library.Bind("curl_slist_append", f.slist_append) &&
        library.Bind("curl_slist_free_all", f.slist_free_all) && library.Bind("curl_url", f.url) &&
        library.Bind("curl_url_cleanup", f.url_cleanup) &&
        library.Bind("curl_url_get", f.url_get) && library.Bind("curl_url_set", f.url_set);
    if (!all) return l;
    l.functions = f;
    l.available = true;
    return l;
}

const Loaded& Library() {
    // Initialising a local static is thread-safe in C++: one thread runs Load while others wait
    // for its result.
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

#endif
