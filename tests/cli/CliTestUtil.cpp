/*
 * Runs the built kestrova as a child process for the tests and hands back its exit status and
 * output, beside helpers that read files and make or find photos. StartKestrova and FinishKestrova
 * share no state but the files stdout and stderr in setup.dir, so both need the same setup, and
 * two runs at once need different folders. Tests that must act while the command runs call the two
 * apart; Kestrova joins them.
 */
#include "tests/cli/CliTestUtil.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "imaging/KitImage.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {

namespace fs = std::filesystem;

pid_t StartKestrova(const std::vector<std::string>& args, const CliSetup& setup) {
    std::vector<std::string> a = args;
    a.insert(a.begin(), (BinDir() / "kestrova").string());
    // The pointers refer to the strings in a, which must not change until execv; the list has to
    // end with a null pointer.
    std::vector<char*> argv;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string out = (setup.dir / "stdout").string(), err = (setup.dir / "stderr").string();
    const std::string in = setup.input.empty() ? "/dev/null" : setup.input.string();
    const std::string cwd = (setup.cwd.empty() ? setup.dir : setup.cwd).string();
    pid_t pid = fork();
    if (pid == 0) {
        // The files are opened before chdir, so relative paths still mean those of the test's own
        // folder.
        const int i = open(in.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Status 126 marks a failed preparation and 127 a failed execv, apart from the command's
        // own codes.
        if (i < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        // In its own group, batch and its workers can be sent a signal through -pid without
        // hitting the test itself.
        if (setup.ownGroup) setpgid(0, 0);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        setenv("XDG_DOCUMENTS_DIR", setup.dir.c_str(), 1);
        // A password in the tester's environment must not leak in; setup.env is applied afterwards
        // and can still set one.
        unsetenv("KESTROVA_LOGINPW");
        for (const std::string& kv : setup.env)
            putenv(const_cast<char*>(kv.c_str()));
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

CliRun FinishKestrova(pid_t pid, const CliSetup& setup) {
    CliRun r;
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is reported the way a shell does: SIGINT, 2, gives 130.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = Slurp(setup.dir / "stdout");
    r.err = Slurp(setup.dir / "stderr");
    return r;
}

CliRun Kestrova(const std::vector<std::string>& args, const CliSetup& setup) {
    return FinishKestrova(StartKestrova(args, setup), setup);
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // Blank lines are dropped: "a\n\nb\n" gives a and b.
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

void WritePhoto(const fs::path& path, int seed, int width, int height) {
    KitImage img;
    if (!img.Create(width, height)) return;
    // The colours wrap at 256 and depend on the seed, so neighbouring seeds give different
    // pictures.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.SetPixelColor(x, y,
                              MakeColour(uint8_t(x + seed), uint8_t(y * 2), uint8_t(seed * 7)));
    img.Save(path.string());
}

std::vector<std::string> KeysInOrder(const std::string& line) {
    // Wrapped as a member, the object keeps its key order.
    auto obj = cli::ParseJsonObject("{\"o\":" + line + "}");
    std::vector<std::string> keys;
    // Text that does not parse, or is not an object, gives no keys.
    if (!obj || (*obj)["o"].kind != cli::JsonValue::Kind::kObject) return keys;
    for (const auto& [k, v] : (*obj)["o"].members)
        keys.push_back(k);
    return keys;
}

fs::path IdPhoto(int index) {
    if (SharedDataDir().empty()) return {};
    // Train photos: 0 and 1 two people, 2 the person of 0 smiling, 3 a grey yale photo with
    // closed eyes that the lenient run finds and accepts.
    static const char* const kPhotos[] = {
        "webmorph/neutral/006_03.jpg", "webmorph/neutral/009_03.jpg", "webmorph/smiling/006_08.jpg",
        "yale/subject10.sleepy.jpg"};
    // The index wraps, so 5 means photo 1. An absent file gives an empty path, on which callers
    // can skip.
    const fs::path p = SharedDataDir() / "idphotos" / kPhotos[index % 4];
    std::error_code ec;
    return fs::exists(p, ec) ? p : fs::path();
}

}  // namespace kestrova::test
