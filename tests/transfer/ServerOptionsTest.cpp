// kestrova-server's command line the GNU way (abbreviations, --opt=value, a two-line usage error)
// and its request log, whose lines begin with the time in UTC.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferTestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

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
        ServerProcess server({"--ro=" + root.path().string(), "--download-p", "/fetch"}, log);
        ASSERT_TRUE(server.running());
        const HttpReply reply = HttpGet(server.base() + "/fetch?download_file=a.txt");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "hello");
    }
    const std::vector<uint8_t> bytes = ReadBytes(log);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127\.0\.0\.1 GET /fetch 200\n)")))
        << text;
}

}  // namespace
}  // namespace kestrova::test
