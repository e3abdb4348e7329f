// Fuzzes the multipart form parser of the reference server. Input: a boundary line, then the
// body. An odd first byte instead builds our own upload form from the input's pieces and checks
// that the parser gives back exactly what was put in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/MultipartForm.h"
#include "transfer/Upload.h"

namespace {

// The piecewise reader must agree with the whole-body parser on every body, however it is cut.
void CompareReader(std::string_view body, std::string_view boundary, bool ok,
                   const std::vector<kestrova::FormPart>& parts) {
    // The part headers and the content bytes arrive through separate callbacks, so each new part
    // adds one entry to both vectors and index i means the same part in each.
    std::vector<kestrova::FormPart> got;
    std::vector<std::string> contents;
    kestrova::MultipartReader reader(
        boundary,
        [&](const kestrova::FormPart& p) {
            got.push_back(p);
            contents.emplace_back();
            return true;
        },
        [&](std::string_view bytes) {
            // Content may come in several runs, which are joined here. This relies on the part
            // callback having run first, since back() on an empty vector is undefined.
            contents.back().append(bytes);
            return true;
        },
        [] { return true; });
    // The cuts depend only on the body's length, so an input that aborts does so again with the
    // same pieces. The unsigned arithmetic wraps by definition.
    uint32_t seed = uint32_t(body.size()) * 2654435761u;
    for (size_t at = 0; at < body.size();) {
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0 to 96, so a piece has 1 to 97 bytes, or fewer at the end of the body.
        // It is never empty, which keeps the loop advancing.
        const size_t n = std::min(body.size() - at, size_t(1 + (seed >> 16) % 97));
        reader.Feed(body.substr(at, n));
        at += n;
    }
    const bool readerOk = reader.Finish();
    if (readerOk != ok) std::abort();
    // For a refused body only the verdict and a non-empty error are compared; parts delivered
    // before the refusal don't count.
    if (!ok) {
        if (reader.error().empty()) std::abort();
        return;
    }
    if (got.size() != parts.size()) std::abort();
    for (size_t i = 0; i < parts.size(); ++i)
        if (got[i].name != parts[i].name || got[i].filename != parts[i].filename ||
            got[i].hasFilename != parts[i].hasFilename ||
            got[i].contentType != parts[i].contentType || contents[i] != parts[i].content)
            std::abort();
}

void ParseRaw(std::string_view input) {
    const size_t eol = input.find('\n');
    // Without a newline the whole input is the boundary and the body is empty. A carriage return
    // before the newline stays in the boundary.
    const std::string_view boundary =
        input.substr(0, eol == std::string_view::npos ? input.size() : eol);
    const std::string_view body =
        eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    (void)kestrova::MultipartBoundary(boundary);
    std::vector<kestrova::FormPart> parts;
    std::string error;
    // Both parsers get at most 70 characters of the line, the longest boundary that MIME allows,
    // while MultipartBoundary above takes it uncut.
    const bool ok = kestrova::ParseMultipartForm(body, boundary.substr(0, 70), parts, error);
    if (!boundary.substr(0, 70).empty()) CompareReader(body, boundary.substr(0, 70), ok, parts);
    if (!ok) {
        if (error.empty()) std::abort();
        return;
    }
    unsigned sum = 0;
    for (const auto& p : parts) {
        // A part's content is a view into the body, not a copy, so even an empty one must point
        // inside it.
        if (p.content.data() < body.data() ||
            p.content.data() + p.content.size() > body.data() + body.size())
            std::abort();
        for (char c : p.content)
            sum += uint8_t(c);
        for (char c : p.name + p.filename + p.contentType)
            sum += uint8_t(c);
    }
    volatile unsigned sink = sum;
    (void)sink;
}

void RoundTrip(std::string_view input) {
    // Pieces separated by 0x00: twelve values, the object path, the file.
    std::vector<std::string> pieces;
    size_t start = 0;
    // Missing pieces become empty strings, and the file starts after the last separator used: "a",
    // 0, "b", 0, "xyz" gives two values, eleven empty pieces and the file "xyz".
    while (pieces.size() < 13) {
        const size_t end = input.find('\0', start);
        if (end == std::string_view::npos) break;
        pieces.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    pieces.resize(13);
    const std::string_view file = input.substr(std::min(start, input.size()));
    // Characters that could end or escape a quoted header value are dropped, because the filename
    // must come back unchanged.
    std::string path = "/";
    for (char c : pieces[12])
        if (c != '"' && c != '\\' && c != '\r' && c != '\n') path += c;

    kestrova::RecordKeys keys;
    // The order matters: part i of the built form is compared with fields[i] below.
    std::string* fields[] = {&keys.gyno,        &keys.suno,        &keys.jisocd,
                             &keys.lcsno,       &keys.upDiv,       &keys.userId,
                             &keys.extParam[0], &keys.extParam[1], &keys.extParam[2],
                             &keys.extParam[3], &keys.extParam[4], &keys.fileName};
    for (size_t i = 0; i < 12; ++i)
        *fields[i] = pieces[i];
    std::string body;
    if (!kestrova::BuildUploadBody(
            keys, path, {reinterpret_cast<const uint8_t*>(file.data()), file.size()}, body))
        return;  // a piece held the delimiter line
    std::vector<kestrova::FormPart> parts;
    std::string error;
    if (!kestrova::ParseMultipartForm(body, kestrova::kUploadBoundary, parts, error) ||
        parts.size() != 13)
        std::abort();
    for (size_t i = 0; i < 12; ++i)
        if (parts[i].content != *fields[i]) std::abort();
    // The file part comes back with one CRLF more than was put in, so an empty file returns as two
    // bytes.
    if (!parts[12].hasFilename || parts[12].filename != path ||
        parts[12].content != std::string(file) + "\r\n")
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no mode byte, and size - 1 would wrap around.
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1)
        RoundTrip(input);
    else
        ParseRaw(input);
    return 0;
}
