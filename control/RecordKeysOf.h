// The control's record keys gathered for the transfer layer. Both the download URL and the upload
// form take them from here; each sends only its own fields (DIV with downloads, UpDiv with
// uploads).
#pragma once

#include "control/CActiveKestrovaCtrl.h"
#include "transfer/RegistrationUrls.h"

namespace kestrova {

inline RecordKeys RecordKeysOf(const CActiveKestrovaCtrl& c) {
    RecordKeys keys;
    keys.fileName = c.m_fileName;
    keys.gyno = c.m_GYNO;
    keys.div = c.m_DIV;
    keys.suno = c.m_SUNO;
    keys.jisocd = c.m_JISOCD;
    keys.lcsno = c.m_LCSNO;
    keys.upDiv = c.m_upDiv;
    keys.userId = c.m_userID;
    for (int i = 0; i < 5; ++i)
        keys.extParam[i] = c.m_extParam[i];
    return keys;
}

}  // namespace kestrova
