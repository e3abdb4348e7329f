// A face classifier read from a file instead of the built-in one, for the tools and benchmarks
// that measure a model still to be shipped.
#pragma once

#include <string>

namespace kestrova {

// Reads the classifier at path and makes it the engine's; false (the engine's unchanged) when
// the file cannot be read or holds no classifier.
bool UseFaceClassifierFile(const std::string& path);

}  // namespace kestrova
