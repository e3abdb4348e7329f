#include "hosts/cli/BatchReview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "base/FileSafety.h"
#include "engine/Diagnostics.h"
#include "hosts/cli/Cli.h"
#include "imaging/KitImage.h"

namespace kestrova::cli::batch {

namespace {

// Thumbnails are made in this process: a photo above this many pixels gets none, so that one
// huge photo cannot take the job's memory (its worker ran under the cap, this does not).
constexpr uint64_t kThumbnailMaxPixels = 40'000'000;
constexpr int kThumbnailSide = 160;

std::string Html(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Base64(const std::string& bytes) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        const unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const unsigned n = (b0 << 16) | (b1 << 8) | b2;
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? k[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? k[n & 63] : '=';
    }
    return out;
}

std::string ReadSmallFile(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.size() <= limit ? bytes : std::string();
}

// A JPEG at most kThumbnailSide on its longer side, each pixel the mean of its source block;
// empty when the photo does not load or is too large for this process.
std::string Thumbnail(const std::string& path) {
    if (IsUrl(path)) return {};
    const uint64_t oldLimit = KitImage::MaxPixels();
    KitImage::SetMaxPixels(std::min(oldLimit, kThumbnailMaxPixels));
    KitImage photo;
    const bool loaded = photo.Load(path);
    KitImage::SetMaxPixels(oldLimit);
    if (!loaded) return {};
    const ImageView v = photo.View();
    const double scale =
        std::min(1.0, double(kThumbnailSide) / double(std::max(v.width, v.height)));
    const int w = std::max(1, int(std::lround(v.width * scale)));
    const int h = std::max(1, int(std::lround(v.height * scale)));
    std::vector<uint64_t> sum(size_t(w) * size_t(h) * 3, 0), count(size_t(w) * size_t(h), 0);
    for (int y = 0; y < v.height; ++y) {
        const int ty = std::min(h - 1, int(y * scale));
        const uint8_t* row = v.pixels + size_t(y) * size_t(v.strideBytes);
        for (int x = 0; x < v.width; ++x) {
            const size_t t = size_t(ty) * size_t(w) + size_t(std::min(w - 1, int(x * scale)));
            sum[t * 3] += row[x * 3];
            sum[t * 3 + 1] += row[x * 3 + 1];
            sum[t * 3 + 2] += row[x * 3 + 2];
            ++count[t];
        }
    }
    KitImage thumb;
    if (!thumb.Create(w, h, 24, ImageFormat::JPEG)) return {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t t = size_t(y) * size_t(w) + size_t(x);
            const uint64_t n = std::max<uint64_t>(1, count[t]);
            // Kit coordinates count rows from the bottom.
            thumb.SetPixelColor(x, h - 1 - y,
                                RgbQuad{uint8_t(sum[t * 3 + 2] / n), uint8_t(sum[t * 3 + 1] / n),
                                        uint8_t(sum[t * 3] / n), 0});
        }
    thumb.SetJpegQuality(80);
    std::vector<uint8_t> jpeg;
    if (!thumb.EncodeJpeg(jpeg)) return {};
    return std::string(jpeg.begin(), jpeg.end());
}

std::string Image(const std::string& jpeg, const char* alt) {
    if (jpeg.empty()) return std::string("<div class=\"none\">no ") + alt + "</div>";
    return std::string("<img alt=\"") + alt + "\" src=\"data:image/jpeg;base64," + Base64(jpeg) +
           "\">";
}

double Number(const std::string& s, double otherwise) {
    if (s.empty()) return otherwise;
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    return end && *end == 0 ? d : otherwise;
}

std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < s.size()) {
        const size_t space = s.find(' ', at);
        const std::string w = s.substr(at, space == std::string::npos ? space : space - at);
        if (!w.empty()) words.push_back(w);
        if (space == std::string::npos) break;
        at = space + 1;
    }
    return words;
}

