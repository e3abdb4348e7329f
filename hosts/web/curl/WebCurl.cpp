// The browser's HTTP under libcurl's interface (see curl.h). Runs only in a Web Worker, where a
// synchronous XMLHttpRequest is allowed and blocks nothing the user sees.
#include <emscripten.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "curl.h"

namespace {

// One request: answers a CURLcode and, for a reply, its status and body (malloc'ed, the caller
// frees). A body above maxBytes (0: no limit) is refused without being handed over.
// clang-format off
EM_JS(int, kv_xhr, (const char* method, const char* url, const char* headers, const uint8_t* body,
                    int bodyLen, const char* user, const char* password, int hasLogin,
                    int timeoutMs, double maxBytes, int follow, int* status, uint8_t** out,
                    int* outLen, char* error, int errorLen), {
  var say = function(text) { stringToUTF8(text, error, errorLen); };
  var xhr = new XMLHttpRequest();
  var target = UTF8ToString(url);
  try {
    // The third argument, false, makes the request synchronous, so send() returns with the reply
    // complete. The login goes to open() as separate arguments and not as part of the URL.
    if (hasLogin)
      xhr.open(UTF8ToString(method), target, false, UTF8ToString(user), UTF8ToString(password));
    else
      xhr.open(UTF8ToString(method), target, false);
    // Asks for raw bytes, so the body is not decoded as text. Browsers allow a response type or a
    // timeout on a synchronous request in a worker but not in a page.
    xhr.responseType = "arraybuffer";
    if (timeoutMs > 0) xhr.timeout = timeoutMs;
    // Splits at CR LF, the separator curl_easy_perform puts behind each header. The empty piece
    // after the last separator has no colon and is skipped below.
    var lines = UTF8ToString(headers).split(String.fromCharCode(13, 10));
    for (var i = 0; i < lines.length; ++i) {
      var colon = lines[i].indexOf(":");
      if (colon <= 0) continue;
      var name = lines[i].substring(0, colon).trim();
      var value = lines[i].substring(colon + 1).trim();
      // The browser keeps these for itself (and refuses them with an error or in silence).
      if (/^(user-agent|expect|host|content-length|connection)$/i.test(name) || value === "") continue;
      xhr.setRequestHeader(name, value);
    }
    // A length of -1 means no body at all, while 0 sends an empty one. slice copies the bytes out
    // of the module's memory.
    xhr.send(bodyLen >= 0 ? HEAPU8.slice(body, body + bodyLen) : null);
  } catch (e) {
    // The numbers returned in this function are libcurl's own codes, so the caller can cast them
    // to CURLcode: 28 is a timeout, 3 a malformed URL, 7 a failed connection, 63 a body over the
    // limit and 27 lack of memory.
    if (e && e.name === "TimeoutError") { say("Operation timed out after " + timeoutMs + " milliseconds"); return 28; }
    if (e && e.name === "SyntaxError") { say("URL rejected: " + e.message); return 3; }
    say("Could not connect to server (" + (e && e.message ? e.message : e) + ")");
    return 7;
  }
  var code = xhr.status;
  HEAP32[status >> 2] = code;
  if (code === 0) { say("Could not connect to server"); return 7; }
  var bare = function(u) { var v = new URL(u); v.username = ""; v.password = ""; v.hash = ""; return v.href; };
  if (!follow && xhr.responseURL && bare(xhr.responseURL) !== bare(target)) {
    // The browser follows redirects by itself, so one is noticed afterwards, by a final URL that
    // differs from the requested one. Login and fragment are left out of that comparison, as they
    // are no sign of a redirect. The caller then sees status 300 and no body.
    HEAP32[status >> 2] = 300;
    return 0;
  }
  var data = new Uint8Array(xhr.response || new ArrayBuffer(0));
  if (maxBytes > 0 && data.length > maxBytes) {
    // The size is compared once the whole body has arrived; a body of exactly maxBytes still
    // passes.
    say("Maximum file size exceeded");
    return 63;
  }
  var p = _malloc(data.length > 0 ? data.length : 1);
  if (!p) { say("Out of memory"); return 27; }
  HEAPU8.set(data, p);
  HEAP32[out >> 2] = p;
  HEAP32[outLen >> 2] = data.length;
  return 0;
});

// The parts of an absolute URL as the browser"s URL parser reads it, "\n"-separated: scheme,
// host, port (the scheme"s default when none), path, query. Null when it is no absolute URL.
EM_JS(char*, kv_parse_url, (const char* text), {
  var u;
  try { u = new URL(UTF8ToString(text)); } catch (e) { return 0; }
  var scheme = u.protocol.replace(/:$/, "");
  var port = u.port || (scheme === "https" ? "443" : scheme === "http" ? "80" : "");
  var parts = [scheme, u.hostname, port, u.pathname, u.search.substring(1)].join(String.fromCharCode(10));
  var size = lengthBytesUTF8(parts) + 1;
  var p = _malloc(size);
  if (p) stringToUTF8(parts, p, size);
  return p;
});
// clang-format on

char* Duplicate(const std::string& s) {
    // Copies the terminating zero too. It uses malloc because the results are released with free,
    // by curl_free or curl_slist_free_all; null means there was no memory.
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

}  // namespace

// Collects the options until curl_easy_perform uses them. The texts are copied, but the post body,
// header list, write target and error buffer are kept as bare pointers, so the caller must keep
// those alive until the transfer is over. Options stay set for a further transfer on the same
// handle.
struct KestrovaWebCurl {
    std::string url;
    std::string requestTarget;
    std::string method = "GET";
    const char* postFields = nullptr;
    // -1 means the size was not given, and the body is then measured as a zero-terminated string.
    curl_off_t postSize = -1;
    const curl_slist* headers = nullptr;
    std::string user;
    std::string password;
    bool hasLogin = false;
    bool failOnError = false;
    bool follow = false;
    long timeoutMs = 0;
    curl_off_t maxFileSize = 0;
    curl_write_callback write = nullptr;
    void* writeData = nullptr;
    char* errorBuffer = nullptr;
    long status = 0;
};

struct KestrovaWebUrl {
    std::string scheme, host, port, path, query;
    // Becomes true once a URL was parsed; until then curl_url_get refuses the handle.
    bool set = false;
};

CURLcode curl_global_init(long) {
    return CURLE_OK;
}

CURL* curl_easy_init() {
    return new KestrovaWebCurl;
}

void curl_easy_cleanup(CURL* curl) {
    delete curl;
}

CURLcode curl_easy_setopt(CURL* c, int option, ...) {
    va_list ap;
    va_start(ap, option);
    CURLcode result = CURLE_OK;
    // Each case must read exactly the type the caller passed. curl_off_t and long can differ in
    // size, and reading the wrong one from a variable argument list is undefined.
    switch (option) {
        case CURLOPT_URL:
            c->url = va_arg(ap, const char*);
            break;
        case CURLOPT_HTTPGET:
            // A zero argument leaves the method as it was and does not switch to another one.
            if (va_arg(ap, long)) c->method = "GET";
            break;
        case CURLOPT_POST:
            if (va_arg(ap, long)) c->method = "POST";
            break;
        case CURLOPT_POSTFIELDS:
            c->postFields = va_arg(ap, const char*);
            // Giving a body also selects POST, as in libcurl, so CURLOPT_POST is not needed in
            // addition.
            c->method = "POST";
            break;
        case CURLOPT_POSTFIELDSIZE_LARGE:
            c->postSize = va_arg(ap, curl_off_t);
            break;
        case CURLOPT_HTTPHEADER:
            c->headers = va_arg(ap, const curl_slist*);
            break;
        case CURLOPT_REQUEST_TARGET:
            c->requestTarget = va_arg(ap, const char*);
            break;
        case CURLOPT_USERNAME:
            c->user = va_arg(ap, const char*);
            // Either half of the login is enough to switch it on; the other half is then sent as
            // an empty text.
            c->hasLogin = true;
            break;
        case CURLOPT_PASSWORD:
            c->password = va_arg(ap, const char*);
            c->hasLogin = true;
            break;
        case CURLOPT_FAILONERROR:
            c->failOnError = va_arg(ap, long) != 0;
            break;
        case CURLOPT_FOLLOWLOCATION:
            c->follow = va_arg(ap, long) != 0;
            break;
        case CURLOPT_TIMEOUT_MS:
            c->timeoutMs = va_arg(ap, long);
            break;
        case CURLOPT_MAXFILESIZE_LARGE:
            c->maxFileSize = va_arg(ap, curl_off_t);
            break;
        case CURLOPT_WRITEFUNCTION:
            c->write = va_arg(ap, curl_write_callback);
            break;
        case CURLOPT_WRITEDATA:
            c->writeData = va_arg(ap, void*);
            break;
        case CURLOPT_ERRORBUFFER:
            c->errorBuffer = va_arg(ap, char*);
            break;
        case CURLOPT_USERAGENT:
        case CURLOPT_PROTOCOLS_STR:
        case CURLOPT_REDIR_PROTOCOLS_STR:
            (void)va_arg(ap, const char*);  // the browser's own
            // These options are accepted without effect and answer CURLE_OK, so code written for
            // libcurl does not take them for a failure.
            break;
        case CURLOPT_HTTPAUTH:
        case CURLOPT_NOSIGNAL:
        case CURLOPT_MAXREDIRS:
        case CURLOPT_CONNECTTIMEOUT_MS:
        case CURLOPT_LOW_SPEED_LIMIT:
        case CURLOPT_LOW_SPEED_TIME:
            (void)va_arg(ap, long);  // the browser's own (the total time limit still holds)
            break;
        default:
            result = CURLE_UNKNOWN_OPTION;
    }
    va_end(ap);
    return result;
}

CURLcode curl_easy_perform(CURL* c) {
    // Cleared first, so a transfer that fails does not leave the status of the one before it.
    c->status = 0;
    std::string url = c->url;
    if (!c->requestTarget.empty()) {
        // scheme://authority followed by the target as given.
        const size_t authority = url.find("://");
        const size_t slash =
            authority == std::string::npos ? std::string::npos : url.find('/', authority + 3);
        url = (slash == std::string::npos ? url : url.substr(0, slash)) + c->requestTarget;
    }
    std::string headerBlock;
    for (const curl_slist* h = c->headers; h; h = h->next) {
        headerBlock += h->data;
        headerBlock += "\r\n";
    }
    int status = 0;
    uint8_t* body = nullptr;
    int bodyLen = 0;
    char error[CURL_ERROR_SIZE] = {};
    // An explicit size lets the body contain zero bytes; without one, strlen ends it at the first
    // zero. No body gives -1, which kv_xhr sends as null.
    const int posted =
        c->postFields ? int(c->postSize >= 0 ? c->postSize : curl_off_t(std::strlen(c->postFields)))
                      : -1;
    const int code =
        kv_xhr(c->method.c_str(), url.c_str(), headerBlock.c_str(),
               reinterpret_cast<const uint8_t*>(c->postFields), posted, c->user.c_str(),
               c->password.c_str(), c->hasLogin ? 1 : 0, int(c->timeoutMs), double(c->maxFileSize),
               c->follow ? 1 : 0, &status, &body, &bodyLen, error, int(sizeof error));
    // Stored before the error checks, so the response code can still be read after a transfer that
    // failed because of its status, such as 404.
    c->status = status;
    CURLcode result = CURLcode(code);
    // Turning the result into an error here also keeps the error page's body from reaching the
    // write callback.
    if (result == CURLE_OK && c->failOnError && status >= 400) {
        std::snprintf(error, sizeof error, "The requested URL returned error: %d", status);
        result = CURLE_HTTP_RETURNED_ERROR;
    }
    if (result == CURLE_OK && body && bodyLen > 0 && c->write) {
        // The body is complete by now and is passed on in pieces of at most 64 KiB: 150000 bytes
        // arrive as 65536, 65536 and 18928.
        const size_t chunk = 65536;
        for (size_t at = 0; at < size_t(bodyLen); at += chunk) {
            const size_t n = std::min(chunk, size_t(bodyLen) - at);
            // As in libcurl, a callback that reports fewer bytes than it was given stops the
            // transfer; pieces already delivered stay with the receiver.
            if (c->write(reinterpret_cast<char*>(body) + at, 1, n, c->writeData) != n) {
                std::snprintf(error, sizeof error, "Failure writing output to destination");
                result = CURLE_WRITE_ERROR;
                break;
            }
        }
    }
    // Reached on success and failure alike. body is still null when kv_xhr returned early, and
    // free accepts that.
    std::free(body);
    // The caller's buffer must hold CURL_ERROR_SIZE bytes. It is not written on success, so an
    // older message can remain in it.
    if (result != CURLE_OK && c->errorBuffer)
        std::snprintf(c->errorBuffer, CURL_ERROR_SIZE, "%s", error);
    return result;
}

CURLcode curl_easy_getinfo(CURL* c, int info, ...) {
    va_list ap;
    va_start(ap, info);
    CURLcode result = CURLE_UNKNOWN_OPTION;
    // For any other info the argument is not read, and its target keeps its value.
    if (info == CURLINFO_RESPONSE_CODE) {
        *va_arg(ap, long*) = c->status;
        result = CURLE_OK;
    }
    va_end(ap);
    return result;
}

const char* curl_easy_strerror(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return "No error";
        case CURLE_URL_MALFORMAT:
            return "URL using bad/illegal format or missing URL";
        case CURLE_COULDNT_CONNECT:
            return "Couldn't connect to server";
        case CURLE_HTTP_RETURNED_ERROR:
            return "HTTP response code said error";
        case CURLE_WRITE_ERROR:
            return "Failed writing received data to disk/application";
        case CURLE_OPERATION_TIMEDOUT:
            return "Timeout was reached";
        case CURLE_FILESIZE_EXCEEDED:
            return "Maximum file size exceeded";
        case CURLE_OUT_OF_MEMORY:
            return "Out of memory";
        default:
            return "Failure in the browser's transfer";
    }
}

