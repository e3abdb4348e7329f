// The report of a batch: one row per photo in input order, as CSV or (FILE ending in .json) a
// JSON array, rewritten whole through a temporary file so that it is always either the old or
// the new report. A shard's report also records which share of which listing it holds (its
// first line), so that shard reports can be merged into the report of one plain run.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hosts/cli/CliJson.h"

namespace kestrova::cli::batch {

// The CSV columns, in order.
const std::vector<const char*>& Columns();

// What identifies a report row's photo across runs: the URL, or the absolute normal path.
std::string PhotoKey(const std::string& path);

struct Row {
    std::map<std::string, std::string> cells;  // column -> text
    std::string json;                          // the row as one JSON object
    bool error() const;
    const std::string& cell(const char* column) const;
};

// The one place that builds a row's JSON object: from the worker's object when there is one.
std::string RowJson(const std::string& path, const JsonObject* worker, const std::string& error);
Row ErrorRow(const std::string& path, const std::string& error);

// Which share of which listing a report holds.
struct Shard {
    long index = 0, count = 1;  // K and N of --shard K/N
    std::string listing;        // ListingDigest of the whole run
    size_t photos = 0;          // photos of this share
    bool recorded = false;      // the report said so (a plain report says nothing)
    std::string Name() const { return std::to_string(index) + "/" + std::to_string(count); }
};

class Report {
  public:
    explicit Report(std::filesystem::path path);

    // Reads the rows (and the shard line) of a report written before; false with a message when
    // the file cannot be read or is not such a report. A missing file is an empty report unless
    // mustExist.
    bool Load(std::string& error, bool mustExist = false);
    // Finds out before the first photo whether the report can be written where it goes.
    bool CheckWritable(std::string& error) const;

    bool json() const { return json_; }
    const Shard& shard() const { return shard_; }
    void SetShard(const Shard& shard) { shard_ = shard; }

    // A row without error for this photo key.
    bool Has(const std::string& key) const;
    const Row* Find(const std::string& key) const;
    void Add(Row row);
    // The rows of these keys come first, in this order; rows of earlier runs for other photos
    // follow in their old order.
    void SetOrder(const std::vector<std::string>& keys);
    // Drops the rows of photos that SetOrder did not name: a shard's report holds its share
    // alone, so that merge can tell from the row count whether the share is complete.
    void DropOthers();
    // The rows, in order.
    std::vector<const Row*> Rows() const;

    std::string Render() const;
    bool Write(std::string& error);
    bool dirty() const { return dirty_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    bool LoadJson(const std::string& text, std::string& error);
    bool LoadCsv(const std::string& text, std::string& error);
    void Keep(Row row);

    std::filesystem::path path_;
    bool json_;
    bool dirty_ = false;
    Shard shard_;
    std::map<std::string, Row> rows_;  // by photo key
    std::vector<std::string> order_;
    size_t ordered_ = 0;            // the first keys of order_, those SetOrder named
    std::set<std::string> placed_;  // the keys in order_
};

}  // namespace kestrova::cli::batch
