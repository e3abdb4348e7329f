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

// The headers of one part (CRLF-terminated lines); false with a reason for a line without a colon
// or a part without a Content-Disposition form-data name.
bool ParsePartHeaders(std::string_view headers, FormPart& part, std::string& error) {
    bool disposition = false;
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
    return true;
}
}  // namespace

std::string MultipartBoundary(std::string_view contentType) {
    HeaderValue h = ParseHeaderValue(contentType);
    if (!EqualsNoCase(h.token, "multipart/form-data")) return {};
    const std::string* b = Param(h, "boundary");
    if (!b || b->empty() || b->size() > 70) return {};
    return *b;
}

bool ParseMultipartForm(std::string_view body, std::string_view boundary,
                        std::vector<FormPart>& parts, std::string& error,
                        const FormLimits& limits) {
    parts.clear();
    if (boundary.empty()) {
        error = "no boundary";
        return false;
    }
    const std::string dashBoundary = "--" + std::string(boundary);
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
            headerEnd += 2;
        }
        if (headerEnd - pos > limits.maxHeaderBytes) {
            error = "part headers too long";
            return false;
        }
        FormPart part;
        if (!ParsePartHeaders(body.substr(pos, headerEnd - pos), part, error)) return false;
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

MultipartReader::MultipartReader(std::string_view boundary, BeginFn begin, ContentFn content,
                                 EndFn end, const FormLimits& limits)
    : dash_("--" + std::string(boundary)),
      delimiter_("\r\n" + dash_),
      begin_(std::move(begin)),
      content_(std::move(content)),
      end_(std::move(end)),
      limits_(limits) {
    if (boundary.empty()) Fail("no boundary");
}

bool MultipartReader::Fail(const char* why) {
    state_ = State::kFailed;
    error_ = why;
    buffer_.clear();
    return false;
}

bool MultipartReader::Feed(std::string_view bytes) {
    if (state_ == State::kFailed) return false;
    if (state_ == State::kClosed) return true;  // the epilogue is ignored
    buffer_.append(bytes);
    return Run(false);
}

bool MultipartReader::Finish() {
    if (state_ != State::kFailed && state_ != State::kClosed) Run(true);
    return state_ == State::kClosed;
}

bool MultipartReader::Run(bool final) {
    // Bytes before `done` are consumed; erased once at the end so a large piece costs one move.
    size_t done = 0;
    auto left = [&] { return std::string_view(buffer_).substr(done); };
    auto wait = [&] {
        buffer_.erase(0, done);
        return true;
    };
    // Content bytes that can no longer start a delimiter.
    const size_t keep = delimiter_.size() - 1;
    for (;;) {
        const std::string_view in = left();
        switch (state_) {
            case State::kStart: {
                const size_t n = std::min(in.size(), dash_.size());
                if (in.substr(0, n) != std::string_view(dash_).substr(0, n)) {
                    state_ = State::kPreamble;
                } else if (n < dash_.size()) {
                    if (!final) return wait();
                    state_ = State::kPreamble;
                } else {
                    done += dash_.size();
                    state_ = State::kAfterDelimiter;
                }
                break;
            }
            case State::kPreamble: {
                const size_t at = in.find(delimiter_);
                if (at != std::string_view::npos) {
                    done += at + delimiter_.size();
                    state_ = State::kAfterDelimiter;
                    break;
                }
                if (final) return Fail("no opening delimiter");
                if (in.size() > keep) done += in.size() - keep;
                return wait();
            }
            case State::kAfterDelimiter:
                if (in.size() < 2 && !final) return wait();
                if (in.substr(0, 2) == "--") {
                    state_ = State::kClosed;
                    buffer_.clear();
                    return true;
                }
                state_ = State::kDelimiterLine;
                break;
            case State::kDelimiterLine: {
                size_t n = 0;
                while (n < in.size() && (in[n] == ' ' || in[n] == '\t'))
                    ++n;
                done += n;
                const std::string_view rest = in.substr(n);
                if (rest.size() < 2 && !final && (rest.empty() || rest[0] == '\r')) return wait();
                if (rest.substr(0, 2) != "\r\n")
                    return Fail("delimiter not followed by a line break");
                done += 2;
                if (parts_ >= limits_.maxParts) return Fail("too many parts");
                state_ = State::kHeaders;
                break;
            }
            case State::kHeaders: {
                if (in.size() < 2 && !final) return wait();
                size_t headerEnd = 0;
                if (in.substr(0, 2) != "\r\n") {
                    const size_t at = in.find("\r\n\r\n");
                    if (at == std::string_view::npos) {
                        if (final) return Fail("part headers do not end");
                        // Wherever the headers end now, they would be too long.
                        if (in.size() > limits_.maxHeaderBytes + 1)
                            return Fail("part headers too long");
                        return wait();
                    }
                    headerEnd = at + 2;
                }
                if (headerEnd > limits_.maxHeaderBytes) return Fail("part headers too long");
                FormPart part;
                if (!ParsePartHeaders(in.substr(0, headerEnd), part, error_)) {
                    const std::string why = error_;
                    Fail("");
                    error_ = why;
                    return false;
                }
                done += headerEnd + 2;
                ++parts_;
                if (!begin_(part)) return Fail("stopped");
                state_ = State::kContent;
                break;
            }
            case State::kContent: {
                const size_t at = in.find(delimiter_);
                if (at != std::string_view::npos) {
                    if (at > 0 && !content_(in.substr(0, at))) return Fail("stopped");
                    done += at + delimiter_.size();
                    if (!end_()) return Fail("stopped");
                    state_ = State::kAfterDelimiter;
                    break;
                }
                if (final) return Fail("form does not close");
                if (in.size() > keep) {
                    const size_t n = in.size() - keep;
                    if (!content_(in.substr(0, n))) return Fail("stopped");
                    done += n;
                }
                return wait();
            }
            case State::kClosed:
                buffer_.clear();
                return true;
            case State::kFailed:
                return false;
        }
    }
}

const FormPart* FindFormPart(const std::vector<FormPart>& parts, std::string_view name) {
    for (const FormPart& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace kestrova