// Returns the head of the list, which changes just when the list was empty. On lack of memory it
// returns null and leaves the given list as it was, so the caller should keep the old pointer
// until it has checked the result.
curl_slist* curl_slist_append(curl_slist* list, const char* line) {
    auto* item = static_cast<curl_slist*>(std::malloc(sizeof(curl_slist)));
    if (!item) return nullptr;
    item->data = Duplicate(line);
    item->next = nullptr;
    if (!item->data) {
        std::free(item);
        return nullptr;
    }
    if (!list) return item;
    // Walks to the end to keep the headers in the order they were added.
    curl_slist* last = list;
    while (last->next)
        last = last->next;
    last->next = item;
    return list;
}

void curl_slist_free_all(curl_slist* list) {
    while (list) {
        // The next pointer has to be read before its item is freed.
        curl_slist* next = list->next;
        std::free(list->data);
        std::free(list);
        list = next;
    }
}

void curl_free(void* p) {
    std::free(p);
}

CURLU* curl_url() {
    return new KestrovaWebUrl;
}

void curl_url_cleanup(CURLU* url) {
    delete url;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned) {
    if (!url) return CURLUE_BAD_HANDLE;
    if (what != CURLUPART_URL || !part) return CURLUE_MALFORMED_INPUT;
    // Only an absolute URL with a scheme counts, as for libcurl without a default scheme.
    const char* colon = std::strchr(part, ':');
    // Text without a colon, or with nothing before it, has no scheme and is turned away before the
    // browser's parser is asked.
    if (!colon || colon == part) return CURLUE_MALFORMED_INPUT;
    char* parsed = kv_parse_url(part);
    if (!parsed) return CURLUE_MALFORMED_INPUT;
    std::string fields[5];
    int i = 0;
    // Splits the text at its four line feeds into five fields. An empty field still takes up its
    // place, so a URL without a query leaves just fields[4] empty and does not shift the others.
    for (const char* p = parsed; *p && i < 5; ++p) {
        if (*p == '\n')
            ++i;
        else
            fields[i] += *p;
    }
    std::free(parsed);
    *url = KestrovaWebUrl{fields[0], fields[1], fields[2], fields[3], fields[4], true};
    return CURLUE_OK;
}

CURLUcode curl_url_get(const CURLU* url, CURLUPart what, char** part, unsigned) {
    if (!url || !url->set) return CURLUE_BAD_HANDLE;
    const std::string* value = nullptr;
    switch (what) {
        case CURLUPART_SCHEME:
            value = &url->scheme;
            break;
        case CURLUPART_HOST:
            value = &url->host;
            break;
        case CURLUPART_PORT:
            value = &url->port;
            break;
        case CURLUPART_PATH:
            value = &url->path;
            break;
        case CURLUPART_QUERY:
            // An empty query counts as absent, so a URL ending in a bare "?" gives the same answer
            // as one without it.
            if (url->query.empty()) return CURLUE_NO_PART;
            value = &url->query;
            break;
        case CURLUPART_URL:
            return CURLUE_NO_PART;
    }
    // The port is empty when the URL names none and its scheme is neither http nor https. An empty
    // host or path is returned as an empty string instead. The copy made below belongs to the
    // caller, who releases it with curl_free.
    if (value->empty() && what == CURLUPART_PORT) return CURLUE_NO_PART;
    *part = Duplicate(*value);
    return *part ? CURLUE_OK : CURLUE_MALFORMED_INPUT;
}
