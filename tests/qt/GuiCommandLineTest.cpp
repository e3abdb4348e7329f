// kestrova-gui's command line on a machine without a display: help, version and usage errors are
// answered before Qt looks for one (before, QApplication aborted on "could not connect to
// display" whatever the arguments were).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

// The real kestrova-gui program is started as a child process, and its exit status, stdout and
// stderr are compared with what a terminal user should see. RunWithoutDisplay does this for all
// the tests here: it filters the environment, sends the output to scratch files, waits for the
// child and reads the files back. The table test covers help, version and usage errors, and the
// other two compare the help text with a fixed option list and with README.md. POSIX leaves the
// declaration of environ to the program.
extern char** environ;

namespace kestrova::test {
namespace {

struct GuiRun {
    // Stays -1 when the program could not be started, which no expected status equals.
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, so callers that need its content must check
// for that.
std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs kestrova-gui with the environment minus everything that would let Qt find a display.
GuiRun RunWithoutDisplay(const std::vector<std::string>& args) {
    ScratchDir dir;
    std::vector<std::string> argStore{(BinDir() / "kestrova-gui").string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // Pointers are taken once argStore is complete, because a later insert could move the strings
    // and leave argv dangling. The null entry ends the list, as posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        // The equals sign is part of each prefix, so a variable whose name merely begins the same
        // way is kept.
        if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=") ||
            kv.starts_with("QT_QPA_PLATFORM="))
            continue;
        envp.push_back(*e);
    }
    envp.push_back(nullptr);

    const std::string outPath = (dir / "out").string(), errPath = (dir / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to files and not pipes, so the child cannot block on a full pipe while the
    // parent sits in waitpid.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    GuiRun r;
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // A signal can interrupt the wait before the child has ended, so EINTR means trying again.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Death by a signal is reported the way a shell does it: an abort (signal 6) becomes 134,
        // so a crash cannot pass for status 0 or 2.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    return r;
}

struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a line start stdout must hold ("" for empty stdout)
    std::string err;  // stderr must hold this ("" for empty stderr)
};

TEST(GuiCommandLine, AnswersWithoutADisplay) {
    const std::string hint = "Try 'kestrova-gui --help'.\n";
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage: kestrova-gui [OPTION]... [PHOTO]\n", ""},
        {{"-h"}, 0, "Usage: kestrova-gui [OPTION]... [PHOTO]\n", ""},
        {{"--set", "SilentMode=1", "--help"}, 0, "Usage: kestrova-gui", ""},
        {{"--version"}, 0, "kestrova-gui 1.0.0\n", ""},
        {{"--x"}, 2, "", "kestrova-gui: unrecognized option '--x'\n" + hint},
        {{"--props"}, 2, "", "kestrova-gui: missing value after '--props'\n" + hint},
        {{"--set", "NoEquals"}, 2, "", "kestrova-gui: --set wants NAME=VALUE, not 'NoEquals'\n"},
        {{"--screenshots", "d", "--eyes", "1,2,3", "p.jpg"}, 2, "", "--eyes wants X1,Y1,X2,Y2"},
        {{"--screenshots", "d", "p.jpg"}, 2, "", "--screenshots needs --eyes"},
        {{"--module", "--screenshots", "d", "--eyes", "1,2,3,4", "p.jpg"},
         2,
         "",
         "kestrova-gui: --screenshots renders the control built into this program, not --module\n"},
        {{"a.jpg", "b.jpg"}, 2, "", "kestrova-gui: extra operand 'b.jpg'\n" + hint},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += " " + a;
        SCOPED_TRACE("kestrova-gui" + line);
        const GuiRun r = RunWithoutDisplay(c.args);
        EXPECT_EQ(r.status, c.status) << "stderr: " << r.err;
        // An empty expectation is a check of its own: usage errors must leave stdout empty, and
        // help and version must leave stderr empty. Otherwise stdout has to begin with the text,
        // while stderr may hold it anywhere.
        if (c.out.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_TRUE(r.out.starts_with(c.out)) << "have stdout:\n" << r.out;
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << "have stderr:\n" << r.err;
    }
}

// The help names every option the program takes, so the manual page made from it is complete.
TEST(GuiCommandLine, HelpListsEveryOption) {
    const GuiRun r = RunWithoutDisplay({"--help"});
    for (const char* option :
         {"--props <FILE>", "--set <NAME=VALUE>", "--screenshots <DIR>", "--eyes <X1,Y1,X2,Y2>",
          "--module", "--version", "-h, --help", "PHOTO"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option << " missing from\n" << r.out;
    EXPECT_EQ(r.out.find("platform"), std::string::npos) << "Qt's own options stay hidden";
}

// The README documents every option the help lists.
TEST(GuiCommandLine, ReadmeNamesEveryOptionOfTheHelp) {
    const std::string help = RunWithoutDisplay({"--help"}).out;
    const std::string readme = Slurp(SourceDir() / "README.md");
    ASSERT_FALSE(readme.empty());
    size_t at = 0;
    int options = 0;
    // An option is found by two spaces before its dashes. From "  --props <FILE>" the start moves
    // past the spaces and the end stops at the next space, which leaves "--props". An option
    // listed after its short form, as in "-h, --help", has one space there and is passed over.
    while ((at = help.find("  --", at)) != std::string::npos) {
        at += 2;
        const size_t end = help.find_first_of(" ,\n", at);
        const std::string option = help.substr(at, end - at);
        ++options;
        EXPECT_NE(readme.find(option), std::string::npos) << option << " is not in README.md";
    }
    // Guards against a change in the help's layout that would let the loop match nothing and the
    // test pass unchecked.
    EXPECT_GE(options, 5);
}

}  // namespace
}  // namespace kestrova::test
