// Placeholder until this decoder lands: recognises nothing.
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

bool SniffWbmp(Bytes) { return false; }
DecodeResult ProbeWbmp(Bytes, ImageInfo&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Wbmp decoder not built");
}
DecodeResult DecodeWbmp(Bytes, DecodedImage&, const DecodeLimits&) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "Wbmp decoder not built");
}

}  // namespace kestrova::codecs
