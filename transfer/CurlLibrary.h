// libcurl, opened by the first transfer instead of at every start of the program: most runs
// register a local file and never reach the network, and libcurl brings some thirty libraries
// (TLS, Kerberos, LDAP, ssh, ...) that would otherwise be loaded and relocated at each start.
#pragma once

#include <curl/curl.h>

namespace kestrova {

// The libcurl functions the transfers call. When libcurl cannot be opened every entry still
// works and fails the way libcurl does without memory: no handle, no URL, no list.
struct CurlFunctions {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_free) free;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_set) url_set;
};

// Opens libcurl on the first call (thread-safe) and keeps it open for the process.
const CurlFunctions& CurlLib();
// True when libcurl was opened (opens it if that has not been tried yet).
bool CurlLibAvailable();

}  // namespace kestrova
