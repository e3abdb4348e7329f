// kestrova_compile_cascade CLASSIFIER OUT.cpp: compiles the face classifier for the engine's
// evaluations at build time and writes the tables as a C++ source of constant data, so that no
// start of the program compiles them again (they are shared read-only by every process). A
// classifier the engine refuses gives a source without tables: the engine then refuses it at
// start, as it always did.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/Assessment.h"
#include "engine/CompiledCascade.h"
#include "engine/FaceClassifier.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrova_compile_cascade CLASSIFIER OUT.cpp\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kestrova_compile_cascade: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    constexpr const char* kHeader = "resources/CompiledClassifier.h";
    constexpr const char* kFunction = "kestrova::resources::CompiledFaceClassifier";
    kestrova::FaceClassifier classifier;
    std::string source;
    if (!bytes.empty() && kestrova::ReadFaceClassifier(bytes.data(), bytes.size(), classifier)) {
        // The stage scores of the pair judgement (a 24 x 24 patch) and of the face score: every
        // stage of them is walked on every run, at a plane one wider than the patch.
        const std::vector<std::pair<int, int>> fixed = {
            {24, 25}, {kestrova::kFacePatchSide, kestrova::kFacePatchSide + 1}};
        kestrova::CompiledCascade cascade(classifier);
        source = cascade.Source(kHeader, kFunction, fixed);
    } else {
        std::fprintf(stderr, "kestrova_compile_cascade: %s is not a classifier; no tables\n",
                     argv[1]);
        source =
            std::string("// Generated at build time: the classifier did not read.\n#include \"") +
            kHeader + "\"\n\nconst kestrova::CompiledCascade::Tables* " + kFunction +
            "() {\n    return nullptr;\n}\n";
    }
    const std::string out = argv[2], tmp = out + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << source;
        if (!f.flush()) {
            std::fprintf(stderr, "kestrova_compile_cascade: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "kestrova_compile_cascade: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
