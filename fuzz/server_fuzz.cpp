// Fuzzes the reference server's request handling: the input is everything one client sends on
// one connection (request lines, headers, chunked and multipart bodies, pipelined requests). A
// fresh server with small limits and a login serves it over a socket pair; the replies are read
// and dropped. Whatever arrives, the server must answer within its limits and never store a file
// outside its store, nor leave a partial one behind.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hosts/server/RegistrationServer.h"

namespace {

namespace fs = std::filesystem;

fs::path g_root;

void Setup() {
    char pattern[] = "/tmp/kestrova-server-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    g_root = pattern;
    fs::create_directories(g_root / "sub");
    fs::create_directories(g_root / "store");
    std::ofstream(g_root / "photo.jpg") << "\xFF\xD8\xFF photo";
    std::ofstream(g_root / "sub" / "x.jpg") << "\xFF\xD8\xFF sub";
    std::ofstream(g_root / "pw") << "pw\n";
    std::ofstream(g_root / "store" / "7.json") << "{\"secret\": 1}\n";
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_root.empty()) Setup();
    // The store as the last input left it: the one record that is always there.
    for (const auto& e : fs::directory_iterator(g_root / "store"))
        if (e.path().filename() != "7.json") fs::remove_all(e.path());

    kestrova::server::ServerOptions options;
    options.root = g_root.string();
    options.store = (g_root / "store").string();
    options.user = "op";
    options.password = "pw";
    options.passwordFile = (g_root / "pw").string();
    options.maxBodyBytes = 64 * 1024;
    options.maxInFlightBytes = 48 * 1024;
    options.storeQuotaBytes = 96 * 1024;
    options.storeMaxFiles = 9;
    options.requestTimeoutSeconds = 5;
    options.quiet = true;
    kestrova::server::RegistrationServer server(options);

    // The whole input is queued before the server reads a byte and the replies queue up
    // unread: buffers larger than any input or reply of the fuzzer keep both sides from
    // waiting, with no thread per input.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    const int buffer = 8 << 20;
    for (int fd : pair) {
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::send(pair[0], data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        at += size_t(n);
    }
    ::shutdown(pair[0], SHUT_WR);
    server.ServeConnection(pair[1]);
    ::close(pair[0]);

    // Nothing but numbered files in the store, none of them partial, within the quota.
    uintmax_t bytes = 0;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(g_root / "store")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || !e.is_regular_file()) std::abort();
        bytes += e.file_size();
        ++files;
    }
    if (bytes > options.storeQuotaBytes || files > options.storeMaxFiles) std::abort();
    for (const auto& e : fs::directory_iterator(g_root))
        if (e.path().filename() != "sub" && e.path().filename() != "store" &&
            e.path().filename() != "photo.jpg" && e.path().filename() != "pw")
            std::abort();
    return 0;
}
