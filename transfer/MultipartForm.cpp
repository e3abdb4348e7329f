/*
 * Parses a complete multipart/form-data body by searching for delimiters, without copying part
 * contents. MultipartBoundary takes the boundary out of the Content-Type value, ParseMultipartForm
 * uses it to cut the body into parts, and FindFormPart looks one up by its exact name. Header
 * values go through ParseHeaderValue in both of the first two steps, and header and parameter
 * names compare without regard to case. Each part's content is a view into the body, so the body
 * must outlive the parts.
 */
#include "transfer/MultipartForm.h"

#include <algorithm>
#include <cctype>

namespace kestrova {

namespace {

// The casts matter: std::tolower is undefined for negative values, which a plain char above 127
// can be.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Splits "type; a=1; b="x;y"" into its first token and parameters, honouring quoted strings.
struct HeaderValue {
    std::string_view token;
    std::vector<std::pair<std::string_view, std::string>> params;
};

// Walks the value with i resting on a ';' at the top of each round, or at npos when nothing is
// left. The views in the result point into v, while parameter values are copied because unescaping
// can change them.
HeaderValue ParseHeaderValue(std::string_view v) {
    HeaderValue out;
    size_t i = v.find(';');
    out.token = Trim(v.substr(0, i));
    while (i != std::string_view::npos && i < v.size()) {
        ++i;  // past ';'
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t'))
            ++i;
        size_t eq = v.find_first_of("=;", i);
        // A piece without '=' is skipped. For "a; b; c=1" the search stops at the ';' after b, and
        // the next round starts there.
        if (eq == std::string_view::npos || v[eq] == ';') {
            i = eq;
            continue;
        }
        std::string_view key = Trim(v.substr(i, eq - i));
        i = eq + 1;
        std::string value;
        if (i < v.size() && v[i] == '"') {
            ++i;
            while (i < v.size() && v[i] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the string. A backslash that is the last character is kept.
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                value += v[i++];
            }
            if (i < v.size()) ++i;  // closing quote
            // Text between the closing quote and the next ';' is ignored.
            i = v.find(';', i);
        } else {
            size_t end = v.find(';', i);
            value = std::string(Trim(
                v.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
            i = end;
        }
        out.params.emplace_back(key, std::move(value));
    }
    return out;
}

// The first match wins when a parameter is repeated. The pointer leads into h and is valid only as
// long as h is.
const std::string* Param(const HeaderValue& h, std::string_view key) {
    for (const auto& [k, v] : h.params)
        if (EqualsNoCase(k, key)) return &v;
    return nullptr;
}

}  // namespace

std::string MultipartBoundary(std::string_view contentType) {
    HeaderValue h = ParseHeaderValue(contentType);
    if (!EqualsNoCase(h.token, "multipart/form-data")) return {};
    const std::string* b = Param(h, "boundary");
    if (!b || b->empty() || b->size() > 70) return {};
    return *b;
}

// Works in one pass, with pos just past the latest delimiter at the top of the loop. On failure,
// parts still holds the parts finished before the error, so callers must go by the return value.
bool ParseMultipartForm(std::string_view body, std::string_view boundary,
                        std::vector<FormPart>& parts, std::string& error,
                        const FormLimits& limits) {
    parts.clear();
    if (boundary.empty()) {
        error = "no boundary";
        return false;
    }
    const std::string dashBoundary = "--" + std::string(boundary);
    // The leading CRLF belongs to the delimiter, which keeps the line break before a boundary out
    // of the content. Only a delimiter at the very start of the body may lack it.
    const std::string delimiter = "\r\n" + dashBoundary;
    // The first delimiter may open the body or follow a preamble.
    size_t pos;
    if (body.substr(0, dashBoundary.size()) == dashBoundary) {
        pos = dashBoundary.size();
    } else {
        size_t found = body.find(delimiter);
        if (found == std::string_view::npos) {
            error = "no opening delimiter";
            return false;
        }
        pos = found + delimiter.size();
    }
    for (;;) {
        // After a delimiter: "--" closes the form; otherwise optional white space and CRLF.
        if (body.substr(pos, 2) == "--") return true;
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t'))
            ++pos;
        if (body.substr(pos, 2) != "\r\n") {
            error = "delimiter not followed by a line break";
            return false;
        }
        pos += 2;
        // Tested after the closing "--", so a form with exactly maxParts parts passes and one more
        // fails.
        if (parts.size() >= limits.maxParts) {
            error = "too many parts";
            return false;
        }
        size_t headerEnd;
        if (body.substr(pos, 2) == "\r\n") {
            headerEnd = pos;  // no headers at all
        } else {
            headerEnd = body.find("\r\n\r\n", pos);
            if (headerEnd == std::string_view::npos) {
                error = "part headers do not end";
                return false;
            }
            // Keeps the last header's CRLF inside the header block and leaves the blank line's
            // CRLF outside. With "A: b" at pos 10 the search finds 14, headerEnd becomes 16 and
            // the content starts at 18.
            headerEnd += 2;
        }
        if (headerEnd - pos > limits.maxHeaderBytes) {
            error = "part headers too long";
            return false;
        }
        FormPart part;
        bool disposition = false;
        std::string_view headers = body.substr(pos, headerEnd - pos);
        while (!headers.empty()) {
            size_t eol = headers.find("\r\n");
            std::string_view line = headers.substr(0, eol);
            headers.remove_prefix(eol == std::string_view::npos ? headers.size() : eol + 2);
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                error = "malformed part header";
                return false;
            }
            std::string_view key = Trim(line.substr(0, colon));
            std::string_view value = Trim(line.substr(colon + 1));
            if (EqualsNoCase(key, "Content-Disposition")) {
                HeaderValue h = ParseHeaderValue(value);
                // Another disposition type is passed over like an unknown header. The part is then
                // refused below unless a further header supplies the name.
                if (!EqualsNoCase(h.token, "form-data")) continue;
                if (const std::string* n = Param(h, "name")) {
                    part.name = *n;
                    disposition = true;
                }
                if (const std::string* f = Param(h, "filename")) {
                    part.filename = *f;
                    part.hasFilename = true;
                }
            } else if (EqualsNoCase(key, "Content-Type")) {
                part.contentType = std::string(value);
            }
        }
        if (!disposition) {
            error = "part without a form-data name";
            return false;
        }
        // Skips the blank line, whose CRLF was seen in both branches above, so contentStart cannot
        // pass the end of the body. A delimiter right at contentStart gives an empty part.
        const size_t contentStart = headerEnd + 2;
        const size_t next = body.find(delimiter, contentStart);
        if (next == std::string_view::npos) {
            error = "form does not close";
            return false;
        }
        part.content = body.substr(contentStart, next - contentStart);
        parts.push_back(std::move(part));
        pos = next + delimiter.size();
    }
}

const FormPart* FindFormPart(const std::vector<FormPart>& parts, std::string_view name) {
    for (const FormPart& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace kestrova
