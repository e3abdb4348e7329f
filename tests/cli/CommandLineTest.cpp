// The command line as users drive it: GNU option syntax and one usage message in every
// subcommand, one JSON layout per command with its error also on stderr, and what register,
// verify, rotate and run do with photos, orientation, standard input and the password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/CliTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// A JPEG whose EXIF says "rotate 90 degrees clockwise to view" (orientation 6): 64 x 48 stored.
void WriteTurnedJpeg(const fs::path& path) {
    // The untagged JPEG goes to a temporary neighbour, such as turned.jpg.plain.jpg, and is
    // removed once its bytes are in memory, so that only the tagged file stays in the folder.
    const fs::path plain = path.string() + ".plain.jpg";
    WritePhoto(plain, 3, 64, 48);
    std::string bytes = Slurp(plain);
    fs::remove(plain);
    // The explicit length of 26 is required: the literal holds zero bytes, and a string built
    // without a length would stop at the first one. The "Exif" prefix below needs its 6 for the
    // same reason.
    const std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker before it. Here that is 6
    // + 26 + 2 = 34, written high byte first as 0x00 0x22. A payload of another size needs no
    // change here as long as the sum fits 16 bits.
    const size_t length = payload.size() + 2;
    const std::string app1 =
        std::string("\xFF\xE1") + char(length >> 8) + char(length & 0xFF) + payload;
    bytes.insert(2, app1);  // right after SOI
    std::ofstream(path, std::ios::binary) << bytes;
}

class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp leaves SetUp at once and keeps the test body from running, so no body
        // has to check for the program itself.
        if (!fs::exists(BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
        setup.dir = scratch.path();
        photo = (scratch / "photo.jpg").string();
        // Written at the default size of 320 x 240, which the "width":320 expectations in the
        // tests below rely on.
        WritePhoto(photo, 1);
        std::ofstream(scratch / "broken.jpg") << "not a photo";
        WriteTurnedJpeg(scratch / "turned.jpg");
    }
    // Uses setup as it is at the time of the call: a test that changes setup.input or setup.env
    // changes every later Run of that test too.
    CliRun Run(const std::vector<std::string>& args) { return Kestrova(args, setup); }
    ScratchDir scratch;
    CliSetup setup;
    std::string photo;
};

