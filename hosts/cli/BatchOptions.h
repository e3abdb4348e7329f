// The options of kestrova batch: what to register, where, how many at once, and how.
#pragma once

#include <string>
#include <vector>

#include "hosts/cli/BatchWorkers.h"

namespace kestrova::cli::batch {

// Enough for a photo at the kit's 100-megapixel limit with the engine's working copies.
constexpr unsigned long long kDefaultMemoryCap = 2048 * kMiB;

struct BatchOptions {
    std::vector<std::string> inputs, lists;  // operands, and the --list files
    std::vector<std::string> passArgs;       // for every 'kestrova register'
    std::string outDir, reportPath, htmlPath;
    std::string secret;  // LoginPW, for the workers' environment
    bool secretSet = false;
    bool resume = false, dryRun = false, quiet = false, noClobber = false, verbose = false;
    long shardIndex = 0, shardCount = 1;
    unsigned long long memoryCap = kDefaultMemoryCap;
    bool jobsSet = false;
    unsigned jobs = 1;  // default: the number of cores
};

// Parses batch's command line (argv[0] "batch"): -1 to go on, else the exit status (after --help,
// --version or a usage error, which it reports).
int ParseBatchOptions(int argc, char** argv, BatchOptions& options);

}  // namespace kestrova::cli::batch
