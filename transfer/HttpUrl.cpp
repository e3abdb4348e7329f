/*
 * Takes a location apart with libcurl's URL parser and hands the pieces over as an HttpUrl.
 * ParseHttpUrl does the work and fetches each piece through GetPart. IsHttpUrl runs the same parse
 * and drops the pieces, so the two cannot disagree.
 */
#include "transfer/HttpUrl.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace kestrova {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl allocates the piece, so it is copied and then released with curl_free. On failure out
// keeps its old value, which is why an absent query stays empty in ParseHttpUrl.
bool GetPart(CURLU* url, CURLUPart what, std::string& out, unsigned flags = 0) {
    char* part = nullptr;
    if (curl_url_get(url, what, &part, flags) != CURLUE_OK) return false;
    out = part;
    curl_free(part);
    return true;
}

}  // namespace

bool ParseHttpUrl(const std::string& location, HttpUrl& out) {
    out = HttpUrl{};
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return false;
    if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
        return false;
    std::string scheme, port;
    if (!GetPart(url.get(), CURLUPART_SCHEME, scheme)) return false;
    if (scheme != "http" && scheme != "https") return false;
    if (!GetPart(url.get(), CURLUPART_HOST, out.host) || out.host.empty()) return false;
    if (!GetPart(url.get(), CURLUPART_PORT, port, CURLU_DEFAULT_PORT)) return false;
    GetPart(url.get(), CURLUPART_PATH, out.path);
    if (out.path.empty()) out.path.assign(1, '/');  // not = "/": GCC 12's false -Wrestrict
    GetPart(url.get(), CURLUPART_QUERY, out.query);
    out.scheme = scheme;
    out.port = std::atoi(port.c_str());
    return true;
}

bool IsHttpUrl(const std::string& location) {
    HttpUrl url;
    return ParseHttpUrl(location, url);
}

}  // namespace kestrova
