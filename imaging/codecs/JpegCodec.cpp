// Placeholder until this decoder lands: recognises nothing.
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

bool SniffJpeg(Bytes) { return false; }
DecodeResult ProbeJpeg(Bytes, ImageInfo&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Jpeg decoder not built");
}
DecodeResult DecodeJpeg(Bytes, DecodedImage&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Jpeg decoder not built");
}

}  // namespace kestrova::codecs
