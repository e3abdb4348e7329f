// Diagnostics fields: where the measures come from in the control and the engine, and how they
// are written. Numbers carry a fixed number of decimals, enough for a threshold and short enough
// to read in a report.
#include "hosts/cli/DiagnosticsFields.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "control/CActiveKestrovaCtrl.h"
#include "engine/Engine.h"

namespace kestrova::cli {

namespace {

std::string Fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

const char* Bool(bool b) {
    return b ? "true" : "false";
}

// Column name and the member path inside the "diagnostics" object.
struct Column {
    const char* name;
    const char* object;  // null for a member of "diagnostics" itself
    const char* member;
};
constexpr Column kColumns[] = {
    {"eye_distance_px", nullptr, "eye_distance_px"},
    {"sharpness", "sharpness", "laplacian_variance"},
    {"blurred", "sharpness", "blurred"},
    {"exposure_mean", "exposure", "mean"},
    {"clipped_share", "exposure", "clipped_share"},
    {"clipped_dark", "exposure", "clipped_dark"},
    {"clipped_bright", "exposure", "clipped_bright"},
    {"exposure", "exposure", "verdict"},
    {"roll_degrees", nullptr, "roll_degrees"},
    {"faces_seen", nullptr, "faces_seen"},
    {"grey", "colour", "grey"},
    {"chroma", "colour", "chroma"},
    {"cast_a", "colour", "cast_a"},
    {"cast_b", "colour", "cast_b"},
};

// The member named key of an object value; null when there is none.
const JsonValue* Member(const JsonValue* object, std::string_view key) {
    if (!object || object->kind != JsonValue::Kind::kObject) return nullptr;
    for (const auto& [name, value] : object->members)
        if (name == key) return &value;
    return nullptr;
}

}  // namespace

FaceDiagnostics MeasureDiagnostics(const CActiveKestrovaCtrl& ctrl) {
    // The photo is read from the control's own copy of it: a Determination that was not accepted
    // may have handed an enlarged copy to the engine for the manual dialog.
    const WorkingImage& w = GetWorkingImage();
    if (ctrl.m_normalizedImage && ctrl.m_photo.Width() == kFacialWidth &&
        ctrl.m_photo.Height() == kFacialHeight) {
        // Taken over as it is: no search ran, and the grey facial image was not made. Its face
        // window is cut from the facial image where the layouts meet (eyes on row 80 there,
        // about row 57 in the grey image).
        FaceResult face;
        face.leftEye = {44, 80};
        face.rightEye = {76, 80};
        face.colourFacial = GetFaceResult(0).colourFacial;
        face.greyFacial.Reset(kGreyFacialWidth, kGreyFacialHeight);
        if (face.colourFacial.width() == kFacialWidth &&
            face.colourFacial.height() == kFacialHeight)
            for (int x = 0; x < kGreyFacialWidth; ++x)
                for (int y = 0; y < kGreyFacialHeight; ++y) {
                    const Rgb p = face.colourFacial(x + 15, y + 23);
                    face.greyFacial(x, y) = uint8_t((p.red + p.green + p.blue) / 3);
                }
        return MeasureFaceDiagnostics(face, w.colour, 1, 1);
    }
    const FacialImageRunRecord& run = LastFacialImageRun();
    const int k =
        ctrl.m_photo.Width() > 0 ? std::max(1, run.workingWidth / ctrl.m_photo.Width()) : 1;
    return MeasureFaceDiagnostics(GetFaceResult(0), w.colour, run.faceResults, k);
}

std::string DiagnosticsJson(const FaceDiagnostics& d) {
    std::string j = "{\"eye_distance_px\":" + Fixed(d.eyeDistancePx, 1);
    j += ",\"sharpness\":{\"laplacian_variance\":" + Fixed(d.sharpness, 1);
    j += std::string(",\"blurred\":") + Bool(d.blurred) + "}";
    j += ",\"exposure\":{\"mean\":" + Fixed(d.exposureMean, 1);
    j += ",\"clipped_share\":" + Fixed(d.clippedShare, 4);
    j += ",\"clipped_dark\":" + Fixed(d.clippedDark, 4);
    j += ",\"clipped_bright\":" + Fixed(d.clippedBright, 4);
    j += std::string(",\"verdict\":\"") + ToString(d.exposure) + "\"}";
    j += ",\"roll_degrees\":" + Fixed(d.rollDegrees, 1);
    j += ",\"faces_seen\":" + std::to_string(d.facesSeen);
    j += std::string(",\"colour\":{\"grey\":") + Bool(d.grey);
    j += ",\"chroma\":" + Fixed(d.chroma, 1);
    j += ",\"cast_a\":" + Fixed(d.castA, 1);
    j += ",\"cast_b\":" + Fixed(d.castB, 1) + "}}";
    return j;
}

std::vector<const char*> WithDiagnosticsColumns(std::vector<const char*> base) {
    for (const Column& c : kColumns)
        base.push_back(c.name);
    return base;
}

void AddDiagnosticsCells(const JsonObject& answer, std::map<std::string, std::string>& cells) {
    auto it = answer.find("diagnostics");
    if (it == answer.end() || it->second.kind != JsonValue::Kind::kObject) return;
    const JsonValue& d = it->second;
    for (const Column& c : kColumns) {
        const JsonValue* v = Member(c.object ? Member(&d, c.object) : &d, c.member);
        cells[c.name] = v ? v->ToCell() : "";
    }
}

}  // namespace kestrova::cli
