// The browser host's files (--web DIR): the registration page at "/" and the element, worker and
// module beside it, from the same origin as the download and upload programs.
#pragma once

#include <string>

namespace httplib {
struct Response;
}

namespace kestrova::server {

// Answers GET /NAME from the folder dir ("" is index.html). Only a plain name of letters,
// digits, "-", "_" and "." that does not begin with "." names a file, and only a regular file
// directly in dir that is no link is served; anything else is 404. Types by extension, never
// sniffed.
void ServeWebFile(const std::string& dir, const std::string& name, httplib::Response& res);

}  // namespace kestrova::server
