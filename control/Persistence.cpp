// Property persistence. Every loader first decodes the whole input into a staging list of 32
// values and only then writes them into the control, so a refused input never leaves a mix of
// old and new values behind.
#include "control/Persistence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/FileSafety.h"
#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"

namespace kestrova {

// The switch has no default, so a compiler can warn when a new error lacks its text; "?" answers a
// value outside the enumeration.
const char* to_string(PersistError error) {
    switch (error) {
        case PersistError::kOk:
            return "ok";
        case PersistError::kBadMagic:
            return "not a saved control state";
        case PersistError::kUnsupportedVersion:
            return "unsupported exchange version";
        case PersistError::kTruncated:
            return "truncated saved state";
        case PersistError::kBadLength:
            return "payload length does not match its records";
        case PersistError::kBadChecksum:
            return "checksum mismatch";
        case PersistError::kWrongType:
            return "value of the wrong type";
        case PersistError::kOutOfRange:
            return "value out of range";
        case PersistError::kBadLine:
            return "malformed line";
        case PersistError::kUnrepresentable:
            return "value cannot be written as text";
        case PersistError::kIo:
            return "file error";
    }
    return "?";
}

namespace {

// These three ids are treated apart from the rest: the two URLs survive a reset to defaults, and
// the login password is written out empty by both savers.
constexpr int32_t kDispidInputImageURL = 2;
constexpr int32_t kDispidOutputImageURL = 3;
constexpr int32_t kDispidLoginPW = 7;

// This is the record order of the binary stream. Records carry a type tag but no id, so moving an
// entry would make existing streams load values into the wrong properties. Each id from 1 to 32
// stands here once, and index i pairs kOrder[i] with the staged value s[i].
constexpr std::array<int32_t, 32> kOrder = {
    1,  8,  9,  5,  13, 14, 2,  3,  6,  7,  15, 16, 23, 17, 18, 19,
    20, 21, 22, 24, 25, 26, 27, 28, 29, 11, 4,  30, 12, 10, 31, 32,
};

constexpr uint8_t kMagic[4] = {'K', 'S', 'P', 'S'};
// Four bytes each for the magic, the exchange version and the payload length. The payload follows,
// then a four-byte checksum that is not counted in either size.
constexpr size_t kHeaderSize = 12;
constexpr uint8_t kTagBool = 0x01;
constexpr uint8_t kTagShort = 0x02;
constexpr uint8_t kTagString = 0x03;
constexpr uint8_t kTagColour = 0x04;

bool IsUrl(int32_t dispid) {
    return dispid == kDispidInputImageURL || dispid == kDispidOutputImageURL;
}

using Staging = std::array<Variant, kOrder.size()>;

// Defaults for every property, the URLs as the control holds them now.
Staging DefaultStaging(CActiveKestrovaCtrl& control) {
    // The URLs are read from the control here, before Apply writes anything, so a load that does
    // not mention them puts back the values they already have.
    Staging s;
    for (size_t i = 0; i < kOrder.size(); ++i) {
        const DispatchMember* m = FindMember(kOrder[i]);
        s[i] = IsUrl(kOrder[i]) ? m->get(control) : DefaultValue(kOrder[i]);
    }
    return s;
}

void Apply(CActiveKestrovaCtrl& control, const Staging& s) {
    // The values go through the same put functions as any other property change, in stream order.
    // The modified flag is cleared last, so the control ends unmodified whatever the puts did to
    // it.
    for (size_t i = 0; i < kOrder.size(); ++i)
        FindMember(kOrder[i])->put(control, s[i]);
    control.SetModified(false);
}

// A refused load does not keep the control's former values: it resets all 32 properties to their
// defaults, except the URLs. m_precisePupils is not among them and stays as it was.
PersistResult Refuse(CActiveKestrovaCtrl& control, PersistError error, std::string message) {
    Apply(control, DefaultStaging(control));
    return {error, std::move(message)};
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
// Only ASCII letters are folded, so the outcome does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The last entry of that name, any case.
const std::string* FindInBag(const PropertyBag& bag, std::string_view name) {
    // The search runs to the end so that a later duplicate wins. The pointer leads into the bag
    // and is valid only while the bag lives unchanged.
    const std::string* found = nullptr;
    for (const auto& [n, v] : bag)
        if (EqualsNoCase(n, name)) found = &v;
    return found;
}

// Least significant byte first, whatever the machine: 65536 (0x00010000) becomes 00 00 01 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t GetU32(const uint8_t* p) {
    // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of
    // 0x80 or more would not fit once shifted by 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::span<const int32_t> PersistOrder() {
    return kOrder;
}

// Ids with a default of their own are listed; other shorts give 0 and other strings are empty. An
// unlisted id that is neither, or that has no member, gets an empty Variant, so a new bool or
// colour property needs its own case.
Variant DefaultValue(int32_t dispid) {
    switch (dispid) {
        case 5:
        case 13:
            return Variant::String(KESTROVA_DEFAULT_HOST);
        case 8:
            return Variant::Bool(false);
        case 9:
            return Variant::Bool(true);
        case 10:
            return Variant::Colour(0xFFFFFF);
        case 14:
            return Variant::String("8080");
        case 31:
            return Variant::Short(70);
        case 32:
            return Variant::Short(92);
        default:
            break;
    }
    const DispatchMember* m = FindMember(dispid);
    if (m && m->type == VarType::kShort) return Variant::Short(0);
    if (m && m->type == VarType::kString) return Variant::String("");
    return Variant();
}

void InitNew(CActiveKestrovaCtrl& control) {
    Apply(control, DefaultStaging(control));
    // The precise mode is no entry of kOrder, so Apply does not reach it and it is reset
    // separately.
    control.m_precisePupils = false;
}

// ---- Property bag -------------------------------------------------------------------------

PersistResult LoadFromPropertyBag(CActiveKestrovaCtrl& control, const PropertyBag& bag) {
    // A bag without a version entry is accepted; one that has it must match before any other entry
    // is looked at.
    if (const std::string* version = FindInBag(bag, kVersionBagName)) {
        Variant v;
        // The text is compared as a number, not as a string, and a negative one turns into a large
        // unsigned value that cannot equal 65536.
        if (Variant::String(*version).ConvertTo(VarType::kLong, &v) != ConvertError::kOk ||
            uint32_t(v.AsLong()) != kExchangeVersion)
            return Refuse(control, PersistError::kUnsupportedVersion,
                          "_Version \"" + *version + "\", want 65536 (1.0)");
    }
    Staging s = DefaultStaging(control);
    for (size_t i = 0; i < kOrder.size(); ++i) {
        const DispatchMember* m = FindMember(kOrder[i]);
        const std::string* text = FindInBag(bag, m->name);
        // A property missing from the bag gets its default, not the control's present value; the
        // URLs are the exception, because their staged value is the present one.
        if (!text) continue;
        Variant v;
        // The member's own type decides how the text is read. Both kinds of failure return through
        // Refuse, so the values staged so far are dropped.
        switch (Variant::String(*text).ConvertTo(m->type, &v)) {
            case ConvertError::kOk:
                s[i] = std::move(v);
                break;
            case ConvertError::kTypeMismatch:
                return Refuse(
                    control, PersistError::kWrongType,
                    std::string(m->name) + ": \"" + *text + "\" is not a " + to_string(m->type));
            case ConvertError::kOverflow:
                return Refuse(control, PersistError::kOutOfRange,
                              std::string(m->name) + ": " + *text + " is outside the range of a " +
                                  to_string(m->type));
        }
    }
    // PrecisePupils is a bag entry only: a bag without it (saved by a host of before the precise
    // mode) leaves the mode as the host set it, and readers of before ignore the name.
    bool precise = control.m_precisePupils;
    // The value is held in a local until it has been converted, as a bad one must still refuse the
    // whole bag before Apply has written anything.
    if (const std::string* text = FindInBag(bag, "PrecisePupils")) {
        Variant v;
        if (Variant::String(*text).ConvertTo(VarType::kBool, &v) != ConvertError::kOk)
            return Refuse(control, PersistError::kWrongType,
                          "PrecisePupils: \"" + *text + "\" is not a " + to_string(VarType::kBool));
        precise = v.AsBool();
    }
    // No refusal is possible from here on, so the properties and the mode change together.
    Apply(control, s);
    control.m_precisePupils = precise;
    return {};
}

PropertyBag SaveToPropertyBag(CActiveKestrovaCtrl& control, bool clearDirty) {
    PropertyBag bag;
    bag.emplace_back(kVersionBagName, std::to_string(kExchangeVersion));
    // The password keeps its entry but with an empty value. Loading such a bag therefore sets the
    // password to empty and does not leave the present one in place.
    for (int32_t dispid : kOrder) {
        const DispatchMember* m = FindMember(dispid);
        bag.emplace_back(m->name,
                         dispid == kDispidLoginPW ? std::string() : m->get(control).ToText());
    }
    bag.emplace_back("PrecisePupils", Variant::Bool(control.m_precisePupils).ToText());
    // A caller that has yet to put the bag on disk passes false and clears the flag itself once
    // that has worked, as SaveStateFile does.
    if (clearDirty) control.SetModified(false);
    return bag;
}

// ---- Binary stream ------------------------------------------------------------------------

uint32_t Crc32(std::span<const uint8_t> bytes) {
    // The table is built once, on the first call. Entry n is the remainder after feeding the eight
    // bits of n, lowest bit first, through the reflected CRC-32 polynomial.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting from all ones and inverting at the end makes this the common CRC-32 of zlib and
    // PNG: the text "123456789" gives 0xCBF43926, and empty input gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> SaveToStream(CActiveKestrovaCtrl& control, bool clearDirty) {
    std::vector<uint8_t> payload;
    // A record is its tag and its value: 2 bytes for a bool, 3 for a short, 5 for a colour, and 5
    // plus the length for a string.
    for (int32_t dispid : kOrder) {
        const DispatchMember* m = FindMember(dispid);
        const Variant v = m->get(control);
        switch (m->type) {
            case VarType::kBool:
                payload.push_back(kTagBool);
                payload.push_back(v.AsBool() ? 1 : 0);
                break;
            case VarType::kShort:
                payload.push_back(kTagShort);
                // The detour through uint16_t gives negative values a defined bit pattern: -2 is
                // 0xFFFE and is stored as FE FF.
                payload.push_back(uint8_t(uint16_t(v.AsShort())));
                payload.push_back(uint8_t(uint16_t(v.AsShort()) >> 8));
                break;
            case VarType::kString: {
                // The conditional yields a temporary string, which the reference keeps alive to
                // the end of this block.
                const std::string& s = dispid == kDispidLoginPW ? std::string() : v.AsString();
                payload.push_back(kTagString);
                PutU32(payload, uint32_t(s.size()));
                payload.insert(payload.end(), s.begin(), s.end());
                break;
            }
            case VarType::kColour:
                payload.push_back(kTagColour);
                PutU32(payload, v.AsColour());
                break;
            case VarType::kEmpty:
            case VarType::kLong:
                std::abort();  // no property has these types
        }
    }
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    PutU32(out, kExchangeVersion);
    PutU32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    // The checksum is computed before PutU32 appends it, so it covers the header and the payload
    // but not itself. LoadFromStream checks the same range.
    PutU32(out, Crc32(out));
    if (clearDirty) control.SetModified(false);
    return out;
}

// Data may go on after the saved state: only the length the header states is read, and *consumed
// tells the caller where the rest begins. It is set on success only.
PersistResult LoadFromStream(CActiveKestrovaCtrl& control, std::span<const uint8_t> data,
                             size_t* consumed) {
    // The size is tested first, so memcmp does not read past a shorter input.
    if (data.size() < 4 || std::memcmp(data.data(), kMagic, 4) != 0)
        return Refuse(control, PersistError::kBadMagic,
                      data.size() < 4 ? "fewer than 4 bytes" : "magic is not \"KSPS\"");
    if (data.size() < kHeaderSize)
        return Refuse(control, PersistError::kTruncated, "header ends early");
    const uint32_t version = GetU32(data.data() + 4);
    if (version != kExchangeVersion) {
        char buf[96];
        // The upper 16 bits hold the major number and the lower 16 the minor one, so 65536 prints
        // as 1.0.
        std::snprintf(buf, sizeof buf, "version %u.%u, want 1.0", version >> 16, version & 0xFFFF);
        return Refuse(control, PersistError::kUnsupportedVersion, buf);
    }
    // The length is widened to 64 bits so that the sum below cannot wrap: a stated length of
    // 0xFFFFFFFF would otherwise come out small in 32 bits and pass the test.
    const uint64_t payloadSize = GetU32(data.data() + 8);
    if (kHeaderSize + payloadSize + 4 > data.size())
        return Refuse(control, PersistError::kTruncated,
                      "have " + std::to_string(data.size()) + " bytes, want " +
                          std::to_string(kHeaderSize + payloadSize + 4));
    const size_t total = kHeaderSize + size_t(payloadSize) + 4;
    const uint32_t stored = GetU32(data.data() + total - 4);
    // Damage is caught here, before any record is decoded. The errors reported further down
    // concern content whose checksum is right but whose records do not fit.
    if (Crc32(data.subspan(0, total - 4)) != stored)
        return Refuse(control, PersistError::kBadChecksum, "CRC-32 does not match the content");

    const uint8_t* p = data.data() + kHeaderSize;
    const uint8_t* end = p + payloadSize;
    Staging s = DefaultStaging(control);
    // The record at place i must belong to kOrder[i]; the tag can confirm its type but not which
    // property it is.
    for (size_t i = 0; i < kOrder.size(); ++i) {
        const DispatchMember* m = FindMember(kOrder[i]);
        const std::string name = m->name;
        if (p >= end)
            return Refuse(control, PersistError::kBadLength, "payload ends before " + name);
        const uint8_t tag = *p++;
        const uint8_t want = m->type == VarType::kBool     ? kTagBool
                             : m->type == VarType::kShort  ? kTagShort
                             : m->type == VarType::kColour ? kTagColour
                                                           : kTagString;
        if (tag != want)
            return Refuse(control, PersistError::kWrongType,
                          name + ": have tag " + std::to_string(tag) + ", want " +
                              std::to_string(want) + " (" + to_string(m->type) + ")");
        // Counted after the tag, so each case compares it with the size of the value alone.
        const size_t left = size_t(end - p);
        switch (m->type) {
            case VarType::kBool:
                if (left < 1) return Refuse(control, PersistError::kBadLength, name + " cut off");
                // A bool has exactly two encodings; any other byte is refused and not taken as
                // true.
                if (*p > 1)
                    return Refuse(control, PersistError::kOutOfRange,
                                  name + ": bool byte " + std::to_string(*p) + ", want 0 or 1");
                s[i] = Variant::Bool(*p == 1);
                p += 1;
                break;
            case VarType::kShort:
                if (left < 2) return Refuse(control, PersistError::kBadLength, name + " cut off");
                // The two bytes are joined as unsigned and then read as signed: FE FF gives 65534,
                // which becomes -2.
                s[i] = Variant::Short(int16_t(uint16_t(p[0] | p[1] << 8)));
                p += 2;
                break;
            case VarType::kColour:
                if (left < 4) return Refuse(control, PersistError::kBadLength, name + " cut off");
                s[i] = Variant::Colour(GetU32(p));
                p += 4;
                break;
            case VarType::kString: {
                if (left < 4) return Refuse(control, PersistError::kBadLength, name + " cut off");
                const uint32_t len = GetU32(p);
                p += 4;
                // The length is compared with the bytes left and not added to p first, so a huge
                // length cannot form a pointer beyond the buffer.
                if (len > size_t(end - p))
                    return Refuse(control, PersistError::kBadLength,
                                  name + ": string of " + std::to_string(len) +
                                      " bytes overruns the payload");
                s[i] = Variant::String(std::string(reinterpret_cast<const char*>(p), len));
                p += len;
                break;
            }
            case VarType::kEmpty:
            case VarType::kLong:
                std::abort();
        }
    }
    // The records must fill the stated payload exactly; leftover bytes mean that the header and
    // the records disagree.
    if (p != end)
        return Refuse(control, PersistError::kBadLength,
                      std::to_string(end - p) + " bytes left after the last property");
    Apply(control, s);
    if (consumed) *consumed = total;
    return {};
}

// ---- Name=Value text ----------------------------------------------------------------------

PersistResult ParsePropertyBagText(std::string_view text, PropertyBag* bag) {
    // Lines gather in a local bag, so the caller's bag is unchanged when a line is refused.
    PropertyBag out;
    // A UTF-8 byte order mark would otherwise become part of the first name, which would then
    // match no property.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const size_t nl = text.find('\n');
        // Without a further newline nl is npos, so the line takes all remaining text and a last
        // line needs no line end.
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t b = 0;
        while (b < line.size() && (line[b] == ' ' || line[b] == '\t'))
            ++b;
        // The marks count only as a line's first visible character, so a value may contain '#' or
        // ';'. Skipped lines still count in lineNo.
        if (b == line.size() || line[b] == '#' || line[b] == ';') continue;
        // The first "=" divides the line, so the value may hold more of them. " Name = a=b" gives
        // the name "Name" and the value " a=b": blanks around the name go, those of the value
        // stay.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return {PersistError::kBadLine, "line " + std::to_string(lineNo) + ": no \"=\""};
        std::string_view name = line.substr(b, eq - b);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (name.empty())
            return {PersistError::kBadLine, "line " + std::to_string(lineNo) + ": no name"};
        out.emplace_back(std::string(name), std::string(line.substr(eq + 1)));
    }
    *bag = std::move(out);
    return {};
}

PersistResult FormatPropertyBagText(const PropertyBag& bag, std::string* text) {
    std::string out;
    for (const auto& [name, value] : bag) {
        // A line break inside a value would be read back as the end of its line. On refusal *text
        // is left as it was.
        if (value.find_first_of("\r\n") != std::string::npos)
            return {PersistError::kUnrepresentable, name + " holds a line break"};
        out += name;
        out += '=';
        out += value;
        out += '\n';
    }
    *text = std::move(out);
    return {};
}

// ---- Files --------------------------------------------------------------------------------

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error) {
    // A new file gets the permissions a plainly created file would have; a replaced one keeps
    // its own, so a private state file stays private.
    return WriteFileSafely(path.string(), bytes, {}, error);
}

