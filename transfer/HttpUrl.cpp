#include "transfer/HttpUrl.h"

#include "transfer/CurlLibrary.h"

#include <cstdlib>
#include <memory>

namespace kestrova {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { CurlLib().url_cleanup(u); }
};

bool GetPart(CURLU* url, CURLUPart what, std::string& out, unsigned flags = 0) {
    char* part = nullptr;
    if (CurlLib().url_get(url, what, &part, flags) != CURLUE_OK) return false;
    out = part;
    CurlLib().free(part);
    return true;
}

// Whether location begins with "http:" or "https:" in any case. libcurl takes a URL's scheme
// from its first characters and refuses a location without one, so nothing else can parse as an
// http URL: such locations (every local path) are answered without opening libcurl.
bool HasHttpScheme(const std::string& location) {
    auto lower = [&](std::size_t k) {
        const char c = location[k];
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    };
    const std::size_t n = location.size();
    if (n < 5 || lower(0) != 'h' || lower(1) != 't' || lower(2) != 't' || lower(3) != 'p')
        return false;
    return location[4] == ':' || (n > 5 && lower(4) == 's' && location[5] == ':');
}

}  // namespace

bool ParseHttpUrl(const std::string& location, HttpUrl& out) {
    out = HttpUrl{};
    if (!HasHttpScheme(location)) return false;
    std::unique_ptr<CURLU, UrlDeleter> url(CurlLib().url());
    if (!url) return false;
    if (CurlLib().url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE) !=
        CURLUE_OK)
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
