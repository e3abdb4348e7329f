// The object model that hosts use to reach a control inside the module: result codes, class and
// interface identifiers, and the interfaces an in-process object exposes (reference counting,
// dispatch by DISPID, safety options, persistence, the client site and verbs, the event sink, and
// the class factory, and the control's window surface).
//
// The interfaces are C++ abstract classes. A host that opens the module with dlopen calls through
// their virtual tables, so host and module must be built with the same compiler family and the
// same C++ standard library (the module and every host of this project are). Objects are
// reference counted: QueryInterface and CreateInstance hand out a counted reference that the
// caller releases with Release(); the object deletes itself at zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/Variant.h"
#include "imaging/Canvas.h"

namespace kestrova {

class Site;

// ---- Result codes ------------------------------------------------------------------------
using HResult = int32_t;
constexpr HResult kS_OK = 0;
constexpr HResult kS_FALSE = 1;
constexpr HResult kE_NOTIMPL = HResult(0x80004001u);
constexpr HResult kE_NOINTERFACE = HResult(0x80004002u);
constexpr HResult kE_POINTER = HResult(0x80004003u);
constexpr HResult kE_FAIL = HResult(0x80004005u);
constexpr HResult kE_INVALIDARG = HResult(0x80070057u);
constexpr HResult kE_OUTOFMEMORY = HResult(0x8007000Eu);
constexpr HResult kCLASS_E_NOAGGREGATION = HResult(0x80040110u);
constexpr HResult kCLASS_E_CLASSNOTAVAILABLE = HResult(0x80040111u);
constexpr HResult kREGDB_E_CLASSNOTREG = HResult(0x80040154u);
constexpr HResult kSELFREG_E_TYPELIB = HResult(0x80040200u);  // type library step failed
constexpr HResult kSELFREG_E_CLASS = HResult(0x80040201u);    // class step failed
constexpr HResult kSTG_E_READFAULT = HResult(0x8003001Eu);
constexpr HResult kSTG_E_WRITEFAULT = HResult(0x8003001Du);
constexpr HResult kDISP_E_UNKNOWNINTERFACE = HResult(0x80020001u);
constexpr HResult kDISP_E_MEMBERNOTFOUND = HResult(0x80020003u);
constexpr HResult kDISP_E_TYPEMISMATCH = HResult(0x80020005u);
constexpr HResult kDISP_E_UNKNOWNNAME = HResult(0x80020006u);
constexpr HResult kDISP_E_OVERFLOW = HResult(0x8002000Au);
constexpr HResult kDISP_E_BADPARAMCOUNT = HResult(0x8002000Eu);

constexpr bool Succeeded(HResult hr) {
    return hr >= 0;
}
// "0x80040200": the code as eight hex digits.
std::string HResultText(HResult hr);

// ---- Identifiers -------------------------------------------------------------------------
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    friend bool operator==(const Guid&, const Guid&) = default;
};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string to_string(const Guid& guid);
// Parses that form (braces required, either case). False on anything else.
bool ParseGuid(const std::string& text, Guid& out);

// Standard interface identifiers (their well-known values) and this build's own identifiers.
extern const Guid kIID_IUnknown;
extern const Guid kIID_IClassFactory;
extern const Guid kIID_IDispatch;
extern const Guid kIID_IObjectSafety;
extern const Guid kIID_IPersistStream;
extern const Guid kIID_IPersistPropertyBag;
extern const Guid kIID_IOleObject;
extern const Guid kIID_IConnectionPoint;
extern const Guid kIID_IControlWindow;  // this build's own: the control's window surface
extern const Guid kLIBID_ACTIVEKESTROVALib;
extern const Guid kDIID_DActiveKestrova;          // _DActiveKestrova, the dispatch interface
extern const Guid kDIID_DActiveKestrovaEvents;    // _DActiveKestrovaEvents, the event interface
extern const Guid kCLSID_ActiveKestrova;          // the control class
extern const Guid kCLSID_ActiveKestrovaPropPage;  // the property page class

// ---- Interfaces ---------------------------------------------------------------------------
class IUnknownObject {
  public:
    // A counted reference to the interface iid in *out, or kE_NOINTERFACE (and *out null).
    virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

  protected:
    ~IUnknownObject() = default;
};

enum class InvokeKind { kGet, kPut, kMethod };
enum class DispatchError;

// The automation interface _DActiveKestrova (and IDispatch).
class IDispatchObject : public IUnknownObject {
  public:
    // Name to DISPID, case-insensitive. kDISP_E_UNKNOWNNAME for an unknown name.
    virtual HResult GetIDsOfNames(const std::string& name, int32_t* dispid) = 0;
    // Gets, puts or invokes by DISPID. args may be null when count is 0; result may be null.
    // *error (when given) names the cause of a failure; the HResult is its DISP_E_ code.
    virtual HResult Invoke(int32_t dispid, InvokeKind kind, const Variant* args, size_t count,
                           Variant* result, DispatchError* error) = 0;

  protected:
    ~IDispatchObject() = default;
};