// A file that cannot be opened, is too large or fails while being read leaves the control
// untouched, whereas content that cannot be decoded resets it.
PersistResult LoadStateFile(CActiveKestrovaCtrl& control, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {PersistError::kIo, "cannot open " + path.string()};
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // The size is tested before the content is taken into memory. When the size cannot be told,
    // the read goes ahead.
    if (!ec && size > kMaxStateFileBytes)
        return {PersistError::kIo, path.string() + " is " + std::to_string(size) +
                                       " bytes, more than a saved state can be (" +
                                       std::to_string(kMaxStateFileBytes) + ")"};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {PersistError::kIo, "cannot read " + path.string()};
    // The first four bytes choose the format: the magic means a binary stream, and anything else,
    // an empty file included, is read as text. An empty file thus yields an empty bag, which loads
    // the defaults.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        return LoadFromStream(control, std::span<const uint8_t>(p, bytes.size()));
    }
    PropertyBag bag;
    if (PersistResult r = ParsePropertyBagText(bytes, &bag); !r.ok()) {
        // A broken file refuses the load like a broken stream: defaults, URLs kept.
        InitNew(control);
        return r;
    }
    return LoadFromPropertyBag(control, bag);
}

PersistResult SaveStateFile(CActiveKestrovaCtrl& control, const std::filesystem::path& path,
                            bool binary) {
    std::string bytes;
    if (binary) {
        // The savers are told to leave the modified flag alone, because the state is not yet on
        // disk and the write may still fail.
        const std::vector<uint8_t> s = SaveToStream(control, false);
        bytes.assign(s.begin(), s.end());
    } else if (PersistResult r = FormatPropertyBagText(SaveToPropertyBag(control, false), &bytes);
               !r.ok()) {
        // A value that cannot be written as text ends the save before the file is touched.
        return r;
    }
    std::string error;
    if (!WriteFileAtomically(path, bytes, &error)) return {PersistError::kIo, error};
    control.SetModified(false);
    return {};
}

}  // namespace kestrova
