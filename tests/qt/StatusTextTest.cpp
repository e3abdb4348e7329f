// The status bar of kestrova-gui in words: one case per state the control can be in, with the
// display state a linked control shows and without it (through the module).
#include <gtest/gtest.h>

#include "control/CActiveKestrovaCtrl.h"
#include "hosts/qt/MainWindow.h"
#include "hosts/qt/StatusText.h"
#include "tests/qt/QtTestSupport.h"

namespace kestrova {
namespace {

// One row of the table below: the state put in and the exact words expected, as UTF-8.
struct StatusCase {
    qt::ControlStatus status;
    const char* text;
};

TEST(StatusText, SaysWhatTheControlFoundAndDecided) {
    constexpr int none = kDisplayNothing, photo = kDisplayPhoto, automatic = kDisplayAutomatic,
                  manual = kDisplayManual;
    // Fields a row does not name keep the defaults of ControlStatus, and those it names must
    // follow the order of their declaration. The rows also fix which field wins: with nothing
    // displayed, the text is the same for detection codes 0 and -1001. A code without words of its
    // own appears as its number, as -1005 and -2009 do, and a negative score keeps its sign. An
    // unset display state differs from kDisplayNothing: the empty row reads as no result, not as
    // no photo.
    const StatusCase cases[] = {
        {{.displayState = none, .detectionCode = 0}, "사진 없음"},
        {{.displayState = none, .detectionCode = -1001}, "사진 없음"},
        {{.displayState = photo, .detectionCode = -1002}, "미검출"},
        {{.displayState = photo, .detectionCode = -1001}, "미검출"},
        {{.displayState = photo, .detectionCode = 0}, "검출됨 · 판정 전"},
        {{.displayState = automatic, .detectionCode = 0, .score = 92}, "검출됨 · 적합 (점수 92)"},
        {{.displayState = automatic, .determinationCode = -2002, .score = 61},
         "검출됨 · 부적합 (점수 61)"},
        {{.displayState = automatic, .determinationCode = -2003, .score = 80},
         "검출됨 · 부적합: 배경 (점수 80)"},
        {{.displayState = automatic, .determinationCode = -2004, .score = 78},
         "검출됨 · 부적합: 대칭 (점수 78)"},
        {{.displayState = automatic, .determinationCode = -2005, .score = 90},
         "검출됨 · 부적합: 정수리 (점수 90)"},
        {{.displayState = automatic, .determinationCode = -2002, .score = -12},
         "검출됨 · 부적합 (점수 -12)"},
        {{.displayState = manual, .detectionCode = -1002, .score = 88},
         "수동 정규화 · 적합 (점수 88)"},
        {{.displayState = automatic, .score = 92, .verificationCode = 71},
         "검출됨 · 적합 (점수 92) · 유사도 71"},
        {{.displayState = photo, .detectionCode = -1002, .verificationCode = -3002},
         "미검출 · 검증: 기준 얼굴 없음"},
        {{.displayState = photo, .detectionCode = -1002, .verificationCode = -3003},
         "미검출 · 검증: 비교 얼굴 없음"},
        {{.displayState = photo, .detectionCode = -1005}, "검출 -1005"},
        {{.displayState = automatic, .determinationCode = -2009, .score = 50},
         "검출됨 · 판정 -2009 (점수 50)"},
        {{.displayState = automatic, .score = 95, .precisePupils = true},
         "검출됨 (정밀 동공) · 적합 (점수 95)"},
        {{.displayState = automatic, .score = 95, .precisePupils = true, .turn = 90},
         "검출됨 (정밀 동공) · 90° 회전 · 적합 (점수 95)"},
        // Through the module: the codes alone.
        {{}, "결과 없음"},
        {{.detectionCode = -1001}, "미검출"},
        {{.detectionCode = -1002}, "미검출"},
        {{.determinationCode = -2004, .score = 70}, "검출됨 · 부적합: 대칭 (점수 70)"},
        {{.detectionCode = -1002, .determinationCode = -2003, .score = 81},
         "수동 정규화 · 부적합: 배경 (점수 81)"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every row that differs.
    for (const StatusCase& c : cases)
        EXPECT_EQ(qt::StatusText(c.status).toStdString(), c.text);
}

// Checks the way from the control's members to the window's text, which the table above leaves out
// by calling StatusText directly.
TEST(StatusText, TheWindowShowsTheControlsStateInWords) {
    test::App();
    CActiveKestrovaCtrl control;
    qt::MainWindow window(control);
    EXPECT_EQ(window.statusText().toStdString(), "사진 없음");
    // The members are set by hand in place of a real detection and determination, so no photo or
    // engine result is needed. The code -2003 with a score of 83 must give the background wording,
    // as the table's row with 80 does.
    control.m_displayState = kDisplayAutomatic;
    control.m_detectionResultCode = 0;
    control.m_determinationResultCode = -2003;
    control.m_determinationResultScore = 83;
    // Plain assignments to the members tell the window nothing, so it is asked to read them again
    // before its text is compared.
    window.ShowStatus();
    EXPECT_EQ(window.statusText().toStdString(), "검출됨 · 부적합: 배경 (점수 83)");
}

}  // namespace
}  // namespace kestrova