// The whole of stderr is compared, so a full usage text or a second diagnostic would fail as
// surely as a wrong message. Operands such as a.jpg do not exist in the scratch folder; the
// expected complaint is still about the arguments, not about a file that cannot be read.
TEST_F(CommandLine, EveryUsageErrorIsOneShortMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // after "kestrova COMMAND: "
    } cases[] = {
        {{"register", "--x", "a.jpg"}, "unrecognized option '--x'"},
        {{"verify", "--x", "a", "b"}, "unrecognized option '--x'"},
        {{"info", "--x", "a"}, "unrecognized option '--x'"},
        {{"rotate", "--x", "a"}, "unrecognized option '--x'"},
        {{"batch", "--x", "a", "-o", "o"}, "unrecognized option '--x'"},
        {{"run", "--x"}, "unrecognized option '--x'"},
        {{"regsvr", "--x"}, "unrecognized option '--x'"},
        {{"batch", "--s", "a", "-o", "o"},
         "option '--s' is ambiguous; possibilities: '--shard' '--set' '--set-file'"},
        {{"merge", "--x", "a.csv"}, "unrecognized option '--x'"},
        {{"register", "-Q", "a.jpg"}, "invalid option -- 'Q'"},
        {{"register", "--keep-rejected=yes", "a.jpg"},
         "option '--keep-rejected' doesn't allow an argument"},
        {{"register", "a.jpg", "-o"}, "option requires an argument -- 'o'"},
        {{"run", "--get"}, "option '--get' requires an argument"},
        {{"register"}, "missing operand: the photo"},
        {{"register", "a.jpg", "b.jpg"}, "extra operand 'b.jpg' (one photo at a time)"},
        {{"register", "--mode", "9", "a.jpg"},
         "invalid argument '9' for '--mode' (0 own, 1 reference, 2 to check, 3 none)"},
        {{"register", "--mode=-1", "a.jpg"},
         "invalid argument '-1' for '--mode' (0 own, 1 reference, 2 to check, 3 none)"},
        {{"batch", "--mode=9", "a", "-o", "o"},
         "invalid argument '9' for '--mode' (0 own, 1 reference, 2 to check, 3 none)"},
        {{"batch", "-j0", "a", "-o", "o"},
         "invalid argument '0' for '--jobs' (a number from 1 to 256)"},
        {{"batch", "--shard=2/2", "a", "-o", "o"},
         "invalid argument '2/2' for '--shard' (K/N with K from 0 to N-1)"},
        {{"batch", "--memory-limit=lots", "a", "-o", "o"},
         "invalid argument 'lots' for '--memory-limit' (0, or 64M or more)"},
        {{"batch", "a"}, "missing option '--output=OUTDIR'"},
        {{"verify", "a"}, "missing operand after 'a'"},
        {{"info"}, "missing operand: the file"},
        {{"help", "frobnicate"},
         "unrecognized command 'frobnicate' (the commands are batch, info, merge, register, "
         "regsvr, "
         "rotate, run, verify)"},
    };
    for (const Case& c : cases) {
        const CliRun r = Run(c.args);
        const std::string command = c.args[0];
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.message;
        // For {"info"} this expects "kestrova info: missing operand: the file", then "Try
        // 'kestrova info --help'." on a second line. An unknown name given to help is reported
        // under "help", since the prefix comes from args[0].
        EXPECT_EQ(r.err, "kestrova " + command + ": " + c.message + "\nTry 'kestrova " + command +
                             " --help'.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLine, GnuOptionSyntaxVersionAndHelp) {
    // A relative name that starts with a dash can only be passed after "--". The copy lies in the
    // program's working folder, so the bare name finds it.
    fs::copy_file(photo, scratch / "-dash.jpg");
    // For register, status 1 goes together with "error":null: the photo was processed but gave no
    // accepted face. batch ends with 0 for the same photo, so the two commands' statuses must not
    // be carried over from one to the other.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string inOut;  // a part of stdout
    } cases[] = {
        {{"register", "--mode=1", photo}, 1, "\"run\":\"strict\""},
        {{"register", "--output=" + (scratch / "f.jpg").string(), "--keep-rejected", photo},
         1,
         "\"error\":null"},
        {{"register", "--", "-dash.jpg"}, 1, "\"photo\":\"-dash.jpg\""},
        {{"info", "--", "-dash.jpg"}, 0, "\"format\":\"JPEG\""},
        {{"register", "--no-ori", photo}, 1, "\"width\":320"},  // an unambiguous abbreviation
        {{"batch", "-j8", "-o" + (scratch / "out").string(), photo}, 0, "\"path\""},
        {{"batch", "--jobs=8", "--output", (scratch / "out").string(), photo}, 0, "\"path\""},
        {{"help", "info"}, 0, "Usage: kestrova info [OPTION]... FILE"},
        {{"--help"}, 0, "Usage: kestrova COMMAND"},
    };
    for (const Case& c : cases) {
        const CliRun r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << ": " << r.err;
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    }
    // "kestrova 1.2.3\n", as help2man reads it.
    auto isVersion = [](const std::string& out) {
        const std::string prefix = "kestrova ";
        // The minimum size leaves room for one character and the newline after the 9 characters of
        // the prefix, which keeps the length computed for substr below from reaching zero.
        if (out.rfind(prefix, 0) != 0 || out.size() < prefix.size() + 2 || out.back() != '\n')
            return false;
        // For "kestrova 1.2.3\n", 15 characters long, this takes 15 - 9 - 1 = 5 characters from
        // position 9: "1.2.3". With digits and exactly two dots allowed, a suffix such as
        // "1.2.3-rc" fails.
        const std::string number = out.substr(prefix.size(), out.size() - prefix.size() - 1);
        return number.find_first_not_of("0123456789.") == std::string::npos &&
               std::count(number.begin(), number.end(), '.') == 2;
    };
    for (const char* command : {"register", "verify", "batch", "rotate", "info", "run", "regsvr"}) {
        const CliRun v = Run({command, "--version"});
        EXPECT_EQ(v.status, 0) << command;
        EXPECT_TRUE(isVersion(v.out)) << command << ": " << v.out;
        // help2man reads the usage line and the option list from --help.
        const CliRun h = Run({command, "--help"});
        EXPECT_EQ(h.status, 0) << command;
        EXPECT_EQ(h.out.rfind(std::string("Usage: kestrova ") + command, 0), 0u) << h.out;
        EXPECT_NE(h.out.find("\n  -h, --help "), std::string::npos) << h.out;
        // Both ways of asking for help must give the same text to the byte.
        EXPECT_EQ(Run({"help", command}).out, h.out) << command;
    }
    EXPECT_TRUE(isVersion(Run({"--version"}).out));
}

