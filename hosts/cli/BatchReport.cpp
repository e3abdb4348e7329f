#include "hosts/cli/BatchReport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/FileSafety.h"
#include "hosts/cli/Cli.h"
#include "hosts/cli/DiagnosticsFields.h"

namespace kestrova::cli::batch {

namespace fs = std::filesystem;

namespace {

// The JSON object of a row: "path", then the keys of register's object.
const std::vector<JsonKey>& Layout() {
    static const std::vector<JsonKey> layout = [] {
        std::vector<JsonKey> l = {{"path", "null"}};
        l.insert(l.end(), kRegisterLayout.begin(), kRegisterLayout.end());
        return l;
    }();
    return layout;
}

std::string CsvCell(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Splits CSV text as CsvCell writes it into records; a quoted cell may hold commas, quotes and
// line breaks. False when the quoting is broken.
bool ParseCsv(const std::string& text, std::vector<std::vector<std::string>>& records) {
    records.clear();
    std::vector<std::string> record;
    std::string cell;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
            continue;
        }
        if (c == '"') {
            if (!cell.empty()) return false;  // a quote inside an unquoted cell
            quoted = any = true;
        } else if (c == ',') {
            record.push_back(std::move(cell));
            cell.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            record.push_back(std::move(cell));
            cell.clear();
            records.push_back(std::move(record));
            record.clear();
            any = false;
        } else {
            cell += c;
            any = true;
        }
    }
    if (quoted) return false;
    if (any || !cell.empty()) {
        record.push_back(std::move(cell));
        records.push_back(std::move(record));
    }
    return true;
}

// The shard line of a CSV report, and the opening of a JSON one.
constexpr const char* kCsvShard =
    "# kestrova batch shard %ld/%ld of listing %16[0-9a-f], photos in the share: %zu";

std::string CsvShardLine(const Shard& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "# kestrova batch shard %ld/%ld of listing %s, photos in the share: %zu", s.index,
                  s.count, s.listing.c_str(), s.photos);
    return buf;
}

std::string JsonShardOpening(const Shard& s) {
    return "{\"shard\":" + JsonString(s.Name()) + ",\"listing\":" + JsonString(s.listing) +
           ",\"photos\":" + std::to_string(s.photos) + ",\"rows\":[";
}

bool ParseShardName(const std::string& text, Shard& s) {
    long k = -1, n = -1;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%ld/%ld%c", &k, &n, &tail) != 2 || n < 1 || k < 0 || k >= n)
        return false;
    s.index = k;
    s.count = n;
    return true;
}

}  // namespace

const std::vector<const char*>& Columns() {
    static const std::vector<const char*> columns =
        WithDiagnosticsColumns({"path", "detection_code", "determination_code", "score", "accepted",
                                "failed_checks", "left_eye", "right_eye", "output", "error"});
    return columns;
}

std::string PhotoKey(const std::string& path) {
    if (IsUrl(path)) return path;
    std::error_code ec;
    return fs::absolute(path, ec).lexically_normal().string();
}

bool Row::error() const {
    return !cell("error").empty();
}

const std::string& Row::cell(const char* column) const {
    static const std::string none;
    auto it = cells.find(column);
    return it == cells.end() ? none : it->second;
}

std::string RowJson(const std::string& path, const JsonObject* worker, const std::string& error) {
    JsonRecord j(Layout());
    if (worker)
        for (const auto& [key, value] : *worker)
            j.Set(key, value.ToJson());
    else
        j.Set("photo", JsonString(path));
    j.Set("path", JsonString(path));
    if (!error.empty()) j.Set("error", JsonString(error));
    return j.Text();
}

Row ErrorRow(const std::string& path, const std::string& error) {
    Row row;
    row.cells["path"] = path;
    row.cells["error"] = error;
    row.json = RowJson(path, nullptr, error);
    return row;
}

Report::Report(fs::path path) : path_(std::move(path)), json_(path_.extension() == ".json") {}

bool Report::Load(std::string& error, bool mustExist) {
    std::error_code ec;
    if (!fs::exists(path_, ec)) {
        if (!mustExist) return true;
        error = path_.string() + ": " + std::strerror(ENOENT);
        return false;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        error = "cannot read the report " + path_.string() + ": " + std::strerror(errno);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) return true;
    return json_ ? LoadJson(text, error) : LoadCsv(text, error);
}

bool Report::LoadJson(const std::string& text, std::string& error) {
    const std::string refuse = path_.string() + " is not a report of 'kestrova batch'";
    std::istringstream lines(text);
    std::string line, closing = "]";
    bool opened = false, closed = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (closed) {
            closed = false;  // something after the end
            break;
        }
        if (!opened) {
            const std::string rows = ",\"rows\":[";
            if (line.starts_with("{") && line.ends_with(rows)) {
                auto head = ParseJsonObject(line.substr(0, line.size() - rows.size()) + "}");
                if (!head || (*head)["shard"].kind != JsonValue::Kind::kString ||
                    !ParseShardName((*head)["shard"].text, shard_) ||
                    (*head)["listing"].kind != JsonValue::Kind::kString ||
                    (*head)["photos"].kind != JsonValue::Kind::kNumber ||
                    !((*head)["photos"].number >= 0 && (*head)["photos"].number <= 1e12) ||
                    std::floor((*head)["photos"].number) != (*head)["photos"].number)
                    break;
                shard_.listing = (*head)["listing"].text;
                shard_.photos = size_t((*head)["photos"].number);
                shard_.recorded = true;
                closing = "]}";
            } else if (line != "[") {
                break;
            }
            opened = true;
            continue;
        }
        if (line == closing) {
            closed = true;
            continue;
        }
        if (line.back() == ',') line.pop_back();
        auto obj = ParseJsonObject(line);
        if (!obj || !obj->count("path") || (*obj)["path"].kind != JsonValue::Kind::kString) break;
        Row row;
        for (const char* c : Columns()) {
            auto it = obj->find(c);
            row.cells[c] = it == obj->end() ? "" : it->second.ToCell();
        }
        AddDiagnosticsCells(*obj, row.cells);
        row.json = RowJson(row.cells["path"], &*obj, "");
        Keep(std::move(row));
    }
    if (!closed) {
        error = refuse;
        return false;
    }
    return true;
}

