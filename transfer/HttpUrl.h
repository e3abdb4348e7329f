// URL parsing for the transfer layer, on libcurl's URL parser. A location is an http URL when
// the parser accepts it and its scheme is http or https; everything else is a file-system path.
#pragma once

#include <string>

namespace kestrova {

struct HttpUrl {
    std::string scheme;  // "http" or "https"
    std::string host;
    int port = 0;       // the scheme's default when the URL names none
    std::string path;   // with its leading "/", never empty
    std::string query;  // without the "?", empty when none
};

// Parses an absolute http or https URL. False for any other scheme or a malformed URL.
// Spaces are accepted in the path, as hosts type them in file names.
bool ParseHttpUrl(const std::string& location, HttpUrl& out);
bool IsHttpUrl(const std::string& location);

}  // namespace kestrova
