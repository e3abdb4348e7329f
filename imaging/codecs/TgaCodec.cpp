// Placeholder until this decoder lands: recognises nothing.
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

bool SniffTga(Bytes) { return false; }
DecodeResult ProbeTga(Bytes, ImageInfo&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Tga decoder not built");
}
DecodeResult DecodeTga(Bytes, DecodedImage&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Tga decoder not built");
}

}  // namespace kestrova::codecs
