// Delivering the facial JPEG: a multipart form post to the registration server's upload
// program, or a plain copy for a file-system destination. The request is fixed byte for byte:
//   POST <upload program> with the header lines "Accept: text/*", "Content-Type:
//   multipart/form-data; boundary=---------------------------7d13a23b368", "User-Agent: VCApp"
//   (libcurl adds Host and Content-Length), and a body of thirteen parts (BuildUploadBody).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "transfer/RegistrationUrls.h"
#include "transfer/TransferError.h"

namespace kestrova {

inline constexpr char kUploadBoundary[] = "---------------------------7d13a23b368";
inline constexpr char kUploadDelimiter[] = "-----------------------------7d13a23b368";
inline constexpr char kUploadClosing[] = "\r\n\r\n-----------------------------7d13a23b368--\r\n";
inline constexpr char kUploadHeaderLines[] =
    "Accept: text/*\r\nContent-Type: multipart/form-data; "
    "boundary=---------------------------7d13a23b368\r\nUser-Agent: VCApp\r\n";
inline constexpr char kUploadAgent[] = "Kestrova_OCX";

// The form body: the twelve record-key parts in the order gyno, suno, jisocd, lcsno, up_div,
// user_id, ext_param1..5, file_name (values unchanged, one per line), the file part
// "upload_file" with filename objectPath, the file's bytes, then the closing. False (out empty)
// when a value, the object path or the file holds the delimiter line, since such a value would
// end its part early and forge the ones after it.
bool BuildUploadBody(const RecordKeys& keys, const std::string& objectPath,
                     std::span<const uint8_t> file, std::string& out);

// What a failed post has to tell the user.
struct UploadOutcome {
    TransferResult result;
    // libcurl's text for a connection or request failure; empty when the request completed or
    // never started.
    std::string errorText;
    // A connection had been set up when the failure happened (the server cannot be reached).
    bool connectionOpened = false;
};

// Posts localFile with the record keys to uploadProgram on host:port. The login is offered only
// when the server asks for HTTP basic authentication (a 401 with a Basic challenge); it is never
// written anywhere else. The caller passes it only for the registration server. Only a 2xx reply is
// success: a redirect or an error status is a failure (kHttpStatus). An empty upload program posts
// to "/"; bytes a request target cannot carry (space, control bytes, bytes above 127) are
// percent-encoded so that the target stays one token.
UploadOutcome PostImageForm(const std::string& scheme, const std::string& host, int port,
                            const std::string& loginID, const std::string& loginPW,
                            const std::string& uploadProgram, const std::string& objectPath,
                            const RecordKeys& keys, const std::string& localFile);

// An http or https destination is posted with PostImageForm (its path is the object path);
// any other destination is a file-system path that receives a copy of localFile, replacing a
// file there (written beside it and renamed, so a failed copy keeps the old file).
UploadOutcome UploadImageFile(const std::string& destination, const std::string& loginID,
                              const std::string& loginPW, const std::string& uploadProgram,
                              const RecordKeys& keys, const std::string& localFile);

}  // namespace kestrova
