# Writes a C++ source that holds the model files as byte arrays, served by FindBinary.
#   cmake -DOUTPUT=file.cpp -DMASK=face_mask_set.bin -DCLASSIFIER=face_classifier.bin
#         -DPUPILS=pupil_regressor.bin -P EmbedModels.cmake
function(embed_array var path out)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  if(size EQUAL 0)
    set(${out} "const uint8_t ${var}[1] = {0};\nconstexpr size_t ${var}Size = 0;\n" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One line per 16 bytes keeps the generated file readable and the compiler fast.
  string(REPEAT "0x..," 16 row)
  string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
  set(${out} "const uint8_t ${var}[${size}] = {\n    ${bytes}\n};\nconstexpr size_t ${var}Size = ${size};\n" PARENT_SCOPE)
endfunction()

embed_array(kFaceMaskSet "${MASK}" mask_src)
embed_array(kFaceClassifier "${CLASSIFIER}" classifier_src)
embed_array(kPupilRegressor "${PUPILS}" pupils_src)
set(src "// Generated from resources/models/ at build time; do not edit.
#include <cstddef>
#include <cstdint>

namespace kestrova::resources::embedded {
${mask_src}${classifier_src}${pupils_src}
const uint8_t* FaceMaskSet(size_t& size) { size = kFaceMaskSetSize; return kFaceMaskSet; }
const uint8_t* FaceClassifier(size_t& size) { size = kFaceClassifierSize; return kFaceClassifier; }
const uint8_t* PupilRegressor(size_t& size) { size = kPupilRegressorSize; return kPupilRegressor; }
}  // namespace kestrova::resources::embedded
")
file(WRITE "${OUTPUT}.tmp" "${src}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
