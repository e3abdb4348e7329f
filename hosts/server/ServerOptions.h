// Command-line options of kestrova-server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrova::server {

struct ServerOptions {
    std::string root = ".";          // folder the download program serves
    std::string store;               // folder uploads are stored in (empty: DefaultStoreFolder())
    std::string host = "127.0.0.1";  // address to listen on
    int port = 8080;                 // 0 picks a free port
    std::string downloadPath = "/download";
    std::string uploadPath = "/upload";
    std::string web;       // folder of the browser host's page, served at "/" (empty: none)
    std::string user;      // with a password: basic authentication of uploads
    std::string password;  // read from passwordFile, never from the command line
    std::string passwordFile;
    size_t maxBodyBytes = 32u * 1024 * 1024;
    int requestTimeoutSeconds = 60;  // a request and its reply must be done within this
    // Connections open at once from one client address. A connection waiting for its request
    // holds no worker, only a socket; one that just closed is counted until the server sees it.
    int maxClientConnections = 64;
    int maxConnections = 512;                          // connections open at once in all
    size_t maxInFlightBytes = 256u * 1024 * 1024;      // upload bytes being received at once
    uint64_t storeQuotaBytes = 1024ull * 1024 * 1024;  // what the store may hold in all
    uint64_t storeMaxFiles = 10000;                    // files the store may hold
    bool quiet = false;
    bool help = false;
    bool version = false;
};

extern const char kServerUsage[];

// Where uploads go when --store is not given: a private folder outside any served one,
// $XDG_STATE_HOME/kestrova-server (or ~/.local/state/kestrova-server); empty without a home.
std::string DefaultStoreFolder();

// Parses argv; false with a message in error for an unknown option, a missing or bad value, or
// an unreadable or empty password file.
bool ParseServerOptions(int argc, char** argv, ServerOptions& options, std::string& error);

}  // namespace kestrova::server