// Safety options: 1 safe for scripting by untrusted callers, 2 safe for initialization with
// untrusted data.
constexpr uint32_t kSafeForUntrustedCaller = 1;
constexpr uint32_t kSafeForUntrustedData = 2;
class IObjectSafetyObject : public IUnknownObject {
  public:
    virtual HResult GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                              uint32_t* enabled) = 0;
    virtual HResult SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask, uint32_t enabled) = 0;

  protected:
    ~IObjectSafetyObject() = default;
};

class IPersistStreamObject : public IUnknownObject {
  public:
    virtual HResult InitNew() = 0;
    // kS_OK when modified since the last save or load, else kS_FALSE.
    virtual HResult IsDirty() = 0;
    // Reads one saved state from the start of data; *consumed (when given) tells its length.
    virtual HResult Load(const uint8_t* data, size_t size, size_t* consumed) = 0;
    virtual HResult Save(std::vector<uint8_t>* out, bool clearDirty) = 0;

  protected:
    ~IPersistStreamObject() = default;
};

// Name to text value, in order, as a web page's <param> list or a Name=Value file gives them.
using PropertyBag = std::vector<std::pair<std::string, std::string>>;
class IPersistPropertyBagObject : public IUnknownObject {
  public:
    virtual HResult InitNew() = 0;
    virtual HResult Load(const PropertyBag& bag) = 0;
    virtual HResult Save(PropertyBag* out, bool clearDirty) = 0;

  protected:
    ~IPersistPropertyBagObject() = default;
};

// Verbs.
constexpr int32_t kOLEIVERB_PRIMARY = 0;
constexpr int32_t kOLEIVERB_SHOW = -1;
constexpr int32_t kOLEIVERB_PROPERTIES = -7;

// The object's link to its host: the client site and the verbs.
class IOleObject : public IUnknownObject {
  public:
    // The host's site (kept, not owned; null detaches).
    virtual HResult SetClientSite(Site* site) = 0;
    // Primary and show succeed at once; properties opens the property page.
    virtual HResult DoVerb(int32_t verb) = 0;
    // The verbs the object offers, standard ones included.
    virtual std::vector<int32_t> EnumVerbs() = 0;

  protected:
    ~IOleObject() = default;
};

// Receives the events of _DActiveKestrovaEvents (DblClick, DISPID -601).
class IEventSink {
  public:
    virtual void OnEvent(int32_t dispid) = 0;

  protected:
    ~IEventSink() = default;
};
class IConnectionPointObject : public IUnknownObject {
  public:
    // Connects a sink (kept, not owned); *cookie identifies the connection.
    virtual HResult Advise(IEventSink* sink, uint32_t* cookie) = 0;
    virtual HResult Unadvise(uint32_t cookie) = 0;

  protected:
    ~IConnectionPointObject() = default;
};

// One item of the control's context menu, as the control's menu resource gives it.
struct MenuItemInfo {
    int32_t commandId = 0;
    std::string text;  // UTF-8; "&&" stands for one "&"
    bool enabled = true;
    friend bool operator==(const MenuItemInfo&, const MenuItemInfo&) = default;
};

// The control's window, the counterpart of in-place activation and view drawing. The host owns
// the real window and forwards its creation, painting, the left double-click and the context
// menu here. The control answers through the host's Site (give it first, with SetClientSite):
// invalidation, message boxes, the file and colour dialogs and its modal dialogs. Calls that may
// open a dialog return only when it has closed.
class IControlWindowObject : public IUnknownObject {
  public:
    // Window creation: the automatic load, normalization and assessment when InputImageURL is
    // set. kS_FALSE (and nothing runs) while the window exists.
    virtual HResult CreateControlWindow() = 0;
    // The window is gone; a later CreateControlWindow is a new window. kS_FALSE when none existed.
    virtual HResult DestroyControlWindow() = 0;
    // Paints the control onto canvas over bounds (the client area, device pixels).
    virtual HResult Draw(Canvas* canvas, const Rect& bounds) = 0;
    // A left double-click at `at`: the manual normalization flow unless SilentMode, then DblClick
    // to every sink connected at the connection point.
    virtual HResult LButtonDblClk(Point at) = 0;
    // The menu for a right click: kS_OK with its items in order, or kS_FALSE and no items when
    // the control shows none (MenuMode FALSE).
    virtual HResult GetContextMenu(std::vector<MenuItemInfo>* items) = 0;
    // Runs the item the user chose. kE_INVALIDARG for an id the menu lacks or a disabled item.
    virtual HResult MenuCommand(int32_t commandId) = 0;

  protected:
    ~IControlWindowObject() = default;
};

class IClassFactoryObject : public IUnknownObject {
  public:
    // A new object each call. Aggregation is not supported (outer must be null).
    virtual HResult CreateInstance(IUnknownObject* outer, const Guid& iid, void** out) = 0;
    virtual HResult LockServer(bool lock) = 0;

  protected:
    ~IClassFactoryObject() = default;
};

}  // namespace kestrova