TEST_F(CommandLine, EveryObjectOfACommandHasOneLayoutAndItsErrorAlsoOnStderr) {
    const std::string missing = (scratch / "missing.jpg").string();
    const std::string broken = (scratch / "broken.jpg").string();
    struct Case {
        std::vector<std::string> args;
        bool error;  // the object carries an error, which stderr repeats
    } cases[] = {
        {{"register", photo}, false},
        {{"register", missing}, true},
        {{"register", broken}, true},
        {{"verify", photo, photo}, false},
        {{"verify", photo, missing}, true},
        {{"verify", broken, photo}, true},
        {{"info", photo}, false},
        {{"info", broken}, true},
        {{"info", missing}, true},
        {{"rotate", photo}, false},
        {{"rotate", missing}, true},
        {{"batch", "-o", (scratch / "out").string(), photo, broken, missing}, true},
    };
    // Filled by the first object each command prints; every later object of that command is
    // compared with it, whether it reports success or failure.
    std::map<std::string, std::vector<std::string>> layout;  // command -> keys
    for (const Case& c : cases) {
        const CliRun r = Run(c.args);
        const auto lines = Lines(r.out);
        ASSERT_FALSE(lines.empty()) << c.args[0] << " " << c.args[1] << ": " << r.err;
        for (const std::string& line : lines) {
            const auto keys = KeysInOrder(line);
            // KeysInOrder gives nothing for a line that is not an object, so stopping here also
            // protects keys.back() and the use of *obj below.
            ASSERT_FALSE(keys.empty()) << line;
            EXPECT_EQ(keys.back(), "error") << line;
            // emplace leaves an existing entry alone, so it->second is the layout of the command's
            // first object. For that first object the comparison below is with itself.
            auto [it, first] = layout.emplace(c.args[0], keys);
            EXPECT_EQ(keys, it->second) << "another layout: " << line;
            auto obj = cli::ParseJsonObject(line);
            const std::string error = (*obj)["error"].text;
            if (!error.empty()) {
                EXPECT_NE(r.err.find(error), std::string::npos) << "stderr: " << r.err;
            }
        }
        // The opening quote after the colon matches an error that is a string and not
        // "error":null. For batch one failing row is enough, though its good photo has a null
        // error.
        EXPECT_EQ(r.out.find("\"error\":\"") != std::string::npos, c.error) << r.out;
    }
    // batch rows are register's object with "path" first.
    auto registerKeys = layout["register"];
    // registerKeys is a copy, so the recorded layout stays as it was. Both commands must appear in
    // the cases above, or operator[] would give an empty list here.
    registerKeys.insert(registerKeys.begin(), "path");
    EXPECT_EQ(layout["batch"], registerKeys);
}

TEST_F(CommandLine, RegisterReadsStdinOrientsAndNeverReplacesThePhoto) {
    // Kept to prove at the end that no case changed a byte of the photo, above all the two that
    // name it as their own output.
    const std::string before = Slurp(photo);
    // The refusals to overwrite exit with 2 like usage errors, but their message is looked for in
    // stdout, which usage errors leave empty. "photo.jpg" and "./photo.jpg" are two spellings of
    // one file, so comparing the names as text would not catch the second refusal.
    struct Case {
        std::vector<std::string> args;
        std::string input;  // standard input
        int status;
        std::string inOut;
    } cases[] = {
        // Stored 64 x 48 with orientation 6: upright it is 48 wide.
        {{"register", (scratch / "turned.jpg").string()}, "", 1, "\"width\":48,\"height\":64"},
        {{"register", "--no-orient", (scratch / "turned.jpg").string()},
         "",
         1,
         "\"width\":64,\"height\":48"},
        {{"register", "-"}, photo, 1, "\"photo\":\"-\",\"run\":\"strict\",\"width\":320"},
        {{"register", "-"}, (scratch / "turned.jpg").string(), 1, "\"width\":48,\"height\":64"},
        {{"register", photo, "-o", photo, "--keep-rejected"},
         "",
         2,
         "is the photo itself; the facial JPEG would replace it"},
        {{"register", "photo.jpg", "-o", "./photo.jpg"}, "", 2, "is the photo itself"},
    };
    for (const Case& c : cases) {
        // Assigned for every case, empty ones included, so that the file fed to one "-" case does
        // not stay as the input of the next. Empty means /dev/null.
        setup.input = c.input;
        const CliRun r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    }
    EXPECT_EQ(Slurp(photo), before);
    // Nothing is left beside the photo by the orientation.
    EXPECT_FALSE(fs::exists(scratch / "turned.jpg.R.jpg"));
}

