// Fuzzes uploads against hostile replies: a facial JPEG is posted to a loopback server that
// answers every connection of the call (a login retry opens another) with the input's bytes.
// The posted file must stay as it was, no other file may appear, a success carries no error
// text, and the password never shows in any text the caller could display.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "transfer/RegistrationUrls.h"
#include "transfer/TransferError.h"
#include "transfer/Upload.h"

namespace {

constexpr char kPassword[] = "pw-Zq81x";
int g_listen = -1;
std::string g_url;
std::filesystem::path g_folder;
std::filesystem::path g_file;
std::vector<char> g_fileBytes;

// The whole request: its head, then as many body bytes as its Content-Length says (bounded).
bool RequestComplete(const std::string& request) {
    const size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::string head = request.substr(0, end);
    size_t at = head.find("Content-Length: ");
    if (at == std::string::npos) at = head.find("content-length: ");
    if (at == std::string::npos) return true;
    const size_t length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
    return request.size() - (end + 4) >= length;
}

void Answer(int fd, const uint8_t* data, size_t size) {
    std::string request;
    char buf[8192];
    while (request.size() < (1 << 20) && !RequestComplete(request)) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 1000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
    }
    for (size_t off = 0; off < size;) {
        ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

void Serve(const uint8_t* data, size_t size, const std::atomic<bool>* done) {
    for (int served = 0; served < 4 && !done->load();) {
        pollfd p{g_listen, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) continue;
        int fd = ::accept(g_listen, nullptr, nullptr);
        if (fd < 0) continue;
        Answer(fd, data, size);
        ++served;
    }
}

bool Contains(const std::string& text, const char* secret) {
    return text.find(secret) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "kestrova-upload-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    g_folder = tmpl;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_folder, ec);
    });
    ::setenv("XDG_DOCUMENTS_DIR", tmpl.c_str(), 1);
    // Any bytes serve as the posted file: the server never looks at them.
    g_file = g_folder / "face.jpg";
    const std::string bytes = std::string("\xFF\xD8\xFF\xD9\x02\x00\x00\x00\x62\x1F", 10);
    std::ofstream(g_file, std::ios::binary) << bytes;
    g_fileBytes.assign(bytes.begin(), bytes.end());

    g_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(g_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(g_listen, 8) != 0)
        std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(g_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    g_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/photos/123.jpg";
    kestrova::TransferSettings settings;
    settings.connectTimeoutMs = 1000;
    settings.totalTimeoutMs = 1500;
    settings.maxRedirects = 0;
    kestrova::SetTransferSettings(settings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::atomic<bool> done{false};
    std::thread server(Serve, data, size, &done);
    // Moved in, not assigned from a literal: GCC 12 misreads that as an overlapping copy
    // (-Wrestrict) at -O3.
    kestrova::RecordKeys keys;
    keys.fileName = std::string("123.jpg");
    keys.gyno = std::string("7");
    const kestrova::UploadOutcome outcome =
        kestrova::UploadImageFile(g_url, "operator", kPassword, "/upload", keys, g_file.string());
    done = true;
    server.join();

    if (outcome.result.ok() && !outcome.errorText.empty()) std::abort();
    if (Contains(outcome.errorText, kPassword) || Contains(outcome.result.message, kPassword))
        std::abort();  // a text the control shows would reveal the password
    std::ifstream in(g_file, std::ios::binary);
    const std::vector<char> now((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    if (now != g_fileBytes) std::abort();  // the posted file was changed
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(g_folder)) {
        (void)entry;
        ++entries;
    }
    if (entries != 1) std::abort();  // the call left a file behind
    return 0;
}
