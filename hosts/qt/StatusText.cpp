#include "hosts/qt/StatusText.h"

#include <QStringList>

#include "control/CActiveKestrovaCtrl.h"

namespace kestrova::qt {

namespace {

QString Determination(int code, int score) {
    // The code is 0 both for an acceptance and before any assessment; an accepted photo always
    // has a score above 0 (it reached the upper threshold).
    if (code == 0 && score == 0) return "판정 전";
    QString verdict;
    switch (code) {
        case 0:
            verdict = "적합";
            break;
        case -2002:
            verdict = "부적합";
            break;
        case -2003:
            verdict = "부적합: 배경";
            break;
        case -2004:
            verdict = "부적합: 대칭";
            break;
        case -2005:
            verdict = "부적합: 정수리";
            break;
        default:
            verdict = QString("판정 %1").arg(code);
            break;
    }
    return QString("%1 (점수 %2)").arg(verdict).arg(score);
}

QString Verification(int code) {
    switch (code) {
        case -3002:
            return "검증: 기준 얼굴 없음";
        case -3003:
            return "검증: 비교 얼굴 없음";
        default:
            return QString("유사도 %1").arg(code);
    }
}

}  // namespace

QString StatusText(const ControlStatus& s) {
    bool manual;
    if (s.displayState) {
        if (*s.displayState == kDisplayNothing) return "사진 없음";
        manual = *s.displayState == kDisplayManual;
    } else {
        if (s.detectionCode == 0 && s.determinationCode == 0 && s.score == 0 &&
            s.verificationCode == 0)
            return "결과 없음";
        // The manual dialog leaves the detection code as it was (-1002) and assesses its image.
        manual = s.detectionCode != 0 && (s.determinationCode != 0 || s.score != 0);
    }
    QStringList parts;
    const bool facial = manual || s.detectionCode == 0;
    if (manual)
        parts << "수동 정규화";
    else if (s.detectionCode == 0)
        parts << (s.precisePupils ? "검출됨 (정밀 동공)" : "검출됨");
    else if (s.detectionCode == -1001 || s.detectionCode == -1002)
        parts << "미검출";
    else
        parts << QString("검출 %1").arg(s.detectionCode);
    if (!manual && s.detectionCode == 0 && s.turn != 0) parts << QString("%1° 회전").arg(s.turn);
    if (facial) parts << Determination(s.determinationCode, s.score);
    // 0 is also the value before any verification; a comparison that really gives 0 is rare.
    if (s.verificationCode != 0) parts << Verification(s.verificationCode);
    return parts.join(" · ");
}

}  // namespace kestrova::qt
