// Placeholder until this decoder lands: recognises nothing.
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

bool SniffPcx(Bytes) { return false; }
DecodeResult ProbePcx(Bytes, ImageInfo&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Pcx decoder not built");
}
DecodeResult DecodePcx(Bytes, DecodedImage&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Pcx decoder not built");
}

}  // namespace kestrova::codecs
