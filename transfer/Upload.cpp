// The body is built in one block and sent in one request; libcurl answers a 401 with a Basic
// challenge by sending it again with the login, so the password never travels unless the
// server asks for it.
#include "transfer/Upload.h"

#include <string_view>
#include <vector>

#include "transfer/CurlSession.h"
#include "transfer/FileUtil.h"
#include "transfer/HttpUrl.h"

namespace kestrova {

namespace {

// Writes one complete form part. The value goes in unescaped, so BuildUploadBody has to search it
// for the delimiter first. The trailing CRLF puts the next part's delimiter on a line of its own.
void AppendField(std::string& out, const char* name, const std::string& value) {
    out += kUploadDelimiter;
    out += "\r\nContent-Disposition: form-data; name=\"";
    out += name;
    out += "\"\r\n\r\n";
    out += value;
    out += "\r\n";
}

bool Contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Makes a single-token request target: an empty program gives "/", and "a b" gives "/a%20b". A "%"
// stays as it is, so a program that is already percent-encoded is not encoded again.
std::string RequestTarget(const std::string& program) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string target = program.empty() || program[0] != '/' ? "/" : "";
    for (unsigned char c : program) {
        if (c <= 0x20 || c >= 0x7F) {
            target += '%';
            target += kHex[c >> 4];
            target += kHex[c & 15];
        } else {
            target += char(c);
        }
    }
    return target;
}

// Without a write callback libcurl prints the reply to stdout. The full byte count must be
// returned, since any other number makes libcurl abort the transfer with a write error.
size_t DiscardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Owns the header lines. libcurl keeps only the pointer to the list, so this object must outlive
// the request that uses it.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { CurlLib().slist_free_all(list); }
    bool Add(const char* line) {
        curl_slist* next = CurlLib().slist_append(list, line);
        // On failure curl_slist_append returns null and leaves the old list intact, so list is
        // kept and the destructor still frees it.
        if (!next) return false;
        list = next;
        return true;
    }
};

}  // namespace

// Searches every input before writing anything, so a refusal leaves out empty rather than half
// built.
bool BuildUploadBody(const RecordKeys& keys, const std::string& objectPath,
                     std::span<const uint8_t> file, std::string& out) {
    out.clear();
    const std::string_view delimiter = kUploadDelimiter;
    const std::string* values[] = {&keys.gyno,        &keys.suno,        &keys.jisocd,
                                   &keys.lcsno,       &keys.upDiv,       &keys.userId,
                                   &keys.extParam[0], &keys.extParam[1], &keys.extParam[2],
                                   &keys.extParam[3], &keys.extParam[4], &keys.fileName};
    // Runs parallel to values: entry i names the value at the same index. A new key needs a place
    // in both arrays and a higher count in the loop that calls AppendField.
    static const char* const kNames[] = {"gyno",       "suno",       "jisocd",     "lcsno",
                                         "up_div",     "user_id",    "ext_param1", "ext_param2",
                                         "ext_param3", "ext_param4", "ext_param5", "file_name"};
    // The delimiter is refused anywhere in a value, not just at the start of a line, which is
    // stricter than the multipart rules need.
    for (const std::string* v : values)
        if (Contains(*v, delimiter)) return false;
    if (Contains(objectPath, delimiter)) return false;
    const std::string_view fileView(reinterpret_cast<const char*>(file.data()), file.size());
    if (Contains(fileView, delimiter)) return false;

    // The constant leaves room for the fixed text of the thirteen parts. It only spares
    // reallocations of a large body; out would still grow if it were too small.
    size_t size = 1400 + objectPath.size() + file.size();
    for (const std::string* v : values)
        size += v->size();
    out.reserve(size);
    for (size_t i = 0; i < 12; ++i)
        AppendField(out, kNames[i], *values[i]);
    out += kUploadDelimiter;
    out += "\r\nContent-Disposition: form-data; name=\"upload_file\"; filename=\"";
    out += objectPath;
    out += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    out.append(fileView);
    // The closing starts with two CRLFs. A multipart parser takes the second as part of the
    // delimiter, so the first reaches the server as the last two bytes of the file's content.
    out += kUploadClosing;
    return true;
}

