// Command-line options of kestrova-server.
#pragma once

#include <cstddef>
#include <string>

namespace kestrova::server {

struct ServerOptions {
    std::string root = ".";          // folder the download program serves
    std::string store;               // folder uploads are stored in (empty: root)
    std::string host = "127.0.0.1";  // address to listen on
    int port = 8080;                 // 0 picks a free port
    std::string downloadPath = "/download";
    std::string uploadPath = "/upload";
    std::string web;  // folder of the browser host's page, served at "/" (empty: none)
    std::string user;      // with a password: basic authentication of uploads
    std::string password;  // read from passwordFile, never from the command line
    std::string passwordFile;
    size_t maxBodyBytes = 32u * 1024 * 1024;
    int requestTimeoutSeconds = 60;  // a request and its reply must be done within this
    int maxClientConnections = 16;   // connections open at once from one client address
    bool quiet = false;
    bool help = false;
    bool version = false;
};

extern const char kServerUsage[];

// Parses argv; false with a message in error for an unknown option, a missing or bad value, or
// an unreadable or empty password file.
bool ParseServerOptions(int argc, char** argv, ServerOptions& options, std::string& error);

}  // namespace kestrova::server
