// What the browser build and the native build must agree on for one registration: the result
// codes, the score, and digests of the control's facial image and the engine's grey and colour
// facial images of the face it took. The engine is integer arithmetic, so equal digests are the
// test. The engine's images count only when the photo gave a facial image. One JSON object:
// {"detection":..,"determination":..,"score":..,"facial":"..", "grey":"..","colour":".."} (a digest
// is "" when its image does not exist).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "control/CActiveKestrovaCtrl.h"
#include "engine/Engine.h"

namespace kestrova::web {

// FNV-1a, 64 bits, as 16 hex digits.
class Fnv64 {
  public:
    void Add(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h_ ^= p[i];
            h_ *= 0x100000001b3ULL;
        }
    }
    std::string Hex() const {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h_));
        return buf;
    }

  private:
    uint64_t h_ = 0xcbf29ce484222325ULL;
};

inline std::string FacialDigestJson(const CActiveKestrovaCtrl& c) {
    std::string facial, grey, colour;
    if (c.m_facialImage.IsValid()) {
        const ImageView v = c.m_facialImage.View();
        Fnv64 f;
        for (int y = 0; y < v.height; ++y)
            f.Add(v.pixels + size_t(y) * size_t(v.strideBytes), size_t(v.width) * 3);
        facial = f.Hex();
    }
    // The engine's face result is its last face: it belongs to this photo only when the photo
    // gave a facial image.
    const FaceResult& face = GetFaceResult(0);
    const bool current = c.m_detectionResultCode == kDetectionOk;
    if (current && !face.greyFacial.empty()) {
        Fnv64 f;
        f.Add(face.greyFacial.data(), size_t(face.greyFacial.width()) * face.greyFacial.height());
        grey = f.Hex();
    }
    if (current && !face.colourFacial.empty()) {
        Fnv64 f;
        const size_t n = size_t(face.colourFacial.width()) * face.colourFacial.height();
        for (size_t i = 0; i < n; ++i) {
            const Rgb& p = face.colourFacial.data()[i];
            const uint8_t bytes[3] = {p.red, p.green, p.blue};
            f.Add(bytes, 3);
        }
        colour = f.Hex();
    }
    return "{\"detection\":" + std::to_string(c.m_detectionResultCode) +
           ",\"determination\":" + std::to_string(c.m_determinationResultCode) +
           ",\"score\":" + std::to_string(c.m_determinationResultScore) + ",\"facial\":\"" +
           facial + "\",\"grey\":\"" + grey + "\",\"colour\":\"" + colour + "\"}";
}

}  // namespace kestrova::web
