// The registration server's URLs: the download URL that carries the record keys as query
// parameters, the upload URL, and which property values name local files instead.
#pragma once

#include <string>

namespace kestrova {

// The record keys the control forwards to the web server (opaque bytes).
struct RecordKeys {
    std::string fileName;
    std::string gyno;
    std::string div;  // sent with downloads only
    std::string suno;
    std::string jisocd;
    std::string lcsno;
    std::string upDiv;  // sent with uploads only
    std::string userId;
    std::string extParam[5];
};

// Keeps value one query parameter: percent-encodes (upper-case hex) only the bytes a query value
// cannot carry or that would start another parameter or the fragment: space, control bytes,
// bytes above 127, "&", "#", "%" and "+". Every other byte, "/", "=" and "?" included, stays.
std::string EncodeQueryValue(const std::string& value);

// "http://" host ":" port downloadProgram "?download_file=" name and the eleven record-key
// parameters in their fixed order, every one present; name and keys pass EncodeQueryValue, the
// host, port and program are inserted as given.
std::string ComposeDownloadURL(const std::string& host, const std::string& port,
                               const std::string& downloadProgram, const std::string& name,
                               const RecordKeys& keys);

// "http://" host ":" port "/" outputPath.
std::string ComposeUploadURL(const std::string& host, const std::string& port,
                             const std::string& outputPath);

// True when url is an http URL on the registration server that host and port name (the
// WebServerIP and WebServerPort properties): the same scheme, host (any case) and port. The
// login goes to that server only.
bool IsRegistrationServer(const std::string& url, const std::string& host, const std::string& port);

// A Windows drive path: second and third characters ":\".
bool IsDrivePath(const std::string& value);
// InputImageURL names a local file: a drive path, a network path ("\\..."), or an absolute
// POSIX path ("/...").
bool IsLocalLoadPath(const std::string& value);
// OutputImageURL names a local file: a drive path or an absolute POSIX path. A network path is a
// server path here.
bool IsLocalSavePath(const std::string& value);

}  // namespace kestrova
