/*
 * Locates the source, program and data folders from paths fixed at build time, and ties each
 * scratch folder to an object's life.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kestrova::test {

std::filesystem::path SourceDir() {
    return KESTROVA_SOURCE_DIR;
}
std::filesystem::path BinDir() {
    return KESTROVA_BIN_DIR;
}

std::filesystem::path SharedDataDir() {
    std::filesystem::path p = KESTROVA_SHARED_DATA_DIR;
    std::error_code ec;
    // README.md stands for the whole data set; with ec a missing folder gives false instead of
    // throwing.
    if (std::filesystem::is_regular_file(p / "README.md", ec)) return p;
    return {};
}

ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace kestrova::test
