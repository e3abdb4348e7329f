// A multipart/form-data parser for the registration server's upload program (and anything else
// that receives our form). It follows the multipart rules: a part's content ends right before
// CRLF "--" boundary, so the file of our upload arrives followed by one CRLF. The parser works on
// a complete body held in memory and never reads past it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct FormPart {
    std::string name;      // the Content-Disposition name parameter
    std::string filename;  // the filename parameter, when hasFilename
    bool hasFilename = false;
    std::string contentType;   // empty when the part names none
    std::string_view content;  // points into the parsed body
};

struct FormLimits {
    size_t maxParts = 64;
    size_t maxHeaderBytes = 8192;  // headers of one part
};

// The boundary parameter of a multipart/form-data Content-Type value (quotes removed); empty when
// the type is another or the boundary is missing, empty, or longer than 70 characters.
std::string MultipartBoundary(std::string_view contentType);

// Parses body into parts. False with a reason in error when the body is not a well-formed form:
// no first delimiter, a part without the blank line after its headers, a part without a
// Content-Disposition form-data name, a missing closing delimiter, or more than the limits allow.
bool ParseMultipartForm(std::string_view body, std::string_view boundary,
                        std::vector<FormPart>& parts, std::string& error,
                        const FormLimits& limits = {});

// The same parser fed the body in pieces, for a body too large to hold: the same rules, limits
// and outcome as ParseMultipartForm, each part's content handed on as it arrives (in pieces, the
// part's content field left empty). It holds no more than one part's headers and a delimiter's
// length of content at a time.
class MultipartReader {
  public:
    // Each returns false to stop the parse (then failed() with error() "stopped").
    using BeginFn = std::function<bool(const FormPart& part)>;
    using ContentFn = std::function<bool(std::string_view bytes)>;
    using EndFn = std::function<bool()>;

    MultipartReader(std::string_view boundary, BeginFn begin, ContentFn content, EndFn end,
                    const FormLimits& limits = {});
    // The next bytes of the body; false once the form is known to be malformed or stopped.
    bool Feed(std::string_view bytes);
    // The body is complete: true when the form closed properly.
    bool Finish();
    bool failed() const { return state_ == State::kFailed; }
    const std::string& error() const { return error_; }

  private:
    enum class State {
        kStart,
        kPreamble,
        kAfterDelimiter,
        kDelimiterLine,
        kHeaders,
        kContent,
        kClosed,
        kFailed
    };
    bool Run(bool final);
    bool Fail(const char* why);

    std::string dash_, delimiter_;
    BeginFn begin_;
    ContentFn content_;
    EndFn end_;
    FormLimits limits_;
    State state_ = State::kStart;
    size_t parts_ = 0;
    std::string buffer_;
    std::string error_;
};

// The first part with this name, or null.
const FormPart* FindFormPart(const std::vector<FormPart>& parts, std::string_view name);

}  // namespace kestrova
