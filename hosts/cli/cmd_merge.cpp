// kestrova merge: joins the reports of the shards of one batch into the report one plain run
// would have written. Shard K of N holds the photos K, K+N, K+2N... of the listing, so the rows
// are dealt back in that order; each shard's first line says which share of which listing it is.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/FileSafety.h"
#include "hosts/cli/BatchReport.h"
#include "hosts/cli/BatchReview.h"
#include "hosts/cli/Cli.h"

namespace kestrova::cli {
namespace {

namespace fs = std::filesystem;
using namespace batch;

// Loads all the shard reports, proves that they are the complete and matching shares of one
// listing, and only then deals their rows into one report. The checks build on each other: same
// kind, count and listing, no index twice, none absent, enough rows, then share sizes that add up,
// and the dealing loop indexes rows without further tests because of them. The row lists hold
// pointers into the loaded reports, so those must stay unchanged until the merged one is filled.
// Rows with errors are merged too and only change the exit status.
constexpr const char* kName = "merge";

constexpr const char* kUsage =
    "Usage: kestrova merge [OPTION]... REPORT...\n"
    "Join the reports of the shards of one 'kestrova batch --shard K/N' run (all CSV or all\n"
    "JSON) into the report one plain run would have written, rows in input order.\n"
    "Refused, naming the shard, when a shard is missing or given twice, comes from another\n"
    "listing (other photos, or another order), or stopped part-way (its --resume completes it).\n"
    "\n"
    "Options:\n"
    "  -o, --output=MERGED     write the merged report to MERGED (its extension must match the\n"
    "                          shards': .json for JSON); default: standard output\n"
    "      --html=FILE         also write the review page of the merged rows (as batch --html)\n"
    "  -h, --help              display this help and exit\n"
    "      --version           output version information and exit\n"
    "\n"
    "Exit status: 0 merged, every row without error; 1 merged, and some shard has rows with an\n"
    "error (named on stderr) or MERGED could not be written; 2 usage, or shards that cannot be\n"
    "merged (nothing is written then).\n";

// Shards 0 and 2 of 4 give "0/4, 2/4".
std::string ShardList(const std::vector<long>& shards, long count) {
    std::string s;
    for (long k : shards)
        s += (s.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(count);
    return s;
}

int RunMerge(int argc, char** argv) {
    std::string output, html;
    std::vector<std::string> paths;
    // The callback takes any name other than html for output, so a third option would need a
    // branch of its own.
    const int parsed = ParseOptions(
        argc, argv, {{"output", 'o', true}, {"html", 0, true}}, kUsage,
        [&](std::string_view name, const char* v) {
            (name == "html" ? html : output) = v;
            return true;
        },
        paths);
    if (parsed >= 0) return parsed;
    if (paths.empty()) return UsageError(kName, "missing operand: no shard reports named");

    std::vector<Report> reports;
    for (const auto& p : paths) {
        Report r(p);
        std::string error;
        if (!r.Load(error, true)) {
            PrintError(kName, error);
            return kExitUsage;
        }
        // Without its shard line a report does not tell which positions of the listing its rows
        // belong to.
        if (!r.shard().recorded) {
            PrintError(kName, p + " is not the report of a shard (no shard line): it was written "
                                  "by a run without --shard, or by an older version");
            return kExitUsage;
        }
        reports.push_back(std::move(r));
    }
    // Taken after the loading loop, since push_back may move the reports and leave an earlier
    // reference dangling. There is at least one report, as an empty operand list has returned
    // already.
    const Report& first = reports.front();
    const long count = first.shard().count;
    std::map<long, size_t> byIndex;  // shard K -> its report
    for (size_t k = 0; k < reports.size(); ++k) {
        const Report& r = reports[k];
        const Shard& s = r.shard();
        if (r.json() != first.json()) {
            PrintError(kName, r.path().string() + " is " + (r.json() ? "JSON" : "CSV") + " but " +
                                  first.path().string() + " is " + (first.json() ? "JSON" : "CSV") +
                                  ": merge reports of one kind");
            return kExitUsage;
        }
        // Comparing each report with the first is enough for all of them to agree with one
        // another.
        if (s.count != count || s.listing != first.shard().listing) {
            PrintError(kName, r.path().string() + " is shard " + s.Name() + " of listing " +
                                  s.listing + ", another run than " + first.path().string() +
                                  " (shard " + first.shard().Name() + " of listing " +
                                  first.shard().listing + ")");
            return kExitUsage;
        }
        // emplace leaves an existing entry alone, so on a duplicate it still points to the report
        // named earlier and the message can give both paths.
        if (auto [it, fresh] = byIndex.emplace(s.index, k); !fresh) {
            PrintError(kName, "shard " + s.Name() +
                                  " is given twice: " + reports[it->second].path().string() +
                                  " and " + r.path().string());
            return kExitUsage;
        }
    }
    std::vector<long> missing;
    // Once this finds none missing, byIndex has an entry for each K below count, and the
    // byIndex[k] lookups further down insert nothing.
    for (long k = 0; k < count; ++k)
        if (!byIndex.count(k)) missing.push_back(k);
    if (!missing.empty()) {
        PrintError(kName, std::string(missing.size() == 1 ? "shard " : "shards ") +
                              ShardList(missing, count) + " of " + std::to_string(count) +
                              " missing: run " + (missing.size() == 1 ? "it" : "them") +
                              ", or name " + (missing.size() == 1 ? "its" : "their") + " report");
        return kExitUsage;
    }
    // Every shard must hold a row for each of its photos; one stopped part-way is completed by
    // its --resume.
    std::vector<std::vector<const Row*>> rows(static_cast<size_t>(count));
    size_t total = 0;
    for (long k = 0; k < count; ++k) {
        const Report& r = reports[byIndex[k]];
        rows[size_t(k)] = r.Rows();
        // More rows than photos is allowed, fewer is not: the dealing loop reads the first photos
        // rows of each shard.
        if (rows[size_t(k)].size() < r.shard().photos) {
            PrintError(kName, "shard " + r.shard().Name() + " (" + r.path().string() +
                                  ") stopped part-way: " + std::to_string(rows[size_t(k)].size()) +
                                  " of " + std::to_string(r.shard().photos) +
                                  " photos have a row; run that shard again with --resume");
            return kExitUsage;
        }
        total += r.shard().photos;
    }
    // One listing of `total` photos gives shard K exactly the photos K, K+N, ... below total: a
    // set of reports that claims other shares was changed by hand, and dealing its rows would
    // misplace them.
    bool shares = true;
    std::string claims;
    for (long k = 0; k < count; ++k) {
        const Shard& s = reports[byIndex[k]].shard();
        // Rounds up the division of what is left from position K on. 10 photos in 4 shards give
        // 13/4, 12/4, 11/4 and 10/4, that is 3, 3, 2 and 2. K stays below count, so the unsigned
        // subtraction does not wrap.
        shares = shares && s.photos == (total + size_t(count) - 1 - size_t(k)) / size_t(count);
        claims += std::string(k ? ", " : "") + s.Name() + " has " + std::to_string(s.photos);
    }
    if (!shares) {
        PrintError(kName, "the shards' shares do not make one listing of " + std::to_string(total) +
                              " photos (" + claims +
                              "; the shares of one listing differ by one photo at most, the "
                              "first the largest): a report's first line was changed");
        return kExitUsage;
    }
    // Shard K's first photos(K) rows are its share, in order; rows beyond are of photos an earlier
    // run of that report held, and follow, as a plain run keeps them.
    const bool json = first.json();
    // For standard output the name only selects JSON or CSV by its extension; no file of that name
    // is written, as that path goes through Render.
    Report merged(output.empty() ? fs::path(json ? "-.json" : "-.csv") : fs::path(output));
    if (!output.empty() && merged.json() != json) {
        PrintError(kName, output + ": the shards are " + (json ? "JSON" : "CSV") +
                              "; name the merged report " +
                              (json ? "*.json"
                                    : "with another "
                                      "extension"));
        return kExitUsage;
    }
    for (size_t i = 0; i < total; ++i) {
        // Photo i is row i / count of shard i % count: with 4 shards, photo 6 is row 1 of shard 2.
        // The share check above guarantees that the row exists.
        const Row* row = rows[i % size_t(count)][i / size_t(count)];
        merged.Add(*row);
    }
    for (long k = 0; k < count; ++k) {
        const auto& rs = rows[size_t(k)];
        // Starts where the dealt share ends, so no row is added twice.
        for (size_t i = reports[byIndex[k]].shard().photos; i < rs.size(); ++i)
            merged.Add(*rs[i]);
    }
    int status = kExitOk;
    for (long k = 0; k < count; ++k) {
        size_t errors = 0;
        std::string firstError;
        // Covers the rows beyond the share too. The count goes up only for rows with an error, and
        // the first of them supplies the text.
        for (const Row* row : rows[size_t(k)])
            if (row->error() && errors++ == 0)
                firstError = row->cell("path") + ": " + row->cell("error");
        if (errors) {
            PrintError(kName, "shard " + std::to_string(k) + "/" + std::to_string(count) + " (" +
                                  reports[byIndex[k]].path().string() + ") has " +
                                  std::to_string(errors) + (errors == 1 ? " row" : " rows") +
                                  " with an error, the first " + firstError);
            status = kExitFailed;
        }
    }
    std::string error;
    // A failed review page does not stop the merged report from being written; it only turns the
    // status into a failure.
    if (!html.empty() && !WriteReview(html, merged.Rows(), error)) {
        PrintError(kName, error);
        status = kExitFailed;
    }
    if (output.empty()) {
        // Written by length and not as a format string, so a percent sign in a path or message
        // comes out unchanged.
        const std::string text = merged.Render();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return status;
    }
    if (!merged.Write(error)) {
        PrintError(kName, error);
        return kExitFailed;
    }
    return status;
}

}  // namespace

KESTROVA_CLI_COMMAND(merge, "merge", "join the reports of the shards of one batch", RunMerge);

}  // namespace kestrova::cli
