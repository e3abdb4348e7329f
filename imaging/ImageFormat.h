// Image file formats the kit recognises by content.
#pragma once

namespace kestrova {

enum class ImageFormat { Unknown, BMP, GIF, JPEG, PNG, ICO, TGA, PCX, WBMP, WMF, TIFF };

// "BMP", "GIF", ... ("UNKNOWN" for Unknown).
const char* to_string(ImageFormat format);

}  // namespace kestrova
