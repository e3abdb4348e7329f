// Placeholder until this decoder lands: recognises nothing.
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

bool SniffWmf(Bytes) { return false; }
DecodeResult ProbeWmf(Bytes, ImageInfo&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Wmf decoder not built");
}
DecodeResult DecodeWmf(Bytes, DecodedImage&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Wmf decoder not built");
}

}  // namespace kestrova::codecs
