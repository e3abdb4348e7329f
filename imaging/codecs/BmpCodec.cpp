// Placeholder until this decoder lands: recognises nothing.
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

bool SniffBmp(Bytes) { return false; }
DecodeResult ProbeBmp(Bytes, ImageInfo&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Bmp decoder not built");
}
DecodeResult DecodeBmp(Bytes, DecodedImage&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Bmp decoder not built");
}

}  // namespace kestrova::codecs
