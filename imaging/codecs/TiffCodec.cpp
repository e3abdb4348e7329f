// Placeholder until this decoder lands: recognises nothing.
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

bool SniffTiff(Bytes) { return false; }
DecodeResult ProbeTiff(Bytes, ImageInfo&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Tiff decoder not built");
}
DecodeResult DecodeTiff(Bytes, DecodedImage&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Tiff decoder not built");
}

}  // namespace kestrova::codecs
