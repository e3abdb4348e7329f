/*
 * Turns the inputs and list files of a batch into one ordered listing of photos and gives each
 * photo its output path. Discover gathers the photos, drops repeats by key and sets each one's
 * relative path. ListingDigest and AssignOutputs then work on that listing. Its order must be
 * reproducible, because it decides both the digest and which of two photos keeps a shared output
 * name. Trouble with a single photo travels in its error field; an unreadable list ends Discover
 * early with the error argument set.
 */
#include "hosts/cli/BatchNaming.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "hosts/cli/Cli.h"

namespace kestrova::cli::batch {

namespace fs = std::filesystem;

bool IsPhotoName(const fs::path& p) {
    static const std::set<std::string> kExt = {".jpg",  ".jpeg", ".png", ".bmp", ".gif",  ".tif",
                                               ".tiff", ".pcx",  ".tga", ".ico", ".wbmp", ".wmf"};
    // The extension is compared in lower case, so a.JPG counts. A file named just ".jpg" has no
    // extension for std::filesystem and is not a photo. The usage text of the batch names the same
    // extensions.
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return kExt.count(ext) > 0;
}

fs::path OutputName(const fs::path& relative) {
    const std::string name = relative.filename().string();
    // The test is case-sensitive and wants a stem: a.JPG becomes a.JPG.jpg, and a bare ".jpg"
    // becomes .jpg.jpg.
    if (name.size() > 4 && name.ends_with(".jpg")) return relative;
    fs::path out = relative;
    out.replace_filename(name + ".jpg");
    return out;
}

namespace {

// A name made safe as one path component.
std::string SafeComponent(std::string s) {
    for (char& c : s)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    // Empty, "." and ".." would name a folder instead of an entry in it. Any other leading dot is
    // replaced too, so no hidden name results.
    if (s.empty() || s == "." || s == "..") return "_";
    if (s[0] == '.') s[0] = '_';
    return s;
}

// Where a listed relative path goes: its own folders when it stays below the current folder,
// else its file name.
fs::path ListedRelative(const std::string& line) {
    // Normalizing first resolves inner dots: a/../b/x.jpg stays below as b/x.jpg, while ../b/x.jpg
    // and /data/x.jpg both fall back to x.jpg. An absolute result would make the later join drop
    // the output folder.
    const fs::path p = fs::path(line).lexically_normal();
    if (p.is_relative() && !p.empty() && *p.begin() != ".." && p.has_filename()) return p;
    return fs::path(line).filename();
}

}  // namespace

fs::path UrlRelative(const std::string& url) {
    // The URL must contain "://"; Discover passes only what IsUrl accepts. The fragment is cut
    // before the query is looked for, so a "?" behind "#" is not taken for one.
    std::string rest = url.substr(url.find("://") + 3);
    if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    std::string query;
    if (auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.resize(q);
    }
    const size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    // A login in the URL stays out of the path: user:pw@host:8080 gives host_8080.
    if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    std::replace(host.begin(), host.end(), ':', '_');
    fs::path rel = SafeComponent(host);
    std::vector<std::string> names;
    // Each round takes the text between two slashes. Without any slash the loop does not run, and
    // a URL that names no path ends up as "index".
    for (size_t at = slash; at != std::string::npos && at < rest.size();) {
        const size_t next = rest.find('/', at + 1);
        const std::string name =
            rest.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        if (!name.empty() && name != "." && name != "..") names.push_back(SafeComponent(name));
        at = next;
    }
    if (names.empty()) names.push_back("index");
    if (!query.empty()) {
        const fs::path last = names.back();
        // For view.php?id=7 the last name becomes view_id=7.php, so photos that differ only in
        // their query get different names.
        names.back() =
            last.stem().string() + "_" + SafeComponent(query) + last.extension().string();
    }
    for (const auto& n : names)
        rel /= n;
    return rel;
}

Listing Discover(const std::vector<std::string>& inputs, const std::vector<std::string>& lists,
                 std::string& error) {
    Listing listing;
    std::set<std::string> seen;
    std::error_code ec;
    auto add = [&](Photo photo) {
        // The first mention of a key wins, with its spelling and relative path; later ones are
        // dropped silently.
        if (seen.insert(photo.key).second) listing.photos.push_back(std::move(photo));
    };
    auto addFile = [&](const std::string& given, fs::path relative) {
        // The key is normalized as text only, so two links to one file remain two photos.
        const std::string key = fs::absolute(given, ec).lexically_normal().string();
        std::string why;
        // A missing file is still listed, with its error, so that it gets a row. The link itself
        // is examined, so a dangling link is not reported here.
        if (!fs::exists(fs::symlink_status(given, ec))) why = given + ": " + std::strerror(ENOENT);
        add({given, key, std::move(relative), why});
    };
    for (const std::string& in : inputs) {
        if (IsUrl(in)) {
            add({in, in, UrlRelative(in), {}});
            continue;
        }
        if (!fs::is_directory(in, ec)) {
            addFile(in, fs::path(in).filename());
            continue;
        }
        std::vector<fs::path> files, other;
        for (auto it = fs::recursive_directory_iterator(
                 in, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (!it->is_regular_file(ec)) continue;
            (IsPhotoName(it->path()) ? files : other).push_back(it->path().lexically_relative(in));
        }
        // Directory iteration has no defined order. Without sorting, the shards of one run could
        // disagree on which photo is the K-th.
        std::sort(files.begin(), files.end());
        std::sort(other.begin(), other.end());
        for (const auto& rel : files)
            addFile((fs::path(in) / rel).string(), rel);
        for (const auto& rel : other)
            listing.skipped.push_back((fs::path(in) / rel).string());
    }
    for (const std::string& list : lists) {
        std::ifstream file;
        std::istream* in = &std::cin;
        if (list != "-") {
            file.open(list);
            if (!file) {
                error = "cannot read the list " + list + ": " + std::strerror(errno);
                return listing;
            }
            in = &file;
        }
        for (std::string line; std::getline(*in, line);) {
            // Lists with CRLF line ends would otherwise leave a '\r' in every path.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            if (IsUrl(line))
                add({line, line, UrlRelative(line), {}});
            else
                addFile(line, ListedRelative(line));
        }
        // Only a read failure sets bad(); reaching the end does not. The photos gathered so far
        // are returned too, so the caller must look at error first.
        if (in->bad()) {
            error = "cannot read the list " + list + ": " + std::strerror(errno);
            return listing;
        }
    }
    return listing;
}

std::string ListingDigest(const std::vector<Photo>& photos) {
    // FNV-1a, 64 bits: it tells listings apart, it guards against no adversary.
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    for (const Photo& p : photos) {
        for (char c : p.path)
            mix(static_cast<unsigned char>(c));
        // The separator keeps the paths "ab", "c" from hashing like "a", "bc". Paths count as they
        // were given, so another spelling of a folder changes the digest.
        mix('\n');
    }
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::vector<Job> AssignOutputs(const std::vector<Photo>& photos, const std::string& outDir) {
    std::set<std::string> inputs;
    // All inputs are collected before any output is assigned, so a photo listed later is protected
    // as well.
    for (const Photo& p : photos)
        if (!IsUrl(p.key)) inputs.insert(p.key);
    std::map<std::string, std::string> owner;  // absolute output -> the photo that has it
    std::vector<Job> jobs;
    std::error_code ec;
    for (const Photo& p : photos) {
        Job job{p.path, p.key, (fs::path(outDir) / OutputName(p.relative)).string(), p.error};
        const std::string abs = fs::absolute(job.output, ec).lexically_normal().string();
        if (job.error.empty()) {
            // The set catches equal paths; equivalent() also catches an existing output that is an
            // input under another name, such as a link. It yields false when the output does not
            // exist yet.
            if (inputs.count(abs) || (!IsUrl(p.key) && fs::equivalent(p.key, abs, ec)))
                job.error = job.output + ": is an input photo; the facial JPEG would replace it";
            else if (auto [it, fresh] = owner.emplace(abs, p.path); !fresh)
                job.error = job.output + ": is the facial JPEG of " + it->second +
                            ", listed before; rename one of the two photos";
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace kestrova::cli::batch
