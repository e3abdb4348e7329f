// The EXIF orientation reader over hand-written marker segments, in both byte orders, and
// over damaged headers.
#include <gtest/gtest.h>

#include <cstdio>

#include "imaging/Exif.h"
#include "tests/imaging/ImagingTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& b, std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v);
}

// An APP1 "Exif" segment whose IFD0 holds `entries` (tag, type, value) in the byte order given.
struct Entry {
    // TIFF type codes: 3 is a two-byte SHORT, 4 a four-byte LONG. The count is not a field here,
    // because ExifSegment writes 1 for every entry.
    uint16_t tag, type;
    uint32_t value;
};
// Writes the TIFF block first and then wraps it, so the segment length can be taken from the
// finished bytes. `ifdOffset` changes just the offset stored in the header: the directory itself
// stays at 8, so another value makes the header point away from it.
Bytes ExifSegment(bool little, std::vector<Entry> entries, uint32_t ifdOffset = 8) {
    Bytes tiff;
    auto u16 = [&](uint32_t v) {
        if (little)
            Append(tiff, {uint8_t(v), uint8_t(v >> 8)});
        else
            Append(tiff, {uint8_t(v >> 8), uint8_t(v)});
    };
    auto u32 = [&](uint32_t v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    Append(tiff, little ? std::initializer_list<uint8_t>{'I', 'I'}
                        : std::initializer_list<uint8_t>{'M', 'M'});
    u16(42);
    u32(ifdOffset);
    u16(uint32_t(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(1);
        // A SHORT sits in the first two bytes of the four-byte value field in either byte order.
        // Big-endian 6 is thus 00 06 00 00 as a SHORT but 00 00 00 06 as a LONG, so a reader has
        // to honour the type.
        if (e.type == 3) {
            u16(e.value);
            u16(0);
        } else {
            u32(e.value);
        }
    }
    u32(0);
    Bytes seg;
    seg.reserve(10 + tiff.size());
    Append(seg, {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0});
    for (uint8_t b : tiff)
        seg.push_back(b);
    // A JPEG segment length counts its own two bytes but not the marker. With one entry the TIFF
    // block is 26 bytes and the segment 36, so the length is 34.
    const size_t len = seg.size() - 2;
    seg[2] = uint8_t(len >> 8);
    seg[3] = uint8_t(len);
    return seg;
}

// SOI, the segments, then a start of scan.
Bytes Jpeg(std::initializer_list<Bytes> segments) {
    Bytes j = {0xFF, 0xD8};
    for (const Bytes& s : segments)
        j.insert(j.end(), s.begin(), s.end());
    // These 12 bytes are a scan header of length 8 and two bytes of scan data. The cutAfterExif
    // case subtracts this 12, so the two must change together.
    Append(j, {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0, 0x12, 0x34});
    return j;
}

const Bytes kApp0 = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
// Shares the APP1 marker with EXIF but lacks the "Exif" identifier, so a reader that goes by the
// marker alone would stop at the wrong segment.
const Bytes kXmp = {0xFF, 0xE1, 0x00, 0x0A, 'h', 't', 't', 'p', ':', '/', '/', 'x'};

struct OrientationCase {
    const char* name;
    Bytes jpeg;
    // False means the segment walk failed. A sound file without a usable orientation is true with
    // orientation 0.
    bool ok;
    int orientation;
};

class ExifOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(ExifOrientation, ReadsTheTag) {
    const OrientationCase& c = GetParam();
    // Starting at -1, a value no case expects, shows that the reader sets the result itself, to 0
    // on failure too.
    int orientation = -1;
    EXPECT_EQ(ReadExifOrientation(c.jpeg, orientation), c.ok);
    EXPECT_EQ(orientation, c.orientation) << "have " << orientation << ", want " << c.orientation;

    // The file form reads the same.
    ScratchDir dir;
    WriteBytes(dir / "x.jpg", c.jpeg);
    std::FILE* f = std::fopen((dir / "x.jpg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    orientation = -1;
    EXPECT_EQ(ReadExifOrientation(f, orientation), c.ok);
    EXPECT_EQ(orientation, c.orientation);
    std::fclose(f);
}

// The first 16 cases are made in pairs, little-endian then big-endian for each orientation, and
// the name table follows that order.
std::vector<OrientationCase> Cases() {
    std::vector<OrientationCase> v;
    for (int o = 1; o <= 8; ++o) {
        v.push_back({"",
                     Jpeg({kApp0, ExifSegment(true, {{0x0100, 3, 640}, {0x0112, 3, uint32_t(o)}})}),
                     true, o});
        v.push_back(
            {"", Jpeg({ExifSegment(false, {{0x0112, 3, uint32_t(o)}, {0x0131, 2, 0}})}), true, o});
    }
    const char* names[] = {"Little1", "Big1", "Little2", "Big2", "Little3", "Big3",
                           "Little4", "Big4", "Little5", "Big5", "Little6", "Big6",
                           "Little7", "Big7", "Little8", "Big8"};
    // Must run before the damaged cases are added: the loop goes by the size of `v`, and the table
    // holds just 16 names.
    for (size_t i = 0; i < v.size(); ++i)
        v[i].name = names[i];

    Bytes cutSegment = Jpeg({ExifSegment(true, {{0x0112, 3, 6}})});
    // The segment declares an end at byte 38 (2 + 2 + 34), well past the 20 bytes kept.
    cutSegment.resize(20);
    Bytes farIfd = Jpeg({ExifSegment(true, {{0x0112, 3, 6}}, 5000)});
    Bytes hugeCount = Jpeg({ExifSegment(true, {{0x0112, 3, 6}})});
    // The index is 20: SOI and marker (4), length (2), identifier (6), TIFF header (8). The count
    // becomes 65535 while one entry is present.
    hugeCount[4 + 2 + 6 + 8 + 0] = 0xFF;  // IFD entry count low byte (entry 0 still fits)
    hugeCount[4 + 2 + 6 + 8 + 1] = 0xFF;
    // The EXIF segment reads well, the one after it runs past the end.
    Bytes cutAfterExif = Jpeg({ExifSegment(true, {{0x0112, 3, 6}}), kApp0});
    // Drops the 12 scan bytes and the last 4 of the 18 in kApp0. The expected result is failure
    // with 0, so the 6 already read must not be reported.
    cutAfterExif.resize(cutAfterExif.size() - 12 - 4);
    // Without the next-directory offset the orientation entry, the last, ends flush with the
    // segment.
    Bytes flush = ExifSegment(true, {{0x0100, 3, 640}, {0x0112, 3, 6}});
    flush.resize(flush.size() - 4);
    // The length has to shrink with the data, here from 46 to 42, or the segment would claim four
    // bytes of whatever follows.
    flush[2] = uint8_t((flush.size() - 2) >> 8);
    flush[3] = uint8_t(flush.size() - 2);
    Bytes eoiFirst = {0xFF, 0xD8, 0xFF, 0xD9};
    Bytes fill = Jpeg({ExifSegment(true, {{0x0112, 3, 3}})});
    fill.insert(fill.begin() + 2, {0xFF, 0xFF});  // fill bytes before a marker are allowed
    Bytes junk = Jpeg({kApp0});
    junk.insert(junk.begin() + 2, {0x00});  // a byte where a marker must be

    v.insert(
        v.end(),
        {
            {"NoExif", Jpeg({kApp0}), true, 0},
            {"XmpBeforeExif", Jpeg({kXmp, ExifSegment(true, {{0x0112, 3, 8}})}), true, 8},
            {"NoOrientationTag", Jpeg({ExifSegment(true, {{0x0100, 3, 640}})}), true, 0},
            {"ValueNine", Jpeg({ExifSegment(true, {{0x0112, 3, 9}})}), true, 0},
            {"ValueZero", Jpeg({ExifSegment(false, {{0x0112, 3, 0}})}), true, 0},
            {"LongType", Jpeg({ExifSegment(false, {{0x0112, 4, 6}})}), true, 6},
            {"WrongType", Jpeg({ExifSegment(true, {{0x0112, 2, 6}})}), true, 0},
            {"IfdOutsideSegment", farIfd, true, 0},
            {"EntryCountBeyondSegment", hugeCount, true, 6},
            {"LastEntryFlushWithSegmentEnd", Jpeg({flush}), true, 6},
            {"FillBytes", fill, true, 3},
            {"NotJpeg", Bytes{'B', 'M', 0, 0, 0, 0}, false, 0},
            {"Empty", Bytes{}, false, 0},
            {"SegmentRunsPastEnd", cutSegment, false, 0},
            {"CutAfterExifSegment", cutAfterExif, false, 0},
            {"EndBeforeScan", eoiFirst, false, 0},
            {"JunkInsteadOfMarker", junk, false, 0},
            {"LengthBelowTwo", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xDA}, false, 0},
        });
    return v;
}

INSTANTIATE_TEST_SUITE_P(Segments, ExifOrientation, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Thousands of empty segments before the scan: the walk gives up rather than run on.
TEST(ExifOrientation, TooManySegmentsFail) {
    Bytes j = {0xFF, 0xD8};
    // Each is a comment segment of length 2, which is the length field and no data.
    for (int i = 0; i < kMaxExifSegments + 10; ++i)
        Append(j, {0xFF, 0xFE, 0x00, 0x02});
    // A scan start ends the list, so the number of segments is what makes this input fail.
    Append(j, {0xFF, 0xDA, 0x00, 0x02});
    int orientation = -1;
    EXPECT_FALSE(ReadExifOrientation(j, orientation));
    EXPECT_EQ(orientation, 0);
}

TEST(ExifOrientation, ReadsWhatPillowWrites) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    for (int o = 1; o <= 8; ++o) {
        const auto bytes = ReadBytes(EncoderFixtures() / ("orient_" + std::to_string(o) + ".jpg"));
        int orientation = -1;
        ASSERT_TRUE(ReadExifOrientation(bytes, orientation)) << o;
        EXPECT_EQ(orientation, o);
    }
}

}  // namespace
}  // namespace kestrova::test