bool Report::LoadCsv(const std::string& text, std::string& error) {
    const std::string refuse = path_.string() + " is not a report of 'kestrova batch'";
    std::string body = text;
    if (text.starts_with("#")) {
        const std::string first = text.substr(0, text.find('\n'));
        char listing[17] = {};
        long k = -1, n = -1;
        size_t photos = 0;
        if (std::sscanf(first.c_str(), kCsvShard, &k, &n, listing, &photos) != 4 || n < 1 ||
            k < 0 || k >= n) {
            error = refuse;
            return false;
        }
        shard_ = {k, n, listing, photos, true};
        body = text.substr(std::min(text.size(), first.size() + 1));
    }
    const auto& columns = Columns();
    std::vector<std::vector<std::string>> records;
    if (!ParseCsv(body, records) || records.empty() ||
        records[0] != std::vector<std::string>(columns.begin(), columns.end())) {
        error = refuse;
        return false;
    }
    for (size_t r = 1; r < records.size(); ++r) {
        if (records[r].size() != columns.size()) {
            error = refuse;
            return false;
        }
        Row row;
        for (size_t k = 0; k < columns.size(); ++k)
            row.cells[columns[k]] = records[r][k];
        Keep(std::move(row));
    }
    return true;
}

bool Report::CheckWritable(std::string& error) const {
    std::error_code ec;
    const fs::path dir = fs::absolute(path_, ec).parent_path();
    if (!fs::is_directory(dir, ec)) {
        error = "cannot write the report " + path_.string() + ": no folder " + dir.string();
        return false;
    }
    if (fs::is_directory(path_, ec)) {
        error = "cannot write the report " + path_.string() + ": is a directory";
        return false;
    }
    std::string probe = (dir / ".kestrova-report-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        error = "cannot write the report " + path_.string() + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool Report::Has(const std::string& key) const {
    const Row* row = Find(key);
    return row && !row->error();
}

const Row* Report::Find(const std::string& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : &it->second;
}

void Report::Add(Row row) {
    Keep(std::move(row));
    dirty_ = true;
}

void Report::SetOrder(const std::vector<std::string>& keys) {
    std::vector<std::string> order;
    std::set<std::string> placed;
    for (const auto& k : keys)
        if (placed.insert(k).second) order.push_back(k);
    ordered_ = order.size();
    for (const auto& k : order_)
        if (placed.insert(k).second) order.push_back(k);
    order_ = std::move(order);
    placed_ = std::move(placed);
}

void Report::DropOthers() {
    std::set<std::string> named(order_.begin(), order_.begin() + std::ptrdiff_t(ordered_));
    for (auto it = rows_.begin(); it != rows_.end();)
        it = named.count(it->first) ? std::next(it) : rows_.erase(it);
    order_.resize(ordered_);
    placed_ = std::move(named);
}

std::vector<const Row*> Report::Rows() const {
    std::vector<const Row*> rows;
    for (const auto& key : order_)
        if (auto it = rows_.find(key); it != rows_.end()) rows.push_back(&it->second);
    return rows;
}

std::string Report::Render() const {
    const std::vector<const Row*> rows = Rows();
    std::string out;
    if (json_) {
        out += shard_.recorded ? JsonShardOpening(shard_) + "\n" : "[\n";
        for (size_t k = 0; k < rows.size(); ++k)
            out += rows[k]->json + (k + 1 < rows.size() ? ",\n" : "\n");
        out += shard_.recorded ? "]}\n" : "]\n";
        return out;
    }
    if (shard_.recorded) out += CsvShardLine(shard_) + "\n";
    const auto& columns = Columns();
    for (size_t k = 0; k < columns.size(); ++k)
        out += std::string(k ? "," : "") + columns[k];
    out += "\n";
    for (const Row* row : rows) {
        for (size_t k = 0; k < columns.size(); ++k)
            out += std::string(k ? "," : "") + CsvCell(row->cell(columns[k]));
        out += "\n";
    }
    return out;
}

bool Report::Write(std::string& error) {
    std::string why;
    if (!WriteFileSafely(path_.string(), Render(), {}, &why)) {
        error = "cannot write the report " + path_.string() + ": " + why;
        return false;
    }
    dirty_ = false;
    return true;
}

void Report::Keep(Row row) {
    const std::string path = row.cells["path"];
    if (row.json.empty()) {
        JsonObject obj;
        for (const char* c : Columns()) {
            JsonValue v;
            if (!row.cells[c].empty()) {
                v.kind = JsonValue::Kind::kString;
                v.text = row.cells[c];
            }
            obj[c] = v;
        }
        row.json = RowJson(path, &obj, "");
    }
    const std::string key = PhotoKey(path);
    if (placed_.insert(key).second) order_.push_back(key);
    rows_[key] = std::move(row);
}

}  // namespace kestrova::cli::batch
