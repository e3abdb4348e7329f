// Two desk processes registering at the same moment must never post each other's face under the
// wrong record keys. Each process loads 500 distinct facial JPEGs (a solid colour that encodes the
// photo's number), takes each over as its facial image and saves it to one reference server with
// the number as its record key; every stored face must then carry the key it was sent with.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/KitImage.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/FacialInfo.h"

namespace kestrova::test {
namespace {

constexpr int kPerProcess = 500;
constexpr int kProcesses = 2;

// Photo number -> a colour on a grid 16 levels apart, so JPEG rounding cannot move it to another.
Colour ColourOf(int idx) {
    return MakeColour(uint8_t((idx % 16) * 16 + 8), uint8_t(((idx / 16) % 16) * 16 + 8),
                      uint8_t((idx / 256) * 16 + 8));
}
int IndexOf(int r, int g, int b) {
    auto level = [](int v) { return std::clamp((v - 8 + 8) / 16, 0, 15); };
    return level(r) + 16 * level(g) + 256 * level(b);
}

void WriteFace(const std::filesystem::path& path, int idx) {
    KitImage face;
    ASSERT_TRUE(face.Create(120, 160));
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 120; ++x)
            face.SetPixelColor(x, y, ColourOf(idx));
    face.SetJpegQuality(99);
    ASSERT_TRUE(face.Save(path.string()));
    const uint8_t mark[] = {0x62, 0x1F};
    ASSERT_TRUE(WriteFacialInfo(path.string(), mark));
}

// Runs `kestrova run` with the arguments; returns its exit status and stdout.
struct RunResult {
    pid_t pid = -1;
    FILE* out = nullptr;
};

std::string ValueOf(const std::string& json, const std::string& key) {
    auto k = json.find("\"" + key + "\"");
    if (k == std::string::npos) return {};
    auto colon = json.find(':', k);
    auto q1 = json.find('"', colon + 1);
    auto q2 = json.find('"', q1 + 1);
    if (q1 == std::string::npos || q2 == std::string::npos) return {};
    return json.substr(q1 + 1, q2 - q1 - 1);
}

TEST(ConcurrentSave, TwoProcessesStoreEveryFaceUnderItsOwnKeys) {
    ScratchDir work;
    const auto photos = work / "photos";
    const auto store = work / "store";
    const auto docs = work / "docs";
    std::filesystem::create_directories(photos);
    std::filesystem::create_directories(store);
    std::filesystem::create_directories(docs);
    for (int idx = 0; idx < kProcesses * kPerProcess; ++idx)
        WriteFace(photos / ("face" + std::to_string(idx) + ".jpg"), idx);

    ServerProcess server({"--root", photos.string(), "--store", store.string()});
    ASSERT_TRUE(server.running());

    std::vector<pid_t> children;
    std::vector<std::string> outputs(kProcesses);
    std::vector<int> pipes(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        std::vector<std::string> args = {(BinDir() / "kestrova").string(),
                                         "run",
                                         "--set",
                                         "SilentMode=TRUE",
                                         "--set",
                                         "WebServerIP=127.0.0.1",
                                         "--set",
                                         "WebServerPort=" + std::to_string(server.port()),
                                         "--set",
                                         "UploadProgram=/upload"};
        for (int i = 0; i < kPerProcess; ++i) {
            const int idx = p * kPerProcess + i;
            const std::string n = std::to_string(idx);
            for (const std::string& a :
                 {std::string("--set"),
                  "InputImageURL=" + (photos / ("face" + n + ".jpg")).string(),
                  std::string("--call"), std::string("ImageLoadURL"), std::string("--call"),
                  std::string("MakeFacialImage"), std::string("--set"), "GYNO=" + n,
                  std::string("--set"), "OutputImageURL=faces/" + n + ".jpg", std::string("--call"),
                  std::string("ImageSaveURL")})
                args.push_back(a);
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        children.push_back(pid);
        pipes[p] = fds[0];
    }
    for (int p = 0; p < kProcesses; ++p) {
        char buf[65536];
        ssize_t n;
        while ((n = read(pipes[p], buf, sizeof buf)) > 0)
            outputs[p].append(buf, size_t(n));
        close(pipes[p]);
        int status = 0;
        waitpid(children[p], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << p;
    }
    for (int p = 0; p < kProcesses; ++p) {
        std::istringstream lines(outputs[p]);
        int saves = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"ImageSaveURL\"") == std::string::npos) continue;
            ++saves;
            EXPECT_NE(line.find("\"result\":true"), std::string::npos) << line;
        }
        EXPECT_EQ(saves, kPerProcess) << "process " << p;
    }

    // Every stored face: its colour names the photo, and its key must name the same photo.
    std::map<int, int> seen;
    for (const auto& entry : std::filesystem::directory_iterator(store)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int key = std::stoi(ValueOf(json, "gyno"));
        auto jpg = entry.path();
        jpg.replace_extension(".jpg");
        KitImage face;
        ASSERT_TRUE(face.Load(jpg.string())) << jpg;
        ASSERT_EQ(face.Width(), 120);
        ASSERT_EQ(face.Height(), 160);
        RgbQuad c = face.GetPixelColor(60, 80);
        EXPECT_EQ(IndexOf(c.red, c.green, c.blue), key) << jpg << " stored with gyno " << key;
        ++seen[key];
    }
    EXPECT_EQ(int(seen.size()), kProcesses * kPerProcess);
    for (const auto& [key, count] : seen)
        EXPECT_EQ(count, 1) << "gyno " << key;
    // No temporary file is left in the documents folder.
    EXPECT_TRUE(std::filesystem::is_empty(docs));
}

}  // namespace
}  // namespace kestrova::test
