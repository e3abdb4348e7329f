/*
 * Builds the download and upload URLs from the server settings and record keys, and classifies
 * given values. The download URL passes the name and each key through the query encoder, so a
 * value cannot open a parameter of its own. The server test composes a URL for the configured host
 * and port and puts both through one parser before comparing them. The path tests look at leading
 * characters only and do not touch the disk.
 */
#include "transfer/RegistrationUrls.h"

#include <cctype>
#include <cstdint>

#include "transfer/HttpUrl.h"

namespace kestrova {

// Encoding twice changes the value, because "%" is itself encoded: "a b" gives "a%20b", and a
// second pass gives "a%2520b".
std::string EncodeQueryValue(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (c <= 0x20 || c >= 0x7F || c == '&' || c == '#' || c == '%' || c == '+') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string ComposeDownloadURL(const std::string& host, const std::string& port,
                               const std::string& downloadProgram, const std::string& name,
                               const RecordKeys& keys) {
    std::string url = "http://" + host + ":" + port + downloadProgram;
    url += "?download_file=" + EncodeQueryValue(name);
    url += "&file_name=" + EncodeQueryValue(keys.fileName);
    url += "&gyno=" + EncodeQueryValue(keys.gyno);
    url += "&div=" + EncodeQueryValue(keys.div);
    url += "&suno=" + EncodeQueryValue(keys.suno);
    url += "&jisocd=" + EncodeQueryValue(keys.jisocd);
    url += "&lcsno=" + EncodeQueryValue(keys.lcsno);
    url += "&user_id=" + EncodeQueryValue(keys.userId);
    // The array counts from 0 and the parameter names from 1, so extParam[0] travels as
    // ext_param1.
    for (int i = 0; i < 5; ++i)
        url += "&ext_param" + std::to_string(i + 1) + "=" + EncodeQueryValue(keys.extParam[i]);
    return url;
}

std::string ComposeUploadURL(const std::string& host, const std::string& port,
                             const std::string& outputPath) {
    return "http://" + host + ":" + port + "/" + outputPath;
}

bool IsRegistrationServer(const std::string& url, const std::string& host,
                          const std::string& port) {
    if (host.empty()) return false;
    HttpUrl target, server;
    if (!ParseHttpUrl(url, target) || !ParseHttpUrl(ComposeUploadURL(host, port, ""), server))
        return false;
    if (target.scheme != server.scheme || target.port != server.port ||
        target.host.size() != server.host.size())
        return false;
    // The sizes are equal by now, so one index serves both hosts; the cast keeps tolower's
    // argument non-negative, as it requires.
    for (size_t i = 0; i < target.host.size(); ++i)
        if (std::tolower(uint8_t(target.host[i])) != std::tolower(uint8_t(server.host[i])))
            return false;
    return true;
}

bool IsDrivePath(const std::string& value) {
    return value.size() >= 3 && value[1] == ':' && value[2] == '\\';
}

bool IsLocalLoadPath(const std::string& value) {
    return IsDrivePath(value) || value.rfind("\\\\", 0) == 0 || value.rfind('/', 0) == 0;
}

bool IsLocalSavePath(const std::string& value) {
    return IsDrivePath(value) || value.rfind('/', 0) == 0;
}

}  // namespace kestrova
