// libcurl's interface, the part the transfer layer uses, for the browser host: requests go
// through the browser's own HTTP stack (a synchronous XMLHttpRequest in the control's Web
// Worker, so the page stays responsive), and URLs through the browser's URL parser. The transfer
// code is the same as in the native build, so every request is built byte for byte as there.
//
// What the browser does not let a page choose is left to it: it adds its own User-Agent, it
// answers a 401 with the login itself, and it follows redirects (one that was followed where the
// caller forbade it is answered as the status 300, which every caller refuses).
#pragma once

#include <cstddef>
#include <cstdint>

using curl_off_t = int64_t;
struct KestrovaWebCurl;
using CURL = KestrovaWebCurl;
struct KestrovaWebUrl;
using CURLU = KestrovaWebUrl;

#define CURL_ERROR_SIZE 256
#define CURL_GLOBAL_DEFAULT 3L
#define CURLAUTH_ANY (~0UL)
#define CURLAUTH_BASIC (1UL << 0)
#define CURLAUTH_ONLY (1UL << 31)

enum CURLcode {
    CURLE_OK = 0,
    CURLE_UNSUPPORTED_PROTOCOL = 1,
    CURLE_FAILED_INIT = 2,
    CURLE_URL_MALFORMAT = 3,
    CURLE_COULDNT_RESOLVE_PROXY = 5,
    CURLE_COULDNT_RESOLVE_HOST = 6,
    CURLE_COULDNT_CONNECT = 7,
    CURLE_HTTP_RETURNED_ERROR = 22,
    CURLE_WRITE_ERROR = 23,
    CURLE_OUT_OF_MEMORY = 27,
    CURLE_OPERATION_TIMEDOUT = 28,
    CURLE_TOO_MANY_REDIRECTS = 47,
    CURLE_UNKNOWN_OPTION = 48,
    CURLE_RECV_ERROR = 56,
    CURLE_FILESIZE_EXCEEDED = 63,
};

enum CURLoption : int {
    CURLOPT_URL,
    CURLOPT_HTTPGET,
    CURLOPT_POST,
    CURLOPT_POSTFIELDS,
    CURLOPT_POSTFIELDSIZE_LARGE,
    CURLOPT_HTTPHEADER,
    CURLOPT_REQUEST_TARGET,
    CURLOPT_USERAGENT,
    CURLOPT_USERNAME,
    CURLOPT_PASSWORD,
    CURLOPT_HTTPAUTH,
    CURLOPT_FAILONERROR,
    CURLOPT_FOLLOWLOCATION,
    CURLOPT_MAXREDIRS,
    CURLOPT_MAXFILESIZE_LARGE,
    CURLOPT_WRITEFUNCTION,
    CURLOPT_WRITEDATA,
    CURLOPT_ERRORBUFFER,
    CURLOPT_NOSIGNAL,
    CURLOPT_PROTOCOLS_STR,
    CURLOPT_REDIR_PROTOCOLS_STR,
    CURLOPT_CONNECTTIMEOUT_MS,
    CURLOPT_TIMEOUT_MS,
    CURLOPT_LOW_SPEED_LIMIT,
    CURLOPT_LOW_SPEED_TIME,
};

enum CURLINFO : int { CURLINFO_RESPONSE_CODE };

struct curl_slist {
    char* data;
    curl_slist* next;
};

using curl_write_callback = size_t (*)(char*, size_t, size_t, void*);

CURLcode curl_global_init(long flags);
CURL* curl_easy_init();
void curl_easy_cleanup(CURL* curl);
// Options take a long, a curl_off_t (the _LARGE ones), a string, a pointer or a callback, as
// libcurl's do.
CURLcode curl_easy_setopt(CURL* curl, int option, ...);
CURLcode curl_easy_perform(CURL* curl);
CURLcode curl_easy_getinfo(CURL* curl, int info, ...);
const char* curl_easy_strerror(CURLcode code);
curl_slist* curl_slist_append(curl_slist* list, const char* line);
void curl_slist_free_all(curl_slist* list);
void curl_free(void* p);

enum CURLUcode {
    CURLUE_OK = 0,
    CURLUE_BAD_HANDLE = 1,
    CURLUE_MALFORMED_INPUT = 3,
    CURLUE_NO_PART = 8
};
enum CURLUPart {
    CURLUPART_URL,
    CURLUPART_SCHEME,
    CURLUPART_HOST,
    CURLUPART_PORT,
    CURLUPART_PATH,
    CURLUPART_QUERY
};
#define CURLU_DEFAULT_PORT (1 << 0)
#define CURLU_ALLOW_SPACE (1 << 11)

CURLU* curl_url();
void curl_url_cleanup(CURLU* url);
CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned flags);
CURLUcode curl_url_get(const CURLU* url, CURLUPart what, char** part, unsigned flags);
