// `kestrova run` and `kestrova regsvr` driven as a script or an installer would drive them.
#include <gtest/gtest.h>

#include "control/Module.h"
#include "tests/control/ControlTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova {
namespace {

// Runs the built kestrova program as a child process and checks what a caller can see of it: exit
// status, JSON lines on stdout, messages on stderr and the files it writes. Tests build an
// argument list, hand it to RunProcess and compare the result with literal text, so a change of
// wording, spacing or order in the output makes them fail. They go from plain run steps through
// refused command lines and state files to the registered control, real portraits and registration
// itself. Files go to a scratch directory, and tests that register point KESTROVA_REGISTRY into
// it. Every test skips when the engine cannot start.
const std::string kKestrova = (test::BinDir() / "kestrova").string();

// The function-local static calls ModuleStartup once and keeps the answer, a failure included, for
// later tests in this process. It is a probe only: a child started by RunProcess is a separate
// program and does not share this startup.
bool EngineStarts() {
    static const bool starts = ModuleStartup();
    return starts;
}

// GTEST_SKIP returns from the enclosing function, so the macro has to stand directly in a test
// body; in a helper it would leave just the helper and the test would run on. The do/while makes
// it one statement and keeps its if from pairing with a caller's else.
#define REQUIRE_ENGINE()                                                                        \
    do {                                                                                        \
        if (!EngineStarts()) GTEST_SKIP() << "this build's model data do not start the engine"; \
    } while (0)

// Ten steps give ten lines in argument order, and a get sees the sets to its left: ImageMode is
// set to 2 and the next get reads 2. Names match in any case but are printed in their table
// spelling, so imagemode and gyno come back as ImageMode and GYNO.
TEST(CliRun, StepsRunInCommandLineOrderOneJsonObjectEach) {
    REQUIRE_ENGINE();
    // Values arrive as text and take the type of the member: TRUE becomes a JSON true, and &HFF,
    // the Basic way to write hex, becomes 255. The GYNO value joins a three-byte UTF-8 character
    // with quotes, to cover both raw bytes and JSON escaping. The space after \x8C also ends that
    // escape; a hex digit there would be read as part of it.
    const test::ProcessResult r = test::RunProcess(kKestrova, {"run",
                                                               "--get",
                                                               "DeterminationThresholdLow",
                                                               "--set",
                                                               "imagemode=2",
                                                               "--get",
                                                               "ImageMode",
                                                               "--set",
                                                               "SilentMode=TRUE",
                                                               "--set",
                                                               "BackColor=&HFF",
                                                               "--set",
                                                               "GYNO=\xED\x9A\x8C \"q\"",
                                                               "--get",
                                                               "gyno",
                                                               "--call",
                                                               "IsNormalizedImage",
                                                               "--call",
                                                               "ManualDlg",
                                                               "--call",
                                                               "RotationCheck=/no/such.jpg"});
    // ManualDlg answers false further on and the status is still 0: what a method returns is
    // output, not a failure of the run.
    ASSERT_EQ(r.status, 0) << r.err;
    // The GYNO lines are ordinary literals because a raw string would keep \xED as four characters
    // instead of one byte. That is why their JSON escapes need doubled backslashes.
    const std::vector<std::string> want = {
        R"({"get":"DeterminationThresholdLow","value":70})",
        R"({"set":"ImageMode","value":2})",
        R"({"get":"ImageMode","value":2})",
        R"({"set":"SilentMode","value":true})",
        R"({"set":"BackColor","value":255})",
        "{\"set\":\"GYNO\",\"value\":\"\xED\x9A\x8C \\\"q\\\"\"}",
        "{\"get\":\"GYNO\",\"value\":\"\xED\x9A\x8C \\\"q\\\"\"}",
        R"({"call":"IsNormalizedImage","result":0})",
        R"({"call":"ManualDlg","result":false})",
        R"({"call":"RotationCheck","result":""})",
    };
    EXPECT_EQ(test::Lines(r.out), want);
}

TEST(CliRun, ListDescribesEveryMemberAndTheEvent) {
    REQUIRE_ENGINE();
    const test::ProcessResult r = test::RunProcess(kKestrova, {"run", "--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = test::Lines(r.out);
    // Must be an ASSERT, because lines[43] below would read past the end of a shorter list.
    ASSERT_EQ(lines.size(), 44u) << r.out;  // 33 properties, 10 methods, 1 event
    EXPECT_EQ(lines[0], R"({"dispid":1,"name":"ImageMode","kind":"property","type":"short"})");
    // DISPIDs 1 to 42 fill indexes 0 to 41, so DISPID 40 is found at index 39. The negative ones,
    // AboutBox and the event, come last at 42 and 43.
    EXPECT_EQ(lines[39], R"({"dispid":40,"name":"RotationCheck","kind":"method","type":"string",)"
                         R"("argument":{"name":"SrcImagePath","type":"string"}})");
    EXPECT_EQ(lines[41], R"({"dispid":42,"name":"PrecisePupils","kind":"property","type":"bool"})");
    EXPECT_EQ(lines[42], R"({"dispid":-552,"name":"AboutBox","kind":"method","type":"empty"})");
    EXPECT_EQ(lines[43], R"({"dispid":-601,"name":"DblClick","kind":"event"})");
}

// One refused command line. GoogleTest uses the label in the test name, so it must be unique and
// made of letters and digits. args leaves out the leading "run", which the test adds, and message
// needs to be just a part of what stderr holds.
struct BadRun {
    const char* label;
    std::vector<std::string> args;
    const char* message;  // expected on stderr
    size_t linesBefore;   // steps that ran (and printed) before the bad one
};
class CliRunRefuses : public ::testing::TestWithParam<BadRun> {};

TEST_P(CliRunRefuses, ExitsTwoWithAClearMessage) {
    REQUIRE_ENGINE();
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const test::ProcessResult r = test::RunProcess(kKestrova, args);
    // Status 2 marks a request that is refused; a missing registration, tested further down, gives
    // 1, so a script can tell the two apart.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos)
        << "have stderr \"" << r.err << "\", want it to hold \"" << GetParam().message << "\"";
    // Output of the steps before the bad one is kept. In the UnknownName row the get of ImageMode
    // has printed its line by the time Colour is refused, hence 1.
    EXPECT_EQ(test::Lines(r.out).size(), GetParam().linesBefore) << r.out;
}

// The rows differ in what is wrong: the name, the text of a value, its range, the kind of member,
// the operand or the option. 70000 is a proper number but above 32767, the largest short, so it is
// reported as out of range and not as "not a short", the answer to "two". The last row leaves a
// bare run command, which must be refused rather than succeed in silence.
const BadRun kBadRuns[] = {
    {"UnknownName", {"--get", "ImageMode", "--get", "Colour"}, "unknown name \"Colour\"", 1},
    {"LettersForShort", {"--set", "ImageMode=two"}, "ImageMode: \"two\" is not a short", 0},
    {"ShortOverflow", {"--set", "DeterminationThresholdLow=70000"}, "out of range", 0},
    {"BadBool", {"--set", "MenuMode=maybe"}, "is not a bool", 0},
    {"GetOfMethod", {"--get", "ImageLoadURL"}, "is a method; use --call", 0},
    {"CallOfProperty", {"--call", "ImageMode"}, "is a property", 0},
    {"MissingArgument", {"--call", "RotationCheck"}, "takes one argument (SrcImagePath)", 0},
    {"UnwantedArgument", {"--call", "ManualDlg=1"}, "takes no argument", 0},
    {"SetWithoutValue", {"--set", "ImageMode"}, "--set needs NAME=VALUE", 0},
    {"MissingOperand", {"--get"}, "option '--get' requires an argument", 0},
    {"UnknownOption", {"--frobnicate"}, "unrecognized option '--frobnicate'", 0},
    {"NothingToDo", {}, "nothing to do", 0},
};
// Each row becomes a test of its own, such as
// Table/CliRunRefuses.ExitsTwoWithAClearMessage/BadBool, and can be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Table, CliRunRefuses, ::testing::ValuesIn(kBadRuns),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CliRun, PropsFileLoadsAndSaveStateRoundTripsWithoutThePassword) {
    REQUIRE_ENGINE();
    test::ScratchDir dir;
    const std::string props = (dir / "page.txt").string();
    test::WriteFile(props, "# the page's params\nInputImageURL=photo.jpg\nLoginPW=secret\n");
    const std::string saved = (dir / "saved.txt").string();
    const std::string stream = (dir / "saved.bin").string();
    // The place of the save steps matters. The text file is saved before ImageMode is set to 1 and
    // the stream after it, so the second run can take ImageMode 1 from the stream alone.
    test::ProcessResult r = test::RunProcess(
        kKestrova, {"run", "--props", props, "--get", "InputImageURL", "--get",
                    "DeterminationThresholdHigh", "--get", "LoginPW", "--save-state", saved,
                    "--set", "ImageMode=1", "--save-stream", stream});
    ASSERT_EQ(r.status, 0) << r.err;
    // Seven steps print four lines, since loading and saving print nothing.
    // DeterminationThresholdHigh is not in the props file and still reads 92, its default, so a
    // file may name just some of the properties. LoginPW is masked even when asked for by name.
    EXPECT_EQ(test::Lines(r.out),
              (std::vector<std::string>{R"({"get":"InputImageURL","value":"photo.jpg"})",
                                        R"({"get":"DeterminationThresholdHigh","value":92})",
                                        R"({"get":"LoginPW","value":"***"})",
                                        R"({"set":"ImageMode","value":1})"}));
    const std::string text = test::ReadFile(saved);
    // The key has to stay, with nothing after the equals sign; the newlines on both sides make
    // this match a whole line. The next check then looks for the password's text anywhere in the
    // file, under another key for instance.
    EXPECT_NE(text.find("\nLoginPW=\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << "the password reached a saved file";

    // Both files go through the same --props option, and no option names the format, so the
    // program has to tell text from stream itself. The second --props acts at its place among the
    // steps, after the first get.
    r = test::RunProcess(kKestrova, {"run", "--props", saved, "--get", "InputImageURL", "--props",
                                     stream, "--get", "ImageMode"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::Lines(r.out),
              (std::vector<std::string>{R"({"get":"InputImageURL","value":"photo.jpg"})",
                                        R"({"get":"ImageMode","value":1})"}));
}

TEST(CliRun, BrokenStateFileIsRefusedWithItsCause) {
    REQUIRE_ENGINE();
    test::ScratchDir dir;
    const std::string bad = (dir / "bad.txt").string();
    // The first line is valid and the second is not, so the message has to name the property at
    // fault, not just the file.
    test::WriteFile(bad, "ImageMode=1\nDeterminationThresholdLow=high\n");
    test::ProcessResult r = test::RunProcess(kKestrova, {"run", "--props", bad});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("DeterminationThresholdLow: \"high\" is not a short"), std::string::npos)
        << r.err;
    const std::string cut = (dir / "cut.bin").string();
    // The length of 10 has to be given because the literal holds zero bytes; built from the
    // pointer alone, the string would end after KSPS. Data that stop too early must be reported as
    // truncated.
    test::WriteFile(cut, std::string("KSPS\x00\x00\x01\x00\x10\x00", 10));
    r = test::RunProcess(kKestrova, {"run", "--props", cut});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
    r = test::RunProcess(kKestrova, {"run", "--props", (dir / "missing").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

TEST(CliRun, RegisteredControlAnswersLikeTheLinkedOne) {
    REQUIRE_ENGINE();
    test::ScratchDir dir;
    // RunProcess adds this variable to the child's environment. Every run in this test gets the
    // same env, so they share one registration, kept in a scratch file that does not exist at
    // first.
    const std::map<std::string, std::string> env = {
        {"KESTROVA_REGISTRY", (dir / "registry.ini").string()}};
    const std::string props = (dir / "page.txt").string();
    test::WriteFile(props, "InputImageURL=photo.jpg\nSilentMode=1\n");
    // One list serves both runs, so a difference in output can only come from how the control is
    // reached. Of its ten steps seven print; the two loads and the save do not. Both runs write
    // s.bin, one after the other, and each loads it back after saving it.
    const std::vector<std::string> steps = {"--props",       props,
                                            "--get",         "InputImageURL",
                                            "--get",         "SilentMode",
                                            "--set",         "DeterminationThresholdLow=65",
                                            "--get",         "determinationthresholdlow",
                                            "--call",        "IsNormalizedImage",
                                            "--call",        "ManualDlg",
                                            "--save-stream", (dir / "s.bin").string(),
                                            "--props",       (dir / "s.bin").string(),
                                            "--get",         "DeterminationThresholdLow"};

    std::vector<std::string> registered = {"run", "--registered"};
    registered.insert(registered.end(), steps.begin(), steps.end());
    // Has to come before regsvr: with no registration yet, --registered must fail with status 1
    // and not fall back to the linked control.
    test::ProcessResult r = test::RunProcess(kKestrova, registered, env);
    EXPECT_EQ(r.status, 1) << "ran without a registration";
    EXPECT_NE(r.err.find("is not registered"), std::string::npos) << r.err;

    ASSERT_EQ(test::RunProcess(kKestrova, {"regsvr"}, env).status, 0);
    r = test::RunProcess(kKestrova, registered, env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> linked = {"run"};
    linked.insert(linked.end(), steps.begin(), steps.end());
    const test::ProcessResult l = test::RunProcess(kKestrova, linked, env);
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(test::Lines(r.out), test::Lines(l.out));
    // Two empty outputs would be equal as well, so the number of lines is checked too.
    EXPECT_EQ(test::Lines(r.out).size(), 7u) << r.out;

    // A refused state names its cause through the registered control too.
    test::WriteFile(props, "ImageMode=x\n");
    r = test::RunProcess(kKestrova, {"run", "--registered", "--props", props}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ImageMode: \"x\" is not a short"), std::string::npos) << r.err;
}

// A registration the way a script drives it, on real portraits: load, normalize, save the facial
// JPEG, and load that file again, which must then count as a normalized image.
TEST(CliRun, RealPortraitRoundTripMarksTheSavedFacialImageAsNormalized) {
    KESTROVA_REQUIRE_SHARED_DATA();
    REQUIRE_ENGINE();
    std::vector<std::string> photos;
    // Takes up to five rows whose path starts with portraits/helen/ and which have val as a whole
    // field. rfind with position 0 tests for a prefix without searching the rest of the line. The
    // text before the first comma is the path, relative to the shared data directory.
    for (const std::string& line :
         test::Lines(test::ReadFile((test::SharedDataDir() / "portraits.csv").string()))) {
        if (line.rfind("portraits/helen/", 0) == 0 && line.find(",val,") != std::string::npos)
            photos.push_back((test::SharedDataDir() / line.substr(0, line.find(','))).string());
        if (photos.size() == 5) break;
    }
    ASSERT_FALSE(photos.empty()) << "portraits.csv lists no helen val photo";
    test::ScratchDir dir;
    const std::string face = (dir / "face.jpg").string();
    int normalized = 0;
    for (const std::string& photo : photos) {
        const test::ProcessResult r = test::RunProcess(kKestrova, {"run",
                                                                   "--set",
                                                                   "SilentMode=TRUE",
                                                                   "--set",
                                                                   "InputImageURL=" + photo,
                                                                   "--call",
                                                                   "ImageLoadURL",
                                                                   "--get",
                                                                   "DetectionResultCode",
                                                                   "--call",
                                                                   "IsNormalizedImage",
                                                                   "--call",
                                                                   "MakeFacialImage",
                                                                   "--set",
                                                                   "OutputImageURL=" + face,
                                                                   "--call",
                                                                   "ImageSaveURL",
                                                                   "--set",
                                                                   "InputImageURL=" + face,
                                                                   "--call",
                                                                   "ImageLoadURL",
                                                                   "--call",
                                                                   "IsNormalizedImage"});
        ASSERT_EQ(r.status, 0) << photo << ": " << r.err;
        const std::vector<std::string> out = test::Lines(r.out);
        ASSERT_EQ(out.size(), 11u) << r.out;
        EXPECT_EQ(out[2], R"({"call":"ImageLoadURL","result":true})") << photo;
        EXPECT_EQ(out[3], R"({"get":"DetectionResultCode","value":-1002})") << photo;
        EXPECT_EQ(out[4], R"({"call":"IsNormalizedImage","result":0})") << photo;
        // A photo that yields no facial image is passed over, not failed, and its later lines are
        // ignored. The first success ends the loop, so normalized ends as 0 or 1, and the check
        // after the loop fails only when no photo worked.
        if (out[5] != R"({"call":"MakeFacialImage","result":true})") continue;
        EXPECT_EQ(out[7], R"({"call":"ImageSaveURL","result":true})") << photo;
        EXPECT_EQ(out[9], R"({"call":"ImageLoadURL","result":true})") << photo;
        EXPECT_EQ(out[10], R"({"call":"IsNormalizedImage","result":1})") << photo;
        ++normalized;
        break;
    }
    EXPECT_EQ(normalized, 1) << "no facial image was made from " << photos.size()
                             << " close-up portraits";
}

TEST(CliRegsvr, RegisterTwiceThenUnregisterThenNothingLeftToUnregister) {
    REQUIRE_ENGINE();
    test::ScratchDir dir;
    const std::map<std::string, std::string> env = {
        {"KESTROVA_REGISTRY", (dir / "registry.ini").string()}};
    // The second pass registers over the first and must give the same answer, so that an installer
    // can be run again.
    for (int i = 0; i < 2; ++i) {
        const test::ProcessResult r = test::RunProcess(kKestrova, {"regsvr"}, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(R"("regsvr":"register")"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(R"("result":"0x00000000","ok":true)"), std::string::npos) << r.out;
    }
    EXPECT_NE(test::ReadFile((dir / "registry.ini").string()).find("libactivekestrova.so"),
              std::string::npos);
    // The same command is run twice with different outcomes: the first removes the registration
    // and exits 0, the second finds none and exits 1. The failure is also told as JSON on stdout,
    // not by the status alone.
    test::ProcessResult r = test::RunProcess(kKestrova, {"regsvr", "--unregister"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    r = test::RunProcess(kKestrova, {"regsvr", "--unregister"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(R"("result":"0x80040200","ok":false)"), std::string::npos) << r.out;

    // A module path with no file behind it exits 1 as well, but with a result code of its own, so
    // a caller can tell it from a missing registration.
    r = test::RunProcess(kKestrova, {"regsvr", "--module", (dir / "none.so").string()}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(R"("result":"0x800401F8")"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kestrova
