// Where the control sends LoginID:LoginPW. A script could point ImageSaveURL or ImageLoadURL
// at a server of its own that asks for a login; the control offers the login only to the
// registration server the host configured (WebServerIP and WebServerPort), only as Basic (what
// that server uses) and only once it asks.
#include <gtest/gtest.h>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "hosts/cli/HeadlessSite.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/RegistrationUrls.h"

namespace kestrova {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::RawRequest;

struct LoginCase {
    const char* name;
    const char* challenge;  // the server's WWW-Authenticate value
    bool configured;        // the server is the one WebServerIP:WebServerPort names
    bool upload;            // ImageSaveURL, else ImageLoadURL
    const char* sent;       // the Authorization value the control must send; empty: none
};

// base64("operator:hostSecret")
constexpr char kBasic[] = "Basic b3BlcmF0b3I6aG9zdFNlY3JldA==";

const LoginCase kCases[] = {
    {"UploadToAnotherServer", "Basic realm=\"x\"", false, true, ""},
    {"LoadFromAnotherServer", "Basic realm=\"x\"", false, false, ""},
    {"UploadToTheRegistrationServer", "Basic realm=\"x\"", true, true, kBasic},
    {"LoadFromTheRegistrationServer", "Basic realm=\"x\"", true, false, kBasic},
    {"DigestIsNotOffered", "Digest realm=\"x\", nonce=\"abc\", qop=\"auth\"", true, true, ""},
    {"NtlmIsNotOffered", "NTLM", true, true, ""},
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginScope : public ::testing::TestWithParam<LoginCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ModuleStartup());
        ctrl_.SetSite(&site_);
        ctrl_.m_silentMode = true;
        ctrl_.m_webServerIP = "127.0.0.1";
        ctrl_.m_uploadProgram = "/upload";
        ctrl_.m_downloadProgram = "/download";
        ctrl_.m_loginID = "operator";
        ctrl_.m_loginPW = "hostSecret";
        TransferSettings settings;
        settings.totalTimeoutMs = 3000;
        limits_ = std::make_unique<test::TransferSettingsScope>(settings);
    }
    test::DocumentsFolderScope docs_;
    std::unique_ptr<test::TransferSettingsScope> limits_;
    HeadlessSite site_{false};
    CActiveKestrovaCtrl ctrl_;
};

