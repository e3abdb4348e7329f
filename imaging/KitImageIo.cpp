// Placeholder: file loading and JPEG encoding of the kit image land with the codecs.
#include "imaging/KitImage.h"

namespace kestrova {

bool KitImage::Load(const std::string&) {
    Destroy();
    lastError_ = codecs::DecodeResult::Fail(codecs::DecodeError::kUnsupported, "not built");
    return false;
}
bool KitImage::LoadMemory(const uint8_t*, size_t) {
    Destroy();
    lastError_ = codecs::DecodeResult::Fail(codecs::DecodeError::kUnsupported, "not built");
    return false;
}
bool KitImage::Save(const std::string&, ImageFormat) const { return false; }
bool KitImage::EncodeJpeg(std::vector<uint8_t>&) const { return false; }

}  // namespace kestrova
