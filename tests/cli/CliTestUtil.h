// Running the built kestrova program from the CLI tests, and small fixtures they share.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hosts/cli/CliJson.h"

namespace kestrova::test {

struct CliRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

struct CliSetup {
    std::filesystem::path dir;     // stdout and stderr files go here; also the documents folder
    std::filesystem::path cwd;     // working folder (default: dir)
    std::filesystem::path input;   // standard input (default: /dev/null)
    std::vector<std::string> env;  // NAME=VALUE added to the environment
    bool ownGroup = false;         // a process group of its own, as a shell's foreground job
};

// Starts kestrova with args (without the program name).
pid_t StartKestrova(const std::vector<std::string>& args, const CliSetup& setup);
CliRun FinishKestrova(pid_t pid, const CliSetup& setup);
CliRun Kestrova(const std::vector<std::string>& args, const CliSetup& setup);

std::string Slurp(const std::filesystem::path& p);
std::vector<std::string> Lines(const std::string& text);

// A 320 x 240 JPEG without a face; seed varies its pixels.
void WritePhoto(const std::filesystem::path& path, int seed, int width = 320, int height = 240);

// The keys of a JSON object line in their written order; empty when it is not an object.
std::vector<std::string> KeysInOrder(const std::string& line);

// One of the face data's ID photos (train split): 0 and 1 faces of two people, 2 the person of 0
// again, 3 a face only the lenient run finds. Empty when the data is absent.
std::filesystem::path IdPhoto(int index);

}  // namespace kestrova::test
