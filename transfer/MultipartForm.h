// A multipart/form-data parser for the registration server's upload program (and anything else
// that receives our form). It follows the multipart rules: a part's content ends right before
// CRLF "--" boundary, so the file of our upload arrives followed by one CRLF. The parser works on
// a complete body held in memory and never reads past it.
#pragma once

#include <cstddef>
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

// The first part with this name, or null.
const FormPart* FindFormPart(const std::vector<FormPart>& parts, std::string_view name);

}  // namespace kestrova
