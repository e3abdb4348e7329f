// Result code text and identifiers: the well-known values of the standard interfaces and this
// build's own fixed identifiers of the type library, the interfaces and the two classes.
#include "control/Interfaces.h"

#include <cstdio>

namespace kestrova {

// The standard interfaces ending in C000-000000000046 differ only in data1. Hosts compare all 16
// bytes, so one changed digit makes an interface impossible to find.
constexpr Guid kIID_IUnknown{
    0x00000000,
    0x0000,
    0x0000,
    {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};  // {00000000-0000-0000-C000-000000000046}
constexpr Guid kIID_IClassFactory{
    0x00000001,
    0x0000,
    0x0000,
    {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};  // {00000001-0000-0000-C000-000000000046}
constexpr Guid kIID_IDispatch{
    0x00020400,
    0x0000,
    0x0000,
    {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};  // {00020400-0000-0000-C000-000000000046}
constexpr Guid kIID_IObjectSafety{
    0xCB5BDC81,
    0x93C1,
    0x11CF,
    {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};  // {CB5BDC81-93C1-11CF-8F20-00805F2CD064}
constexpr Guid kIID_IPersistStream{
    0x00000109,
    0x0000,
    0x0000,
    {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};  // {00000109-0000-0000-C000-000000000046}
constexpr Guid kIID_IPersistPropertyBag{
    0x37D84F60,
    0x42CB,
    0x11CE,
    {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};  // {37D84F60-42CB-11CE-8135-00AA004BB851}
constexpr Guid kIID_IOleObject{
    0x00000112,
    0x0000,
    0x0000,
    {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};  // {00000112-0000-0000-C000-000000000046}
constexpr Guid kIID_IConnectionPoint{
    0xB196B286,
    0xBAB4,
    0x101A,
    {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};  // {B196B286-BAB4-101A-B69C-00AA00341D07}
constexpr Guid kIID_IControlWindow{
    0xD58CE390,
    0xBB1C,
    0x4008,
    {0x94, 0x75, 0x7E, 0x07, 0x35, 0x46, 0x58, 0x7D}};  // {D58CE390-BB1C-4008-9475-7E073546587D}
// Hosts, registrations and compiled clients store identifiers like these, so changing one cuts off
// whatever was built or registered with the old value.
constexpr Guid kLIBID_ACTIVEKESTROVALib{
    0x2FE941DA,
    0xF431,
    0x4B51,
    {0x95, 0xCB, 0x1D, 0xF8, 0x10, 0x4B, 0x06, 0x8D}};  // {2FE941DA-F431-4B51-95CB-1DF8104B068D}
constexpr Guid kDIID_DActiveKestrova{
    0x86A08F29,
    0x3EE2,
    0x43B9,
    {0xBE, 0xFD, 0xC5, 0x5D, 0xB2, 0x75, 0x96, 0x3F}};  // {86A08F29-3EE2-43B9-BEFD-C55DB275963F}
constexpr Guid kDIID_DActiveKestrovaEvents{
    0x5B513255,
    0x2738,
    0x4CBE,
    {0x87, 0x48, 0xA4, 0xA3, 0xEE, 0x06, 0x6D, 0xE2}};  // {5B513255-2738-4CBE-8748-A4A3EE066DE2}
constexpr Guid kCLSID_ActiveKestrova{
    0x4DD3D5E7,
    0xFFB0,
    0x4CBB,
    {0x91, 0x41, 0x89, 0x9C, 0xF0, 0x4F, 0x09, 0x16}};  // {4DD3D5E7-FFB0-4CBB-9141-899CF04F0916}
// The property page is created as an object of its own, so it needs a class identifier separate
// from the control's.
constexpr Guid kCLSID_ActiveKestrovaPropPage{
    0xA0B45340,
    0x7C5F,
    0x4EA2,
    {0x8A, 0x4B, 0x7F, 0x52, 0xC1, 0xF0, 0xB6, 0xAD}};  // {A0B45340-7C5F-4EA2-8A4B-7F52C1F0B6AD}

std::string HResultText(HResult hr) {
    char buf[16];
    // The cast to uint32_t keeps the bit pattern of a negative code: -2147352570 prints as
    // 0x80020006. The text takes 10 characters and a terminator, within the 16 of the buffer.
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(uint32_t(hr)));
    return buf;
}

std::string to_string(const Guid& g) {
    char buf[40];
    // Writes 38 characters and a terminator into the 40 available. The first two bytes of data4
    // form the fourth group and the other six the last, which is the form ParseGuid reads back.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.data1), unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

// Takes digits in either case but insists on the braces and hyphens. The bytes are gathered
// locally first, so out is unchanged whenever the answer is false.
bool ParseGuid(const std::string& text, Guid& out) {
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    uint8_t bytes[16];
    size_t pos = 1;
    for (int i = 0; i < 16; ++i) {
        // With the opening brace at 0, the hyphens fall at 9, 14, 19 and 24. Each group has an
        // even number of digits, so a hyphen can only come between two bytes and is checked before
        // a byte starts.
        if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
            if (text[pos] != '-') return false;
            ++pos;
        }
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[pos++];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            // The first digit is the high one: "7F" gives 7 * 16 + 15 = 127.
            v = v * 16 + d;
        }
        bytes[i] = uint8_t(v);
    }
    // One brace, 32 digits and 4 hyphens bring pos to 37, the index of the closing brace.
    if (pos != 37) return false;
    // The text has the most significant byte first, so shifts build the same number on any byte
    // order. Widening to uint32_t before the shift by 24 keeps a top byte of 0x80 or more out of a
    // signed int's sign bit.
    out.data1 =
        uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    out.data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    out.data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    // data4 is an array of bytes, so it keeps the order of the text without any combining.
    for (int i = 0; i < 8; ++i)
        out.data4[i] = bytes[8 + i];
    return true;
}

}  // namespace kestrova