// Reads the file, builds the body, then sets up libcurl and sends. A failure in one of the steps
// before sending returns early with errorText empty and connectionOpened false, so only result
// tells the cause.
UploadOutcome PostImageForm(const std::string& scheme, const std::string& host, int port,
                            const std::string& loginID, const std::string& loginPW,
                            const std::string& uploadProgram, const std::string& objectPath,
                            const RecordKeys& keys, const std::string& localFile) {
    UploadOutcome outcome;
    std::vector<uint8_t> file;
    if (!ReadWholeFile(localFile, file)) {
        outcome.result =
            TransferResult::Fail(TransferError::kSourceUnreadable, "cannot read " + localFile);
        return outcome;
    }
    std::string body;
    if (!BuildUploadBody(keys, objectPath, file, body)) {
        outcome.result = TransferResult::Fail(TransferError::kFormRefused,
                                              "a record key or the file holds the form delimiter");
        return outcome;
    }
    // The body now holds its own copy of the bytes, so the file's buffer is released before the
    // transfer instead of keeping a large image in memory twice.
    file.clear();
    file.shrink_to_fit();

    const TransferSettings settings = CurrentTransferSettings();
    CurlSession session(settings);
    HeaderList headers;
    // The boundary here must equal kUploadBoundary; the delimiter in the body is that text with
    // two more dashes in front. "Expect:" without a value removes the header libcurl may add to
    // larger posts, which would make it wait for a 100 reply before sending the body.
    if (!session.ok() || !headers.Add("Accept: text/*") ||
        !headers.Add(
            "Content-Type: multipart/form-data; boundary=---------------------------7d13a23b368") ||
        !headers.Add("User-Agent: VCApp") || !headers.Add("Expect:")) {
        outcome.result =
            TransferResult::Fail(TransferError::kTransportFailed, "libcurl cannot start");
        return outcome;
    }
    CURL* curl = session.get();
    const std::string base = scheme + "://" + host + ":" + std::to_string(port) + "/";
    const std::string target = RequestTarget(uploadProgram);
    CurlLib().easy_setopt(curl, CURLOPT_URL, base.c_str());
    // The URL supplies scheme, host and port for the connection, while this string goes into the
    // request line as it stands, in place of the URL's path.
    CurlLib().easy_setopt(curl, CURLOPT_REQUEST_TARGET, target.c_str());
    CurlLib().easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the post data, so body must stay alive and unchanged until Perform
    // returns, including a second send after a 401. The explicit size matters because image bytes
    // can contain zeros, where a string length would stop.
    CurlLib().easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    CurlLib().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    CurlLib().easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    CurlLib().easy_setopt(curl, CURLOPT_USERAGENT, kUploadAgent);  // the header line above wins
    CurlLib().easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    if (!loginID.empty() || !loginPW.empty()) {
        CurlLib().easy_setopt(curl, CURLOPT_USERNAME, loginID.c_str());
        CurlLib().easy_setopt(curl, CURLOPT_PASSWORD, loginPW.c_str());
        // Basic, what the registration server uses, and only once it asks (CURLAUTH_ONLY probes
        // first): no other scheme is offered to a server that names one.
        CurlLib().easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_ONLY));
    }
    const bool noLimit = false;
    outcome.result = session.Perform(noLimit);
    // Only a 2xx answer says the file was stored; a redirect is not followed for a post.
    const long status = outcome.result.httpStatus;
    // Perform can succeed on a reply that stored nothing: a 302, for example, arrives here as ok
    // and is turned into kHttpStatus.
    if (outcome.result.ok() && (status < 200 || status > 299))
        outcome.result =
            TransferResult::Fail(TransferError::kHttpStatus,
                                 "the server answered HTTP " + std::to_string(status), status);
    // A status failure means the server did answer, so there is no libcurl error to pass on and
    // both fields keep their defaults.
    if (!outcome.result.ok() && outcome.result.error != TransferError::kHttpStatus) {
        outcome.errorText = session.errorText();
        outcome.connectionOpened = outcome.result.error != TransferError::kBadUrl;
    }
    return outcome;
}

// The parser makes the choice: whatever ParseHttpUrl rejects is taken as a file path, and the
// login, program and keys then go unused. A successful copy returns the default outcome, which is
// ok with httpStatus 0.
UploadOutcome UploadImageFile(const std::string& destination, const std::string& loginID,
                              const std::string& loginPW, const std::string& uploadProgram,
                              const RecordKeys& keys, const std::string& localFile) {
    HttpUrl url;
    if (ParseHttpUrl(destination, url))
        return PostImageForm(url.scheme, url.host, url.port, loginID, loginPW, uploadProgram,
                             url.path, keys, localFile);
    UploadOutcome outcome;
    if (std::string why; !CopyFileReplacing(localFile, destination, &why))
        outcome.result = TransferResult::Fail(TransferError::kCopyFailed, why);
    return outcome;
}

}  // namespace kestrova
