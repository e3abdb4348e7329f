/*
 * Replaces the engine's face classifier with one parsed from a file read whole into memory.
 */
#include "hosts/cli/ModelFile.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/FaceClassifier.h"

namespace kestrova {

bool UseFaceClassifierFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    FaceClassifier c;
    // Parsing into a local leaves the engine's classifier alone when the bytes are refused.
    if (!ReadFaceClassifier(bytes.data(), bytes.size(), c)) return false;
    SetFaceClassifier(c);
    return true;
}

}  // namespace kestrova
