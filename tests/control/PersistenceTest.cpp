// Saving and loading the control's properties: bags, streams, Name=Value text and state files,
// and how broken saved state is refused.
#include "control/Persistence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "tests/control/ControlTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova {
namespace {

// Gives every property a value other than its default.
void SetAllAway(CActiveKestrovaCtrl& c) {
    c.m_imageMode = 2;
    c.m_silentMode = true;
    c.m_menuMode = false;
    c.m_serverIP = "10.0.0.1";
    c.m_webServerIP = "10.0.0.2";
    c.m_webServerPort = "9090";
    // The URL holds bytes above 0x7F, so the round trips also show that text outside ASCII comes
    // back byte for byte.
    c.m_inputImageURL = "/in/\xED\x9A\x8C.jpg";
    c.m_outputImageURL = "/out/b.jpg";
    c.m_loginID = "operator";
    // Saving writes this property as an empty string, so a test that compares a control with its
    // reloaded copy has to clear it in the original first.
    c.m_loginPW = "secret";
    c.m_GYNO = "g";
    c.m_DIV = "d";
    c.m_upDiv = "u";
    c.m_SUNO = "s";
    c.m_JISOCD = "j";
    c.m_LCSNO = "l";
    c.m_downloadProgram = "/dl.cgi";
    c.m_uploadProgram = "/ul.cgi";
    c.m_fileName = "f.jpg";
    c.m_userID = "uid";
    for (int i = 0; i < 5; ++i)
        c.m_extParam[i] = "x" + std::to_string(i);
    c.m_detectionResultCode = kDetectionNoFace;
    c.m_determinationResultCode = kDeterminationCrown;
    c.m_determinationResultScore = -12;
    c.m_verificationResultCode = kVerificationNoProbe;
    // The top bit is set, so the value (2147483653) doesn't fit a signed 32-bit integer. A save or
    // load that went through one would show up in the round trips.
    c.m_backColor = 0x80000005;
    c.m_determinationThresholdLow = 60;
    c.m_determinationThresholdHigh = 95;
    // This one is not in PersistOrder(), so neither Values nor ExpectDefaults looks at it. Tests
    // that care about it check the field directly.
    c.m_precisePupils = true;
}

// Reads the properties through GetProperty in PersistOrder(), so two results can be compared
// position by position. LoginPW is among them and PrecisePupils is not.
std::vector<Variant> Values(CActiveKestrovaCtrl& c) {
    std::vector<Variant> v;
    for (int32_t dispid : PersistOrder()) {
        Variant x;
        GetProperty(c, dispid, &x);
        v.push_back(x);
    }
    return v;
}

// Every property at its default, the URLs as given.
void ExpectDefaults(CActiveKestrovaCtrl& c, const std::string& in, const std::string& out) {
    for (int32_t dispid : PersistOrder()) {
        Variant x;
        GetProperty(c, dispid, &x);
        // Dispids 2 and 3 are InputImageURL and OutputImageURL. They are set apart because InitNew
        // and the loads reset the other properties but keep the URLs the control already had,
        // unless the loaded state brings new ones.
        Variant want = dispid == 2   ? Variant::String(in)
                       : dispid == 3 ? Variant::String(out)
                                     : DefaultValue(dispid);
        EXPECT_EQ(x, want) << FindMember(dispid)->name << ": have " << x.ToText() << ", want "
                           << want.ToText();
    }
}

TEST(PersistOrder, IsTheSavingOrderOfAllProperties) {
    // The stream depends on this order: the damage cases below reach ImageMode, SilentMode and
    // ServerIP by byte offset, as first, second and fourth record. Moving a name here means the
    // stream layout has changed, and states saved earlier would be read into the wrong properties.
    const char* const want[] = {"ImageMode",
                                "SilentMode",
                                "MenuMode",
                                "ServerIP",
                                "WebServerIP",
                                "WebServerPort",
                                "InputImageURL",
                                "OutputImageURL",
                                "LoginID",
                                "LoginPW",
                                "GYNO",
                                "DIV",
                                "UpDiv",
                                "SUNO",
                                "JISOCD",
                                "LCSNO",
                                "DownloadProgram",
                                "UploadProgram",
                                "FileName",
                                "UserID",
                                "ExtParam1",
                                "ExtParam2",
                                "ExtParam3",
                                "ExtParam4",
                                "ExtParam5",
                                "DetectionResultCode",
                                "DeterminationResultCode",
                                "DeterminationResultScore",
                                "VerificationResultCode",
                                "BackColor",
                                "DeterminationThresholdLow",
                                "DeterminationThresholdHigh"};
    // Must stop the test on a mismatch, because the loop indexes PersistOrder() by the length of
    // the expected list.
    ASSERT_EQ(PersistOrder().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i)
        EXPECT_STREQ(FindMember(PersistOrder()[i])->name, want[i]) << "position " << i;
}

TEST(PropertyBagLoad, OnlyInputImageUrlLeavesEveryOtherDefault) {
    CActiveKestrovaCtrl c;
    // Starting away from the defaults proves that the load resets what the bag doesn't mention; on
    // a fresh control an untouched property would look the same as a reset one.
    SetAllAway(c);
    const std::string out = c.m_outputImageURL;
    ASSERT_TRUE(LoadFromPropertyBag(c, {{"InputImageURL", "photo.jpg"}}).ok());
    ExpectDefaults(c, "photo.jpg", out);
    // ExpectDefaults takes its wanted values from DefaultValue, so the literals here pin the two
    // numbers themselves.
    EXPECT_EQ(c.m_determinationThresholdLow, 70);
    EXPECT_EQ(c.m_determinationThresholdHigh, 92);
    EXPECT_FALSE(c.IsModified());
}

TEST(PropertyBagLoad, NamesAnyCaseUnknownIgnoredLastWins) {
    CActiveKestrovaCtrl c;
    // ImageMode comes twice in different case, 1 and then 2, and the later entry counts. "-1"
    // reads as true and "FALSE" as false. Width names no saved property and is skipped, and
    // _Version is accepted although it stands last.
    ASSERT_TRUE(LoadFromPropertyBag(c, {{"imagemode", "1"},
                                        {"Width", "320"},
                                        {"SILENTMODE", "-1"},
                                        {"MenuMode", "FALSE"},
                                        {"BackColor", "255"},
                                        {"ImageMode", "2"},
                                        {"LoginPW", "pw"},
                                        {"_Version", "65536"}})
                    .ok());
    EXPECT_EQ(c.m_imageMode, 2);
    EXPECT_TRUE(c.m_silentMode);
    EXPECT_FALSE(c.m_menuMode);
    EXPECT_EQ(c.m_backColor, 255u);
    EXPECT_EQ(c.m_loginPW, "pw") << "LoginPW is read like any other string";
}

TEST(PropertyBagSave, RoundTripsEverythingButThePassword) {
    CActiveKestrovaCtrl a;
    SetAllAway(a);
    a.SetModified(true);
    const PropertyBag bag = SaveToPropertyBag(a);
    // Saving to a bag also clears the modified flag, which was set just before.
    EXPECT_FALSE(a.IsModified());
    // One _Version entry, the 32 properties of PersistOrder() and PrecisePupils make 34.
    ASSERT_EQ(bag.size(), 34u);
    // 65536 is 0x00010000, the same version number the stream carries in its header.
    EXPECT_EQ(bag[0], (std::pair<std::string, std::string>("_Version", "65536")));
    EXPECT_EQ(bag.back(), (std::pair<std::string, std::string>("PrecisePupils", "True")));
    for (const auto& [name, value] : bag) {
        if (name == "LoginPW") {
            EXPECT_EQ(value, "") << "the password reached saved state";
        }
    }

    CActiveKestrovaCtrl b;
    ASSERT_TRUE(LoadFromPropertyBag(b, bag).ok());
    // The saved bag holds an empty password, so the original's is emptied too; otherwise the two
    // lists would differ at LoginPW.
    a.m_loginPW.clear();
    EXPECT_EQ(Values(b), Values(a));
    // Checked on its own, since Values doesn't cover it.
    EXPECT_TRUE(b.m_precisePupils);
}

// The precise mode is a bag entry of its own: a bag saved before it leaves the mode as the host
// set it, a value that is no bool is refused like any property's, and the stream keeps its 32
// properties.
TEST(PropertyBagSave, PrecisePupilsIsABagEntryOnly) {
    CActiveKestrovaCtrl a;
    PropertyBag bag = SaveToPropertyBag(a);
    std::erase_if(bag, [](const auto& e) { return e.first == "PrecisePupils"; });
    // Both values are tried because with one alone a load that reset the mode to a fixed value
    // could still pass.
    for (const bool host : {true, false}) {
        a.m_precisePupils = host;
        ASSERT_TRUE(LoadFromPropertyBag(a, bag).ok());
        EXPECT_EQ(a.m_precisePupils, host);
    }

    // The lower-case name must be matched as well: if it were skipped as unknown, the load would
    // succeed instead of reporting the wrong type.
    bag.emplace_back("precisepupils", "maybe");
    CActiveKestrovaCtrl b;
    b.m_precisePupils = true;
    EXPECT_EQ(LoadFromPropertyBag(b, bag).error, PersistError::kWrongType);

    CActiveKestrovaCtrl on, off;
    on.m_precisePupils = true;
    // The two controls differ in this mode alone, so equal bytes mean the stream carries no trace
    // of it.
    EXPECT_EQ(SaveToStream(on), SaveToStream(off));
}

struct BagRefusal {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its table.
    const char* label;
    PropertyBag bag;
    PersistError want;
};
class PropertyBagRefused : public ::testing::TestWithParam<BagRefusal> {};

TEST_P(PropertyBagRefused, DefaultsKeptUrlsAsTheyWere) {
    CActiveKestrovaCtrl c;
    SetAllAway(c);
    const PersistResult r = LoadFromPropertyBag(c, GetParam().bag);
    EXPECT_EQ(r.error, GetParam().want) << "have " << to_string(r.error) << ": " << r.message;
    EXPECT_FALSE(r.message.empty());
    // A refused load leaves defaults, not the values from before and not a half-applied bag. In
    // BoolFromWord the GYNO entry is valid and comes before the bad SilentMode, yet GYNO must
    // still end at its default.
    ExpectDefaults(c, "/in/\xED\x9A\x8C.jpg", "/out/b.jpg");
}

// The cases separate text that can't be read as the property's type (kWrongType) from a number
// that can be read but is not allowed (kOutOfRange). 131072 is 0x00020000, another version, and it
// is refused although the entry after it is valid. A version that is no number gives the same
// error as an unknown one.
const BagRefusal kBagRefusals[] = {
    {"ShortFromLetters", {{"ImageMode", "two"}}, PersistError::kWrongType},
    {"BoolFromWord", {{"GYNO", "g"}, {"SilentMode", "maybe"}}, PersistError::kWrongType},
    {"ColourFromName", {{"BackColor", "white"}}, PersistError::kWrongType},
    {"ThresholdOutOfRange", {{"DeterminationThresholdHigh", "99999"}}, PersistError::kOutOfRange},
    {"OtherVersion",
     {{"_Version", "131072"}, {"ImageMode", "1"}},
     PersistError::kUnsupportedVersion},
    {"VersionNotANumber", {{"_version", "one"}}, PersistError::kUnsupportedVersion},
};
INSTANTIATE_TEST_SUITE_P(Table, PropertyBagRefused, ::testing::ValuesIn(kBagRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(StreamSave, RoundTripsAndLeavesTheContainerData) {
    CActiveKestrovaCtrl a;
    SetAllAway(a);
    std::vector<uint8_t> bytes = SaveToStream(a);
    // 16 bytes is the frame without any payload: magic, version, payload length and checksum at 4
    // bytes each. The reads of bytes 0 to 7 below rely on it.
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(std::memcmp(bytes.data(), "KSPS", 4), 0);
    // The version is stored low byte first, so 0x00010000 lies in the stream as 00 00 01 00.
    EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24, 0x00010000);
    const size_t saved = bytes.size();
    bytes.insert(bytes.end(), {'m', 'o', 'r', 'e'});  // the container's own data follows

    CActiveKestrovaCtrl b;
    size_t consumed = 0;
    ASSERT_TRUE(LoadFromStream(b, bytes, &consumed).ok());
    // The load must stop right behind its own checksum and report that position, so that the
    // container can go on reading there. Counting the four extra bytes would give saved + 4.
    EXPECT_EQ(consumed, saved);
    a.m_loginPW.clear();
    EXPECT_EQ(Values(b), Values(a));
    EXPECT_EQ(b.m_loginPW, "") << "the password reached saved state";
}

// Saving and loading share the checksum, so round trips cannot tell a wrong one.
TEST(Crc32, GivesTheStandardCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(check.data()),
                                             check.size())),
              0xCBF43926u);
    // With no input the initial and the final inversion of CRC-32 cancel out, which leaves zero.
    EXPECT_EQ(Crc32({}), 0u);
}

