// The control's safety declaration to hosts: for every interface it has, both options (safe for
// scripting by untrusted callers, safe for initialization with untrusted data) are supported and
// enabled. A host may only confirm them: a request that names another option or asks to turn one
// off fails.
#pragma once

#include <cstdint>

#include "control/Interfaces.h"

namespace kestrova {

// True for the interfaces a control object has (IUnknown, IDispatch and _DActiveKestrova,
// IObjectSafety, IPersistStream, IPersistPropertyBag, IOleObject, IConnectionPoint).
bool ControlHasInterface(const Guid& iid);

// kS_OK with *supported = *enabled = 3 for an interface the control has; kE_NOINTERFACE (both
// set to 0) for another; kE_POINTER for a null output.
HResult GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported, uint32_t* enabled);
// kS_OK when mask holds no bit other than 1 and 2 and every bit of mask is also set in enabled;
// kE_FAIL otherwise; kE_NOINTERFACE for an interface the control does not have.
HResult SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask, uint32_t enabled);

}  // namespace kestrova
