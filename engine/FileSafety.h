// The safe-file helpers live in base/ now, below every layer that uses them; this name is kept
// so that code written against the old place still builds.
#pragma once

#include "base/FileSafety.h"