constexpr const char* kStyle = R"(
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
.filters { margin: .8em 0; display: flex; gap: 1.5em; align-items: center; }
table { border-collapse: collapse; }
th, td { border-bottom: 1px solid #ddd; padding: 6px 10px; text-align: left; vertical-align: middle; }
th { background: #f4f4f4; }
td.img { width: 170px; text-align: center; }
img { max-width: 160px; max-height: 160px; display: block; margin: auto; }
.none { color: #999; font-style: italic; }
.verdict { font-weight: bold; }
tr[data-verdict="accepted"] .verdict { color: #17803d; }
tr[data-verdict="rejected"] .verdict { color: #b45309; }
tr[data-verdict="no face"] .verdict, tr[data-verdict="error"] .verdict { color: #b91c1c; }
.tag { display: inline-block; background: #eee; border-radius: 3px; padding: 0 5px; margin: 1px; }
.path { font-family: monospace; word-break: break-all; max-width: 22em; }
.error { color: #b91c1c; }
)";

constexpr const char* kScript = R"(
const verdict = document.getElementById('verdict');
const check = document.getElementById('check');
const rows = Array.from(document.querySelectorAll('tbody tr'));
function apply() {
  let shown = 0;
  for (const r of rows) {
    const ok = (!verdict.value || r.dataset.verdict === verdict.value) &&
      (!check.value || r.dataset.checks.split(' ').includes(check.value));
    r.hidden = !ok;
    if (ok) shown++;
  }
  document.getElementById('shown').textContent = shown + ' of ' + rows.length + ' shown';
  const hash = new URLSearchParams();
  if (verdict.value) hash.set('verdict', verdict.value);
  if (check.value) hash.set('check', check.value);
  history.replaceState(null, '', hash.toString() ? '#' + hash.toString() : location.pathname);
}
const wanted = new URLSearchParams(location.hash.slice(1));
if (wanted.has('verdict')) verdict.value = wanted.get('verdict');
if (wanted.has('check')) check.value = wanted.get('check');
verdict.addEventListener('change', apply);
check.addEventListener('change', apply);
apply();
)";

}  // namespace

std::string Verdict(const Row& row) {
    if (row.error()) return "error";
    if (row.cell("accepted") == "true") return "accepted";
    if (row.cell("detection_code") != "0") return "no face";
    return "rejected";
}

std::vector<std::string> DiagnosticFlags(const Row& row) {
    std::vector<std::string> flags;
    if (row.cell("eye_distance_px").empty()) return flags;  // no diagnostics
    if (Number(row.cell("eye_distance_px"), kMinEyeDistancePx) < kMinEyeDistancePx)
        flags.push_back("small face");
    if (row.cell("blurred") == "true") flags.push_back("blurred");
    if (row.cell("exposure") == "under") flags.push_back("under-exposed");
    if (row.cell("exposure") == "over") flags.push_back("over-exposed");
    if (std::fabs(Number(row.cell("roll_degrees"), 0)) > kMaxRollDegrees) flags.push_back("tilted");
    if (Number(row.cell("faces_seen"), 1) > 1) flags.push_back("other faces");
    if (row.cell("grey") == "true") flags.push_back("grey");
    return flags;
}

bool WriteReview(const std::string& path, const std::vector<const Row*>& rows, std::string& error) {
    static const char* kVerdicts[] = {"accepted", "rejected", "no face", "error"};
    std::map<std::string, size_t> verdicts, checks;
    std::string body;
    for (const Row* row : rows) {
        const std::string verdict = Verdict(*row);
        ++verdicts[verdict];
        const std::vector<std::string> failed = Words(row->cell("failed_checks"));
        std::string checkList;
        for (const auto& c : failed) {
            ++checks[c];
            checkList += (checkList.empty() ? "" : " ") + c;
        }
        const std::string& output = row->cell("output");
        body +=
            "<tr data-verdict=\"" + Html(verdict) + "\" data-checks=\"" + Html(checkList) + "\">";
        body += "<td class=\"img\">" + Image(Thumbnail(row->cell("path")), "photo") + "</td>";
        body += "<td class=\"img\">" +
                Image(output.empty() ? std::string() : ReadSmallFile(output, 4u << 20),
                      "facial image") +
                "</td>";
        body += "<td class=\"path\">" + Html(row->cell("path")) + "</td>";
        body += "<td class=\"verdict\">" + Html(verdict) + "</td>";
        body += "<td>" + Html(row->cell("score")) + "</td><td>";
        for (const auto& c : failed)
            body += "<span class=\"tag check\">" + Html(c) + "</span>";
        body += "</td><td>";
        for (const auto& f : DiagnosticFlags(*row))
            body += "<span class=\"tag flag\">" + Html(f) + "</span>";
        if (row->error()) body += "<span class=\"error\">" + Html(row->cell("error")) + "</span>";
        body += "</td></tr>\n";
    }
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>kestrova batch: " +
        std::to_string(rows.size()) + (rows.size() == 1 ? " photo" : " photos") +
        "</title><style>" + kStyle +
        "</style></head>\n<body>\n<h1>Batch review</h1>\n<p id=\"summary\">" +
        std::to_string(rows.size()) + (rows.size() == 1 ? " photo" : " photos");
    for (const char* v : kVerdicts)
        page += std::string(", ") + std::to_string(verdicts[v]) + " " + v +
                (verdicts[v] != 1 && std::string(v) == "error" ? "s" : "");
    page +=
        "</p>\n<div class=\"filters\"><label>Verdict <select id=\"verdict\"><option "
        "value=\"\">all</option>";
    for (const char* v : kVerdicts)
        page += std::string("<option value=\"") + v + "\">" + v + " (" +
                std::to_string(verdicts[v]) + ")</option>";
    page +=
        "</select></label><label>Failed check <select id=\"check\"><option "
        "value=\"\">any</option>";
    for (const auto& [c, n] : checks)
        page += "<option value=\"" + Html(c) + "\">" + Html(c) + " (" + std::to_string(n) +
                ")</option>";
    page +=
        "</select></label><span id=\"shown\"></span></div>\n<table><thead><tr><th>photo</th>"
        "<th>facial image</th><th>path</th><th>verdict</th><th>score</th><th>failed "
        "checks</th><th>diagnostics</th></tr></thead>\n<tbody>\n" +
        body + "</tbody></table>\n<script>" + kScript + "</script>\n</body></html>\n";
    std::string why;
    if (!WriteFileSafely(path, page, {}, &why)) {
        error = "cannot write the review " + path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace kestrova::cli::batch