// tests/fixtures/properties-v1.ksps was written byte by byte from the stream layout (its CRC by
// zlib), as another program would write it: it loads, and saving the same values gives it back.
TEST(StreamLoad, ReadsAStateWrittenByAnotherProgram) {
    std::ifstream in(test::SourceDir() / "tests/fixtures/properties-v1.ksps", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    // Also catches a fixture that could not be opened, which would give an empty vector.
    ASSERT_EQ(file.size(), 240u);
    CActiveKestrovaCtrl c;
    size_t consumed = 0;
    const PersistResult r = LoadFromStream(c, file, &consumed);
    ASSERT_TRUE(r.ok()) << to_string(r.error) << ": " << r.message;
    EXPECT_EQ(consumed, file.size());
    // Lists 25 of the 32 properties. The other seven (DIV, SUNO, JISOCD, LCSNO and ExtParam2 to 4)
    // are covered only by the byte comparison at the end.
    const std::pair<const char*, Variant> want[] = {
        {"ImageMode", Variant::Short(1)},
        {"SilentMode", Variant::Bool(true)},
        {"MenuMode", Variant::Bool(false)},
        {"ServerIP", Variant::String("10.1.2.3")},
        {"WebServerIP", Variant::String("127.0.0.1")},
        {"WebServerPort", Variant::String("8080")},
        {"InputImageURL", Variant::String("photo.jpg")},
        {"OutputImageURL", Variant::String("faces/12345.jpg")},
        {"LoginID", Variant::String("desk")},
        {"LoginPW", Variant::String("")},
        {"GYNO", Variant::String("12345")},
        {"UpDiv", Variant::String("U")},
        {"DownloadProgram", Variant::String("/download")},
        {"UploadProgram", Variant::String("/upload")},
        {"FileName", Variant::String("\xB1\xE8.jpg")},  // CP949 bytes, kept as they are
        {"UserID", Variant::String("op7")},
        {"ExtParam1", Variant::String("e1")},
        {"ExtParam5", Variant::String("e5")},
        {"DetectionResultCode", Variant::Short(-1002)},
        {"DeterminationResultCode", Variant::Short(-2005)},
        {"DeterminationResultScore", Variant::Short(-12)},
        {"VerificationResultCode", Variant::Short(99)},
        {"BackColor", Variant::Colour(0x00C0FFEE)},
        {"DeterminationThresholdLow", Variant::Short(65)},
        {"DeterminationThresholdHigh", Variant::Short(90)},
    };
    for (const auto& [name, value] : want) {
        Variant have;
        GetProperty(c, FindMember(name)->dispid, &have);
        EXPECT_EQ(have, value) << name << ": have " << have.ToText();
    }
    // Comparing whole files also covers field order, type tags, lengths and checksum, which a
    // round trip through our own code could get wrong in the same way on both sides.
    EXPECT_EQ(SaveToStream(c), file) << "the saved stream departs from the layout";
}

TEST(StreamLoad, TruncationAtEveryOffsetIsRefused) {
    CActiveKestrovaCtrl a;
    SetAllAway(a);
    const std::vector<uint8_t> bytes = SaveToStream(a);
    for (size_t n = 0; n < bytes.size(); ++n) {
        // A new control for each cut, set away from the defaults again, so that no cut can pass on
        // the state an earlier one left behind.
        CActiveKestrovaCtrl c;
        SetAllAway(c);
        const PersistResult r =
            LoadFromStream(c, std::span<const uint8_t>(bytes.data(), n), nullptr);
        ASSERT_FALSE(r.ok()) << "a stream cut at " << n << " of " << bytes.size() << " loaded";
        // Either error is accepted at any offset, so the test doesn't fix the point where a short
        // stream stops being reported as bad magic.
        EXPECT_TRUE(r.error == PersistError::kTruncated || r.error == PersistError::kBadMagic)
            << "cut at " << n << ": have " << to_string(r.error);
        c.m_loginPW.clear();
        ExpectDefaults(c, "/in/\xED\x9A\x8C.jpg", "/out/b.jpg");
    }
}

// Re-seals a stream after an edit so that only the edited field is wrong.
void Reseal(std::vector<uint8_t>& s) {
    // The checksum covers everything before the last four bytes, header included, and is stored
    // low byte first: 0xCBF43926 is written as 26 39 F4 CB. The stream must already have room for
    // it, since whatever its last four bytes hold is overwritten.
    const uint32_t crc = Crc32(std::span<const uint8_t>(s.data(), s.size() - 4));
    for (int i = 0; i < 4; ++i)
        s[s.size() - 4 + i] = uint8_t(crc >> (8 * i));
}

struct StreamDamage {
    const char* label;
    // A plain function pointer, so the lambdas in the table can't capture anything; each works on
    // the stream it is handed.
    void (*damage)(std::vector<uint8_t>&);
    PersistError want;
};
class StreamRefused : public ::testing::TestWithParam<StreamDamage> {};

TEST_P(StreamRefused, DefaultsKeptUrlsAsTheyWere) {
    CActiveKestrovaCtrl a;
    // The stream comes from a control that was not changed, while the one that loads it is set
    // away, so values taken over from the damaged stream and values left alone are both told from
    // a reset where the defaults differ.
    std::vector<uint8_t> bytes = SaveToStream(a);
    GetParam().damage(bytes);
    CActiveKestrovaCtrl c;
    SetAllAway(c);
    const PersistResult r = LoadFromStream(c, bytes);
    EXPECT_EQ(r.error, GetParam().want) << "have " << to_string(r.error) << ": " << r.message;
    // The password is emptied before the comparison, so what a refused stream does to it is not
    // checked here.
    c.m_loginPW.clear();
    ExpectDefaults(c, "/in/\xED\x9A\x8C.jpg", "/out/b.jpg");
}

// The cases also fix the order of the checks. Magic, version and HugePayloadLength are damaged
// without a new checksum and still expect their own errors, so these must be tested before the
// checksum. The damage inside the payload is resealed, or it would be reported as kBadChecksum.
// HugePayloadLength claims 0xFFFFFFFF bytes: adding the 16 frame bytes in 32 bits would wrap to 15
// and make the stream look long enough.
const StreamDamage kDamages[] = {
    {"BadMagic", [](std::vector<uint8_t>& s) { s[0] = 'X'; }, PersistError::kBadMagic},
    {"Version2", [](std::vector<uint8_t>& s) { s[6] = 2; }, PersistError::kUnsupportedVersion},
    {"Version1Point1", [](std::vector<uint8_t>& s) { s[4] = 1; },
     PersistError::kUnsupportedVersion},
    {"FlippedBit", [](std::vector<uint8_t>& s) { s[14] ^= 0x01; }, PersistError::kBadChecksum},
    {"WrongTypeTag",  // ImageMode stored as a string tag
     [](std::vector<uint8_t>& s) {
         // The payload starts at offset 12, behind magic, version and length, so this byte is the
         // type tag of the first record.
         s[12] = 0x03;
         Reseal(s);
     },
     PersistError::kWrongType},
    {"BoolByteTwo",  // SilentMode, the second record, after ImageMode's 3 bytes
     [](std::vector<uint8_t>& s) {
         // Offset 16: ImageMode takes 12 to 14 (tag and two value bytes), SilentMode's tag is at
         // 15 and its value follows. The tag stays right, so the error is about the value and not
         // the type.
         s[12 + 3 + 1] = 2;
         Reseal(s);
     },
     PersistError::kOutOfRange},
    {"PayloadLengthTooShort",
     [](std::vector<uint8_t>& s) {
         // Claims 3 bytes of payload: the records run past it.
         std::vector<uint8_t> t(s.begin(), s.begin() + 15);
         // The copy keeps the 12 header bytes and ImageMode's 3, and its length field is set to
         // match.
         t[8] = 3, t[9] = t[10] = t[11] = 0;
         // Makes room for the checksum: 12 + 3 + 4 = 19. The stream is then complete in itself,
         // which is why the error is kBadLength and not kTruncated.
         t.resize(19);
         s = t;
         Reseal(s);
     },
     PersistError::kBadLength},
    {"ExtraBytesInPayload",
     [](std::vector<uint8_t>& s) {
         // The extra byte goes in front of the checksum, so it belongs to the payload.
         s.insert(s.end() - 4, 0x00);
         // Raises only the low byte of the length, which is enough as long as that byte is below
         // 0xFF. Without it the length would not match the inserted byte.
         s[8] += 1;
         Reseal(s);
     },
     PersistError::kBadLength},
    {"StringLengthOverrunsPayload",  // ServerIP's length, after 3 + 2 + 2 bytes
     [](std::vector<uint8_t>& s) {
         // ServerIP's tag is at offset 19 and its length at 20 to 23, low byte first, here
         // 0x7FFFFFFF. Adding a read position to that in a signed 32-bit integer would overflow,
         // so the length has to be compared with what is left of the payload.
         s[12 + 7 + 1] = 0xFF, s[12 + 7 + 2] = 0xFF, s[12 + 7 + 3] = 0xFF, s[12 + 7 + 4] = 0x7F;
         Reseal(s);
     },
     PersistError::kBadLength},
    {"HugePayloadLength", [](std::vector<uint8_t>& s) { s[8] = s[9] = s[10] = s[11] = 0xFF; },
     PersistError::kTruncated},
};
INSTANTIATE_TEST_SUITE_P(Table, StreamRefused, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BagText, ParsesCommentsCrlfBomAndKeepsValuesExactly) {
    PropertyBag bag;
    const PersistResult r = ParsePropertyBagText(
        "\xEF\xBB\xBF# saved by a form\r\n"
        "; another comment\n"
        "\n"
        "  ImageMode = 1\r\n"
        "InputImageURL= C:\\photos\\a=b.jpg\n"
        "Empty=\n"
        "LastLineWithoutNewline=x",
        &bag);
    ASSERT_TRUE(r.ok()) << r.message;
    // Names lose the spaces around them, but a value is everything after the first equals sign, so
    // its leading space and the second equals sign in the path stay. The carriage return belongs
    // to the line end and not to the value, and an empty value still makes an entry.
    const PropertyBag want = {{"ImageMode", " 1"},
                              {"InputImageURL", " C:\\photos\\a=b.jpg"},
                              {"Empty", ""},
                              {"LastLineWithoutNewline", "x"}};
    EXPECT_EQ(bag, want);
}

TEST(BagText, MalformedLinesAreNamed) {
    // The first text has a line with no equals sign after a valid one, the second a line with no
    // name. The valid ImageMode line must not reach the bag either.
    for (const char* text : {"ImageMode=1\njunk\n", "=value\n"}) {
        PropertyBag bag = {{"keep", "me"}};
        const PersistResult r = ParsePropertyBagText(text, &bag);
        EXPECT_EQ(r.error, PersistError::kBadLine) << text;
        EXPECT_NE(r.message.find("line "), std::string::npos) << r.message;
        EXPECT_EQ(bag.size(), 1u) << "a refused text changed the bag";
    }
}

TEST(BagText, LineBreakInValueIsRefusedNotWrittenBroken) {
    std::string text = "unchanged";
    // Written as it is, this value would come back as two lines, and the second would set
    // ImageMode to 2.
    const PersistResult r = FormatPropertyBagText({{"GYNO", "a\nImageMode=2"}}, &text);
    EXPECT_EQ(r.error, PersistError::kUnrepresentable);
    EXPECT_EQ(text, "unchanged");
}

TEST(StateFile, TextAndBinaryRoundTripAndBrokenFileLosesNothing) {
    test::ScratchDir dir;
    CActiveKestrovaCtrl a;
    SetAllAway(a);
    a.m_loginPW.clear();
    for (bool binary : {false, true}) {
        const auto path = dir / (binary ? "state.bin" : "state.txt");
        ASSERT_TRUE(SaveStateFile(a, path, binary).ok());
        CActiveKestrovaCtrl b;
        // The load isn't told which format the file has, so it has to find out from the content.
        const PersistResult r = LoadStateFile(b, path);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(Values(b), Values(a)) << (binary ? "binary" : "text");
    }

    // A refused save (a line break in a value) leaves the previous file as it was.
    const auto path = dir / "state.txt";
    // This is the text file written by the first pass of the loop above.
    const std::string before = test::ReadFile(path.string());
    a.m_GYNO = "two\nlines";
    EXPECT_EQ(SaveStateFile(a, path).error, PersistError::kUnrepresentable);
    EXPECT_EQ(test::ReadFile(path.string()), before);

    CActiveKestrovaCtrl c;
    c.m_imageMode = 2;
    EXPECT_EQ(LoadStateFile(c, dir / "missing.txt").error, PersistError::kIo);
    // A huge file is refused before it is read.
    const auto huge = dir / "huge.txt";
    test::WriteFile(huge.string(), "ImageMode=1\n");
    // Grows the file without writing the content out. One byte over the limit is the smallest size
    // that must be refused.
    std::filesystem::resize_file(huge, kMaxStateFileBytes + 1);
    const PersistResult r = LoadStateFile(c, huge);
    EXPECT_EQ(r.error, PersistError::kIo);
    // A missing file gives kIo as well, so the message is what shows that the size was the reason.
    EXPECT_NE(r.message.find("more than a saved state"), std::string::npos) << r.message;
    // Differs from refused content, which resets the control to its defaults: here nothing was
    // read, so ImageMode keeps the 2 set above through both failed loads.
    EXPECT_EQ(c.m_imageMode, 2) << "a file that was not read changed the control";
    // Saving doesn't create missing directories.
    EXPECT_EQ(SaveStateFile(c, dir / "no-such-dir" / "x.txt").error, PersistError::kIo);
}

TEST(InitNew, DefaultsWithUrlsKeptAndNotModified) {
    CActiveKestrovaCtrl c;
    SetAllAway(c);
    // Set by hand, because the fields above are written directly and the test needs a flag that
    // InitNew has to clear.
    c.SetModified(true);
    InitNew(c);
    ExpectDefaults(c, "/in/\xED\x9A\x8C.jpg", "/out/b.jpg");
    EXPECT_FALSE(c.IsModified());
}

}  // namespace
}  // namespace kestrova