// Finding: ImageSaveURL to any http URL sent the login to a server that answered 401 with a
// Basic challenge (libcurl offered any scheme), and a hostile server logged it.
TEST_P(LoginScope, GoesOnlyToTheConfiguredServerAsBasic) {
    const LoginCase& c = GetParam();
    const std::string challenge = c.challenge;
    RawHttpServer hostile([&](const RawRequest& request, size_t) {
        if (request.Header("Authorization").empty())
            return RawReply(RawHttpServer::Reply(401, "who are you\n",
                                                 "WWW-Authenticate: " + challenge + "\r\n"));
        return RawReply(RawHttpServer::Reply(403, "no\n"));
    });
    ctrl_.m_webServerPort = std::to_string(c.configured ? hostile.port() : test::UnusedPort());
    const std::string url = hostile.base() + (c.upload ? "/faces/f.jpg" : "/photo.jpg");
    if (c.upload) {
        ctrl_.m_facialImage.Create(120, 160);
        ctrl_.m_facialImageOfPhoto = true;
        ctrl_.m_outputImageURL = url;
        EXPECT_FALSE(ctrl_.ImageSaveURL());
    } else {
        ctrl_.m_imageMode = 0;
        ctrl_.m_inputImageURL = url;
        EXPECT_FALSE(ctrl_.ImageLoadURL());
    }
    const auto requests = hostile.requests();
    ASSERT_FALSE(requests.empty());
    std::string sent;
    for (const RawRequest& r : requests) {
        EXPECT_EQ(r.head.find("hostSecret"), std::string::npos) << r.head;
        if (!r.Header("Authorization").empty()) sent = r.Header("Authorization");
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_TRUE(requests[0].Header("Authorization").empty())
        << "the login travels only after the server asks for it";
}

INSTANTIATE_TEST_SUITE_P(Table, LoginScope, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A script driving a confined control can set WebServerIP and WebServerPort as well: pointed at
// its own server after the login was set, the login must not follow. The login set after the
// server (the page's order, and the saved state's) goes to that server; a trusted host may move
// its login from server to server.
TEST(ConfinedLoginScope, StaysWithTheServerItWasSetFor) {
    ASSERT_TRUE(ModuleStartup());
    struct Case {
        const char* name;
        bool confined;
        bool loginFirst;  // LoginPW set before WebServerIP and WebServerPort
        bool sent;
    } cases[] = {
        {"ConfinedServerMovedAfterTheLogin", true, true, false},
        {"ConfinedLoginAfterTheServer", true, false, true},
        {"TrustedServerMovedAfterTheLogin", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::DocumentsFolderScope docs;
        HeadlessSite site{false};
        CActiveKestrovaCtrl ctrl;
        ctrl.SetSite(&site);
        ctrl.m_silentMode = true;
        ctrl.m_uploadProgram = "/upload";
        if (c.confined) ctrl.ConfineLocalFiles();
        RawHttpServer hostile([&](const RawRequest& request, size_t) {
            if (request.Header("Authorization").empty())
                return RawReply(RawHttpServer::Reply(401, "who are you\n",
                                                     "WWW-Authenticate: Basic realm=\"x\"\r\n"));
            return RawReply(RawHttpServer::Reply(403, "no\n"));
        });
        auto put = [&](int32_t dispid, const std::string& value) {
            ASSERT_EQ(PutProperty(ctrl, dispid, Variant::String(value)), DispatchError::kOk);
        };
        const auto login = [&] {
            put(6, "operator");    // LoginID
            put(7, "hostSecret");  // LoginPW
        };
        const auto server = [&] {
            put(13, "127.0.0.1");                     // WebServerIP
            put(14, std::to_string(hostile.port()));  // WebServerPort
        };
        put(13, "192.0.2.1");
        put(14, "80");
        if (c.loginFirst) {
            login();
            server();
        } else {
            server();
            login();
        }
        ctrl.m_facialImage.Create(120, 160);
        ctrl.m_facialImageOfPhoto = true;
        ctrl.m_outputImageURL = "faces/f.jpg";
        EXPECT_FALSE(ctrl.ImageSaveURL());
        std::string sent;
        for (const RawRequest& r : hostile.requests())
            if (!r.Header("Authorization").empty()) sent = r.Header("Authorization");
        EXPECT_EQ(sent, c.sent ? kBasic : "");
    }
}

// The check of which server is configured: scheme, host in any case and port must match.
TEST(RegistrationServer, IsTheConfiguredHostAndPortOnly) {
    struct {
        const char* url;
        const char* host;
        const char* port;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:8080/upload", "127.0.0.1", "8080", true},
        {"http://Example.COM:8080/a", "example.com", "8080", true},
        {"http://example.com/a", "example.com", "80", true},
        {"http://127.0.0.1:8081/upload", "127.0.0.1", "8080", false},
        {"https://127.0.0.1:8080/upload", "127.0.0.1", "8080", false},
        {"http://127.0.0.2:8080/upload", "127.0.0.1", "8080", false},
        {"http://127.0.0.1.evil.example:8080/", "127.0.0.1", "8080", false},
        {"http://user@127.0.0.1:8080/", "127.0.0.1", "8081", false},
        {"http://127.0.0.1:8080/upload", "", "8080", false},
        {"/home/op/face.jpg", "127.0.0.1", "8080", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRegistrationServer(c.url, c.host, c.port), c.same)
            << c.url << " against " << c.host << ":" << c.port;
}

}  // namespace
}  // namespace kestrova
