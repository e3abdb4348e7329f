// kestrova-server's command line the GNU way (abbreviations, --opt=value, a two-line usage error)
// and its request log, whose lines begin with the time in UTC.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferTestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// RunServer joins stderr to stdout, so comparing the whole output proves that the two lines are
// all the server printed, on either stream.
TEST(ServerOptions, UsageErrorsAreTwoLines) {
    if (!fs::exists(ServerBinary())) GTEST_SKIP() << "kestrova-server is not built";
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"--bogus", "unrecognized option '--bogus'"},
        {"--r /tmp", "option '--r' is ambiguous; possibilities: '--root' '--request-timeout'"},
        {"--quiet=yes", "option '--quiet' doesn't allow an argument"},
        {"--port", "option '--port' requires an argument"},
        {"--po=99999", "invalid argument '99999' for '--port' (a number from 0 to 65535)"},
        {"--max-b=0", "invalid argument '0' for '--max-body' (a positive number of bytes)"},
        {"-x", "invalid option -- 'x'"},
        {"stray", "extra operand 'stray'"},
    };
    for (const Case& c : cases) {
        // The arguments pass through a shell, so "--r /tmp" arrives as two words. A server that
        // accepted a bad option and began serving would be ended by the 20 s timeout, whose status
        // is not 2.
        const auto [status, out] = RunServer(c.args);
        EXPECT_EQ(status, 2) << c.args;
        EXPECT_EQ(out, std::string("kestrova-server: ") + c.message +
                           "\nTry 'kestrova-server --help'.\n");
    }
}

TEST(ServerOptions, AbbreviatedOptionsServeAndTheLogIsTimed) {
    if (!fs::exists(ServerBinary())) GTEST_SKIP() << "kestrova-server is not built";
    ScratchDir root;
    WriteBytes(root / "a.txt", "hello");
    const fs::path log = root / "server.log";
    {
        // "--ro" is long enough to be unique where "--r" also matches "--request-timeout". Passing
        // a log path sends stderr there and leaves out --quiet. The inner block matters: leaving
        // it stops the server and waits for it, so the log is complete before it is read.
        ServerProcess server({"--ro=" + root.path().string(), "--download-p", "/fetch"}, log);
        ASSERT_TRUE(server.running());
        const HttpReply reply = HttpGet(server.base() + "/fetch?download_file=a.txt");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "hello");
    }
    const std::vector<uint8_t> bytes = ReadBytes(log);
    const std::string text(bytes.begin(), bytes.end());
    // "2027-01-01T00:00:13Z 127.0.0.1 GET /fetch 200": the time in UTC, then the request.
    const std::string request = " 127.0.0.1 GET /fetch 200\n";
    // The match starts at the blank after the time, so the 20 characters before it are the time
    // itself.
    const size_t at = text.find(request);
    ASSERT_NE(at, std::string::npos) << text;
    // Without this check, at - 20 could wrap around, as size_t is unsigned.
    ASSERT_GE(at, 20u) << text;
    const std::string when = text.substr(at - 20, 20);
    // A 'd' stands for any digit; the other characters must match themselves.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    for (size_t k = 0; k < shape.size(); ++k)
        EXPECT_TRUE(shape[k] == 'd' ? std::isdigit(static_cast<unsigned char>(when[k])) != 0
                                    : when[k] == shape[k])
            << "have " << when << ", want the shape " << shape;
    // The time must open its line, with nothing before it.
    EXPECT_TRUE(at == 20 || text[at - 21] == '\n') << text;
}

}  // namespace
}  // namespace kestrova::test