TEST_F(CommandLine, RotateWritesTheUprightCopyWhereAsked) {
    const fs::path out = scratch / "upright.jpg";
    CliRun r = Run({"rotate", "-o", out.string(), (scratch / "turned.jpg").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // 64 x 48 is a whole number of blocks: turned without loss.
    EXPECT_EQ(r.out, "{\"result\":\"" + out.string() +
                         "\",\"orientation\":6,\"reencoded\":false,\"error\":null}\n");
    EXPECT_FALSE(fs::exists(scratch / "turned.jpg.R.jpg"));
    const CliRun info = Run({"info", out.string()});
    EXPECT_NE(info.out.find("\"format\":\"JPEG\",\"width\":48,\"height\":64"), std::string::npos)
        << info.out;
    // Upright already: with -o a copy as it is, without -o nothing.
    r = Run({"rotate", "--output=" + (scratch / "copy.jpg").string(), photo});
    // "reencoded" has three outcomes in this test: false for a lossless turn and for a plain copy,
    // and null when no file was written, as in the run without -o below.
    EXPECT_EQ(r.out, "{\"result\":\"" + (scratch / "copy.jpg").string() +
                         "\",\"orientation\":0,\"reencoded\":false,\"error\":null}\n");
    EXPECT_EQ(Slurp(scratch / "copy.jpg"), Slurp(photo));
    r = Run({"rotate", photo});
    EXPECT_EQ(r.out, "{\"result\":\"\",\"orientation\":0,\"reencoded\":null,\"error\":null}\n");
    // Naming the photo as its own output is refused here as well, even though it needs no turning.
    r = Run({"rotate", "-o", photo, photo});
    EXPECT_EQ(r.status, 2);
}

TEST_F(CommandLine, AutoRunAndSamePersonOnIdPhotos) {
    KESTROVA_REQUIRE_SHARED_DATA();
    const fs::path a = IdPhoto(0), other = IdPhoto(1), aAgain = IdPhoto(2), lenient = IdPhoto(3);
    if (a.empty() || other.empty() || aAgain.empty() || lenient.empty())
        GTEST_SKIP() << "the ID photos are absent";
    const std::string missing = (scratch / "missing.jpg").string();
    // verify exits with 0 for the same person and for different people alike; the answer is in
    // same_person. Status 2 means a photo could not be used. The expected parts span several
    // neighbouring keys, so they also depend on key order, and 320 x 243 belongs to this
    // particular ID photo.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string inOut;
    } cases[] = {
        {{"register", "--auto", lenient.string()},
         0,
         "\"run\":\"auto\",\"width\":320,\"height\":243,\"detection_code\":0,\"face_found\":"
         "true"},
        {{"verify", a.string(), aAgain.string()},
         0,
         "\"reference_face\":true,\"probe_face\":true,\"same_person\":true"},
        {{"verify", a.string(), other.string()},
         0,
         "\"reference_face\":true,\"probe_face\":true,\"same_person\":false"},
        // A photo that cannot be read or loaded does not hide the other one's face.
        {{"verify", a.string(), missing}, 2, "\"reference_face\":true,\"probe_face\":false"},
        {{"verify", (scratch / "broken.jpg").string(), a.string()},
         2,
         "\"reference_face\":false,\"probe_face\":true,\"same_person\":null"},
    };
    for (const Case& c : cases) {
        const CliRun r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    }
}

TEST_F(CommandLine, ThePasswordIsNeverPrintedAndNeedsNoArgv) {
    std::ofstream(scratch / "pw") << "file-secret\n";
    // "***" shows that a password is set without showing it, and an empty value that none is set.
    // The second case asks for "loginpw" and still expects the name LoginPW in the answer, so
    // names are matched without regard to case.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string want;  // the --get LoginPW line
    } cases[] = {
        {{"run", "--set", "LoginPW=argv-secret", "--get", "LoginPW"}, {}, "***"},
        {{"run", "--set-file", "LoginPW=" + (scratch / "pw").string(), "--get", "loginpw"},
         {},
         "***"},
        {{"run", "--get", "LoginPW"}, {"KESTROVA_LOGINPW=env-secret"}, "***"},
        {{"run", "--get", "LoginPW"}, {}, ""},
    };
    for (const Case& c : cases) {
        // Replaced for each case: the last one expects an empty value and would see "***" if
        // env-secret were still in the environment.
        setup.env = c.env;
        const CliRun r = Run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("{\"get\":\"LoginPW\",\"value\":\"" + c.want + "\"}"),
                  std::string::npos)
            << r.out;
        // All three passwords contain the word "secret", so one search covers every source. A new
        // case needs a password with that word, or this check passes without testing anything.
        EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
    }
    setup.env = {};
    // A password file that cannot be read ends the run with 2 instead of going on without a
    // password.
    EXPECT_EQ(Run({"run", "--set-file", "LoginPW=" + (scratch / "absent").string()}).status, 2);
}

}  // namespace
}  // namespace kestrova::test
