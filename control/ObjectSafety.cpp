// The safety answers. The control keeps both options on for good, so setting can only confirm.
#include "control/ObjectSafety.h"

namespace kestrova {

namespace {
constexpr uint32_t kAllOptions = kSafeForUntrustedCaller | kSafeForUntrustedData;
}

bool ControlHasInterface(const Guid& iid) {
    return iid == kIID_IUnknown || iid == kIID_IDispatch || iid == kDIID_DActiveKestrova ||
           iid == kIID_IObjectSafety || iid == kIID_IPersistStream ||
           iid == kIID_IPersistPropertyBag || iid == kIID_IOleObject ||
           iid == kIID_IConnectionPoint;
}

HResult GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported, uint32_t* enabled) {
    if (!supported || !enabled) return kE_POINTER;
    if (!ControlHasInterface(iid)) {
        *supported = *enabled = 0;
        return kE_NOINTERFACE;
    }
    *supported = kAllOptions;
    *enabled = kAllOptions;
    return kS_OK;
}

HResult SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask, uint32_t enabled) {
    if (!ControlHasInterface(iid)) return kE_NOINTERFACE;
    if ((mask & ~kAllOptions) != 0) return kE_FAIL;
    if ((mask & ~enabled) != 0) return kE_FAIL;  // asks to turn an option off
    return kS_OK;
}

}  // namespace kestrova
