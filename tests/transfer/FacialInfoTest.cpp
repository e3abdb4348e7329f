// The facial JPEG information record over file images in memory and on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <vector>

#include "tests/transfer/TransferTestSupport.h"
#include "transfer/FacialInfo.h"

namespace kestrova {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order, so that a file image in a test reads as its segments; an empty part
// adds nothing.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Starts like a JPEG: the start-of-image marker, then the head of an APP0 segment whose big-endian
// length is 16. The segment's content is left out, so these images cannot be decoded; the search
// needs only some bytes before the end marker.
const Bytes kSoi = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
const Bytes kEoi = {0xFF, 0xD9};
// A record as it lies behind the end marker: a four-byte little-endian length, here 2, then that
// many bytes. It takes 6 bytes in all.
const Bytes kMarkRecord = {0x02, 0x00, 0x00, 0x00, 0x62, 0x1F};

// want is the length of the record found, 0 for an absent or empty one and -1 for a failure.
// wantRecord holds the bytes that must have been copied. Keep capacity at 32 or below, the size of
// the buffer in the test.
struct FindCase {
    const char* name;
    Bytes file;
    int capacity;
    int want;
    Bytes wantRecord;
};

class FindFacialInfoCases : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindFacialInfoCases, AnswersAndCopies) {
    const FindCase& c = GetParam();
    // The fill value occurs in none of the expected records, so a stray write shows. With 32 bytes
    // for a capacity of 16, a copy that ran past the capacity would still land inside the buffer
    // and be noticed.
    Bytes buffer(32, 0xAA);
    const int have = FindFacialInfo(c.file, c.capacity, buffer.data());
    EXPECT_EQ(have, c.want) << "have " << have << ", want " << c.want;
    Bytes copied(buffer.begin(), buffer.begin() + std::ptrdiff_t(c.wantRecord.size()));
    EXPECT_EQ(copied, c.wantRecord);
    // Nothing past the record (and nothing at all on failure) is touched.
    for (size_t i = c.wantRecord.size(); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xAA) << "byte " << i;
}

// The last end marker counts, not the first. In the thumbnail case the first one is followed by 09
// 09 FF D9, which would read as a negative length and give -1; the last one has nothing behind it
// and gives 0. One to three bytes behind the marker are a cut length field, hence -1. Bytes after
// a complete record are ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, FindFacialInfoCases,
    ::testing::Values(
        FindCase{"EndsWithMarker", Cat({kSoi, kEoi}), 16, 0, {}},
        FindCase{"ThumbnailMarkerInsideStillNoRecord",
                 Cat({kSoi, {0xFF, 0xD8, 1, 2}, kEoi, {9, 9}, kEoi}),
                 16,
                 0,
                 {}},
        FindCase{"ZeroPaddingIsEmptyRecord", Cat({kSoi, kEoi, Bytes(12, 0)}), 16, 0, {}},
        FindCase{"NormalizationMark", Cat({kSoi, kEoi, kMarkRecord}), 16, 2, {0x62, 0x1F}},
        FindCase{"ServerLineBreakAfterRecord",
                 Cat({kSoi, kEoi, kMarkRecord, {'\r', '\n'}}),
                 16,
                 2,
                 {0x62, 0x1F}},
        FindCase{"LengthAboveCapacity", Cat({kSoi, kEoi, {17, 0, 0, 0}, Bytes(17, 7)}), 16, -1, {}},
        FindCase{"LengthAtCapacity", Cat({kSoi, kEoi, {16, 0, 0, 0}, Bytes(16, 7)}), 16, 16,
                 Bytes(16, 7)},
        FindCase{"NegativeLength", Cat({kSoi, kEoi, {0xFF, 0xFF, 0xFF, 0xFF}}), 16, -1, {}},
        FindCase{"LengthFieldCut", Cat({kSoi, kEoi, {2, 0, 0}}), 16, -1, {}},
        FindCase{"RecordCut", Cat({kSoi, kEoi, {4, 0, 0, 0, 1, 2}}), 16, -1, {}},
        FindCase{"NoMarker", Cat({kSoi, {1, 2, 3}}), 16, -1, {}},
        FindCase{"MarkerAtOffsetZeroIsNotTaken", Cat({kEoi, kMarkRecord}), 16, -1, {}},
        FindCase{"EmptyFile", {}, 16, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InsertFacialInfo, AppendsAfterFinalMarkerAndGrowsBySix) {
    Bytes file = Cat({kSoi, kEoi});
    const size_t before = file.size();
    ASSERT_TRUE(InsertFacialInfo(file, kNormalizationMark));
    EXPECT_EQ(file.size(), before + 6);
    // The last 8 bytes are the 2 of the marker and the 6 of the record, so the record must sit
    // directly behind the marker.
    EXPECT_EQ(Bytes(file.end() - 8, file.end()), Cat({kEoi, kMarkRecord}));
}

TEST(InsertFacialInfo, SecondRecordGoesRightAfterMarkerAndWinsOnRead) {
    Bytes file = Cat({kSoi, kEoi});
    ASSERT_TRUE(InsertFacialInfo(file, kNormalizationMark));
    const Bytes second = {0x11, 0x22, 0x33};
    ASSERT_TRUE(InsertFacialInfo(file, second));
    // The older record is pushed back, not replaced. The reader takes the length right behind the
    // marker, 3, and never gets to the older one.
    EXPECT_EQ(file, Cat({kSoi, kEoi, {3, 0, 0, 0, 0x11, 0x22, 0x33}, kMarkRecord}));
    uint8_t buffer[16] = {};
    EXPECT_EQ(FindFacialInfo(file, 16, buffer), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), second);
}

