// Fuzzes downloads of hostile replies: each input is sent as the raw reply of a loopback server
// to DownloadImageFile. A success must leave one file within the size limit; a failure must leave
// none. The temporary folder is a private one made at start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "transfer/Download.h"
#include "transfer/TransferError.h"

namespace {

constexpr uint64_t kLimit = 64 * 1024;
int g_listen = -1;
std::string g_url;
std::filesystem::path g_folder;

void ServeOnce(const uint8_t* data, size_t size) {
    pollfd p{g_listen, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) return;
    int fd = ::accept(g_listen, nullptr, nullptr);
    if (fd < 0) return;
    // Read the request head (bounded), then answer with the input and close.
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, size_t(n));
    }
    for (size_t off = 0; off < size;) {
        ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "kestrova-download-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    g_folder = tmpl;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_folder, ec);
    });
    ::setenv("XDG_DOCUMENTS_DIR", tmpl.c_str(), 1);
    g_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(g_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(g_listen, 8) != 0)
        std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(g_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    g_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/dl?download_file=a.jpg";
    kestrova::TransferSettings settings;
    settings.connectTimeoutMs = 2000;
    settings.totalTimeoutMs = 2000;
    settings.maxDownloadBytes = kLimit;
    settings.maxRedirects = 0;  // a redirect would leave the one-reply server
    kestrova::SetTransferSettings(settings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::thread server(ServeOnce, data, size);
    std::string copy;
    const kestrova::TransferResult result = kestrova::DownloadImageFile(g_url, copy);
    server.join();
    unsigned sum = 0;
    if (result.ok()) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(copy, ec);
        if (ec || bytes > kLimit) std::abort();
        std::ifstream in(copy, std::ios::binary);
        for (char c; in.get(c);)
            sum += uint8_t(c);
        std::filesystem::remove(copy);
    } else if (!copy.empty()) {
        std::abort();
    }
    if (!std::filesystem::is_empty(g_folder))
        std::abort();  // a failed or finished call left a file
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
