// The module's classes as objects a host creates through a class factory: the control (with its
// dispatch, safety, persistence, site and verb, event and window interfaces) and the property page.
// Each class has one factory; every CreateInstance makes a new object. The module's exported
// DllGetClassObject and DllCanUnloadNow answer through these functions.
#pragma once

#include "control/Interfaces.h"

namespace kestrova {

// The class factory of clsid (kCLSID_ActiveKestrova or kCLSID_ActiveKestrovaPropPage) as the
// interface iid (IUnknown or IClassFactory). kCLASS_E_CLASSNOTAVAILABLE for another class,
// kE_NOINTERFACE for another interface, kE_POINTER for a null out.
HResult GetClassObject(const Guid& clsid, const Guid& iid, void** out);

// kS_OK when no object of the module is alive and no factory lock is held, else kS_FALSE.
HResult CanUnloadNow();

// Objects of the module alive now (controls, property pages and factories handed out).
long LiveObjectCount();

// The property page object: a thin object for now; it knows the controls it edits.
class IPropertyPageObject : public IUnknownObject {
  public:
    // The controls the page edits (counted references are held until the next call).
    virtual HResult SetObjects(IUnknownObject* const* objects, size_t count) = 0;
    virtual size_t ObjectCount() const = 0;

  protected:
    ~IPropertyPageObject() = default;
};
extern const Guid kIID_IPropertyPageObject;

}  // namespace kestrova