TEST(InsertFacialInfo, WithoutMarkerChangesNothing) {
    const Bytes original = Cat({kSoi, {1, 2, 3}});
    Bytes file = original;
    EXPECT_FALSE(InsertFacialInfo(file, kNormalizationMark));
    EXPECT_EQ(file, original);
}

TEST(WriteFacialInfo, MarksFileInPlaceKeepingModeAndLeavingNoSibling) {
    test::ScratchDir dir;
    const auto path = dir / "face.jpg";
    test::WriteBytes(path, test::MakeJpeg(16, 16));
    // With the common umask of 022 a newly created file would get 0644, so 0640 shows whether the
    // mode was really carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const Bytes before = test::ReadBytes(path);
    ASSERT_TRUE(WriteFacialInfo(path.string(), kNormalizationMark));
    const Bytes after = test::ReadBytes(path);
    ASSERT_EQ(after.size(), before.size() + 6);
    EXPECT_EQ(Bytes(after.end() - 8, after.end()), Cat({kEoi, kMarkRecord}));
    EXPECT_TRUE(HasNormalizationMark(path.string()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(test::ListFolder(dir.path()), std::vector<std::string>{"face.jpg"});
}

TEST(WriteFacialInfo, FullDiskKeepsTheOldFileWhole) {
    test::ScratchDir dir;
    const auto path = dir / "face.jpg";
    test::WriteBytes(path, test::MakeJpeg(16, 16));
    const Bytes before = test::ReadBytes(path);
    // A file-size limit just below the new size makes the rewrite fail the way a full disk does.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {
    }, old{};
    // By default SIGXFSZ ends the process. When it is ignored, the write beyond the limit fails
    // with an error that the code under test can handle.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit small = saved;
    // The marked file needs 6 bytes more than the old one, so a limit of 3 more lets the old size
    // through and fails near the end. Only the soft limit is lowered, because an ordinary process
    // may raise it again up to the hard one.
    small.rlim_cur = rlim_t(before.size() + 3);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept until limit and signal handling are restored. Both apply to the whole
    // process, so an assertion that left the test here would spoil the tests after it.
    const bool written = WriteFacialInfo(path.string(), kNormalizationMark);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(test::ReadBytes(path), before);
    EXPECT_EQ(test::ListFolder(dir.path()), std::vector<std::string>{"face.jpg"})
        << "no half-written sibling";
}

TEST(WriteFacialInfo, UnreadableOrMarkerlessFileStaysAsItWas) {
    test::ScratchDir dir;
    EXPECT_FALSE(WriteFacialInfo((dir / "missing.jpg").string(), kNormalizationMark));
    EXPECT_TRUE(test::ListFolder(dir.path()).empty()) << "a missing file must not be created";
    test::WriteBytes(dir / "plain.bin", "no marker here");
    EXPECT_FALSE(WriteFacialInfo((dir / "plain.bin").string(), kNormalizationMark));
    EXPECT_EQ(test::ReadBytes(dir / "plain.bin"),
              Bytes({'n', 'o', ' ', 'm', 'a', 'r', 'k', 'e', 'r', ' ', 'h', 'e', 'r', 'e'}));
    EXPECT_FALSE(WriteFacialInfo(dir.path().string(), kNormalizationMark))
        << "a folder is not a file";
}

TEST(ReadFacialInfo, MissingEmptyAndFolderGiveMinusOne) {
    test::ScratchDir dir;
    uint8_t buffer[16] = {};
    EXPECT_EQ(ReadFacialInfo((dir / "missing.jpg").string(), 16, buffer), -1);
    test::WriteBytes(dir / "empty.jpg", "");
    EXPECT_EQ(ReadFacialInfo((dir / "empty.jpg").string(), 16, buffer), -1);
    EXPECT_EQ(ReadFacialInfo(dir.path().string(), 16, buffer), -1);
    EXPECT_FALSE(HasNormalizationMark((dir / "missing.jpg").string()));
}

}  // namespace
}  // namespace kestrova
