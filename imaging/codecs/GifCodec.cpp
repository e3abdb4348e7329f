// Placeholder until this decoder lands: recognises nothing.
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

bool SniffGif(Bytes) { return false; }
DecodeResult ProbeGif(Bytes, ImageInfo&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Gif decoder not built");
}
DecodeResult DecodeGif(Bytes, DecodedImage&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Gif decoder not built");
}

}  // namespace kestrova::codecs
