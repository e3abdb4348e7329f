// Placeholder until this decoder lands: recognises nothing.
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

bool SniffIco(Bytes) { return false; }
DecodeResult ProbeIco(Bytes, ImageInfo&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Ico decoder not built");
}
DecodeResult DecodeIco(Bytes, DecodedImage&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Ico decoder not built");
}

}  // namespace kestrova::codecs
