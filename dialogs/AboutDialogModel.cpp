// The About box model is header-only; this file anchors it in the dialogs library.
#include "dialogs/AboutDialogModel.h"
