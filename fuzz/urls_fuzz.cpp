// Fuzzes the registration URLs built from the control's properties. The input is split at
// newlines into host, port, program, photo name, the record keys and a location. Whatever the
// bytes, the download URL keeps its twelve query parameters in their order, each value reads back
// to the key given (no key can add or hide a parameter), the composed URL is never taken for a
// local path, and the URL parser's answers keep their own rules.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transfer/HttpUrl.h"
#include "transfer/RegistrationUrls.h"

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of what EncodeQueryValue made; aborts on a malformed escape.
std::string Decode(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '%') {
            out += v[i];
            continue;
        }
        if (i + 2 >= v.size() + 0 || Hex(v[i + 1]) < 0 || Hex(v[i + 2]) < 0) std::abort();
        out += char(Hex(v[i + 1]) * 16 + Hex(v[i + 2]));
        i += 2;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> f(19);
    size_t k = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && k + 1 < f.size())
            ++k;
        else
            f[k] += char(data[i]);
    }
    kestrova::RecordKeys keys;
    keys.fileName = f[4];
    keys.gyno = f[5];
    keys.div = f[6];
    keys.suno = f[7];
    keys.jisocd = f[8];
    keys.lcsno = f[9];
    keys.userId = f[10];
    for (int i = 0; i < 5; ++i)
        keys.extParam[i] = f[11 + size_t(i)];
    const std::string& host = f[0];
    const std::string& port = f[1];
    const std::string& program = f[2];
    const std::string& name = f[3];

    for (const std::string& value : f) {
        const std::string e = kestrova::EncodeQueryValue(value);
        for (unsigned char c : e)
            if (c <= 0x20 || c >= 0x7F || c == '&' || c == '#' || c == '+') std::abort();
        if (Decode(e) != value) std::abort();
    }

    const std::string url = kestrova::ComposeDownloadURL(host, port, program, name, keys);
    const std::string prefix = "http://" + host + ":" + port + program;
    if (url.compare(0, prefix.size(), prefix) != 0) std::abort();
    if (kestrova::IsLocalLoadPath(url) || kestrova::IsLocalSavePath(url)) std::abort();
    // The query is what follows the prefix; a "?" or "&" in the program is the host's own.
    const std::string query = url.substr(prefix.size());
    static const char* const kNames[] = {"download_file", "file_name",  "gyno",       "div",
                                         "suno",          "jisocd",     "lcsno",      "user_id",
                                         "ext_param1",    "ext_param2", "ext_param3", "ext_param4",
                                         "ext_param5"};
    const std::string values[] = {name,
                                  keys.fileName,
                                  keys.gyno,
                                  keys.div,
                                  keys.suno,
                                  keys.jisocd,
                                  keys.lcsno,
                                  keys.userId,
                                  keys.extParam[0],
                                  keys.extParam[1],
                                  keys.extParam[2],
                                  keys.extParam[3],
                                  keys.extParam[4]};
    size_t at = 0;
    for (size_t i = 0; i < 13; ++i) {
        const std::string head = std::string(i == 0 ? "?" : "&") + kNames[i] + "=";
        if (query.compare(at, head.size(), head) != 0) std::abort();
        at += head.size();
        const size_t end = query.find('&', at);
        const std::string value = query.substr(at, end == std::string::npos ? end : end - at);
        if (Decode(value) != values[i]) std::abort();
        at = end == std::string::npos ? query.size() : end;
    }
    if (at != query.size()) std::abort();

    const std::string upload = kestrova::ComposeUploadURL(host, port, f[18]);
    if (upload != "http://" + host + ":" + port + "/" + f[18]) std::abort();

    for (const std::string& location : {f[18], upload, url}) {
        kestrova::HttpUrl parsed;
        const bool ok = kestrova::ParseHttpUrl(location, parsed);
        if (ok != kestrova::IsHttpUrl(location)) std::abort();
        if (!ok) continue;
        if (parsed.scheme != "http" && parsed.scheme != "https") std::abort();
        if (parsed.path.empty() || parsed.path[0] != '/') std::abort();
        // Port 0 is a port the URL may name; connecting to it fails like any closed port.
        if (parsed.port < 0 || parsed.port > 65535 || parsed.host.empty()) std::abort();
        if (kestrova::IsLocalSavePath(location)) std::abort();
    }
    return 0;
}
