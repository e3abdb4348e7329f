// Speed of the transfer layer: the record scan, building and parsing the upload form, and a
// download and an upload over loopback (a minimal reply thread, so the numbers are ours and
// libcurl's, not a server's).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "transfer/Download.h"
#include "transfer/FacialInfo.h"
#include "transfer/MultipartForm.h"
#include "transfer/Upload.h"

namespace {

using namespace kestrova;

// A remainder of 251 is at most 250, so the filler cannot hold 0xFF and the scan meets only the
// markers placed on purpose. size must be at least 2, because the first two bytes are written
// unconditionally.
std::vector<uint8_t> FakeJpeg(size_t size, bool withMarker) {
    std::vector<uint8_t> file(size);
    for (size_t i = 0; i < size; ++i)
        file[i] = uint8_t((i * 7919) % 251);  // no 0xFF
    file[0] = 0xFF;
    file[1] = 0xD8;
    if (withMarker) {
        // The end marker goes in first, so InsertFacialInfo receives a file with both its start
        // and end markers.
        file[size - 2] = 0xFF;
        file[size - 1] = 0xD9;
        InsertFacialInfo(file, kNormalizationMark);
    }
    return file;
}

void BM_FindFacialInfo(benchmark::State& state) {
    const auto file = FakeJpeg(size_t(state.range(0)), state.range(1) != 0);
    uint8_t buffer[16];
    for (auto _ : state)
        benchmark::DoNotOptimize(FindFacialInfo(file, 16, buffer));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// The second argument picks the case: 1 carries the record, 0 has neither record nor end marker.
BENCHMARK(BM_FindFacialInfo)->Args({30'000, 1})->Args({2'000'000, 1})->Args({2'000'000, 0});

RecordKeys Keys() {
    RecordKeys k;
    k.gyno = "20240001";
    k.fileName = "20240001.jpg";
    k.userId = "operator";
    return k;
}

void BM_BuildUploadBody(benchmark::State& state) {
    const auto file = FakeJpeg(size_t(state.range(0)), true);
    std::string body;
    // Keys() is called in every round, so building those few strings is part of the measured time.
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildUploadBody(Keys(), "/faces/1.jpg", file, body));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BuildUploadBody)->Arg(30'000)->Arg(2'000'000);

void BM_ParseMultipartForm(benchmark::State& state) {
    const auto file = FakeJpeg(size_t(state.range(0)), true);
    std::string body;
    // The form is built once before the loop, so only parsing is timed. Throughput below therefore
    // counts body.size(), the form's fields included, not just the file.
    BuildUploadBody(Keys(), "/faces/1.jpg", file, body);
    std::vector<FormPart> parts;
    std::string error;
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseMultipartForm(body, kUploadBoundary, parts, error));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_ParseMultipartForm)->Arg(30'000)->Arg(2'000'000);

// Answers every connection with the same reply after reading the request (head and
// Content-Length body).
class ReplyThread {
  public:
    // The socket is already listening when the constructor returns, so a client can connect at
    // once, even before the thread first polls.
    explicit ReplyThread(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which lets the kernel pick a free one;
        // getsockname reads it back below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 16) != 0)
            std::abort();
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, after fd_ and port_ are set, so the thread reads them without a lock.
        thread_ = std::thread([this] { Run(); });
    }
    // The order matters: raise the flag, wait for the thread, then close the socket it polls.
    // Closing earlier would pull the descriptor from under Run.
    ~ReplyThread() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout lets an idle loop look at stop_ again; a blocking accept would
            // hold up the join in the destructor.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string in;
            char buf[65536];
            // npos means the end of the head has not been seen yet, so the total length is still
            // unknown.
            size_t need = std::string::npos;
            while (need == std::string::npos || in.size() < need) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, size_t(n));
                const size_t head = in.find("\r\n\r\n");
                // Runs once, when the blank line arrives. With it at offset 96 and a
                // Content-Length of 500, need is 96 + 4 + 500 = 600. Without the header it is 100,
                // the head alone. The 16 skips "Content-Length: ", and cl < head ignores a match
                // inside the body.
                if (need == std::string::npos && head != std::string::npos) {
                    const size_t cl = in.find("Content-Length: ");
                    need = head + 4 +
                           (cl != std::string::npos && cl < head
                                ? std::strtoul(in.c_str() + cl + 16, nullptr, 10)
                                : 0);
                }
            }
            // send may take only part of the reply, so the rest goes out in further rounds.
            // MSG_NOSIGNAL turns a connection closed by the client into an error return instead of
            // a SIGPIPE that would end the process.
            for (size_t off = 0; off < reply_.size();) {
                ssize_t n = ::send(c, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += size_t(n);
            }
            ::close(c);
        }
    }
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it while Run reads it on the other thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_DownloadLoopback(benchmark::State& state) {
    const std::string body(size_t(state.range(0)), 'x');
    ReplyThread server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body);
    // The process id in the name keeps runs at the same time apart.
    const auto dir =
        std::filesystem::temp_directory_path() / ("kestrova-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_DOCUMENTS_DIR", dir.c_str(), 1);
    for (auto _ : state) {
        std::string copy;
        if (!DownloadImageFile(server.base() + "/dl?download_file=a.jpg", copy).ok())
            state.SkipWithError("download failed");
        // Deleting the copy happens inside the timed loop, so its cost is part of each round.
        std::filesystem::remove(copy);
    }
    std::filesystem::remove_all(dir);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DownloadLoopback)->Arg(30'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

void BM_UploadLoopback(benchmark::State& state) {
    ReplyThread server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const auto file = std::filesystem::temp_directory_path() /
                      ("kestrova-bench-face-" + std::to_string(::getpid()));
    {
        // This block closes the file before the loop starts, so its buffered bytes are written out
        // before the first upload. Each round sends this same file.
        const auto bytes = FakeJpeg(size_t(state.range(0)), true);
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    for (auto _ : state)
        if (!UploadImageFile(server.base() + "/faces/1.jpg", "", "", "/upload", Keys(),
                             file.string())
                 .result.ok())
            state.SkipWithError("upload failed");
    std::filesystem::remove(file);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UploadLoopback)->Arg(30'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the benchmarks registered above, and so must stand outside the unnamed
// namespace.
BENCHMARK_MAIN();
