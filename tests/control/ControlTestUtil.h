// Helpers of the control tests: running a built program as a subprocess, and a few fixtures.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestrova::test {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// The argv and envp of a child: program and args, and this process's environment with env's
// entries set and unset's names removed. argv() and envp() stay valid while the object lives.
class SpawnVectors {
  public:
    SpawnVectors(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env,
                 const std::vector<std::string>& unset = {});
    SpawnVectors(const SpawnVectors&) = delete;
    SpawnVectors& operator=(const SpawnVectors&) = delete;
    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

  private:
    std::vector<std::string> argStore_, envStore_;
    std::vector<char*> argv_, envp_;
};

// Runs program with args (argv[0] is added) and extra environment entries, waiting for it.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {});

// Lines of text, without their newlines.
std::vector<std::string> Lines(const std::string& text);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace kestrova::test
