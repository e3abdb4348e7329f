// The COM-style objects of the module. Reference counts are atomic so that a host may release
// from any thread, but every other call stays on the thread that created the object.
#include "control/ClassFactory.h"

#include <atomic>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/ObjectSafety.h"
#include "control/Persistence.h"

namespace kestrova {

// Lets a host create the control and its property page and drive them through reference-counted
// interfaces. GetClassObject hands out one of two static factories, CreateInstance makes an
// object, and QueryInterface on that object leads to its other interfaces. The control object
// embeds the control, forwards calls to it and turns the outcomes into HResult values. Two
// module-wide counters, fed by object lifetimes, factory references and LockServer, decide what
// CanUnloadNow answers.
const Guid kIID_IPropertyPageObject{
    0xA7CF8621, 0xA27B, 0x4B7C, {0x95, 0xAB, 0x72, 0x06, 0x7D, 0xF1, 0x83, 0x0F}};

namespace {

// A control or page counts once here however many references it has, while a factory counts once
// per reference.
std::atomic<long> g_liveObjects{0};
std::atomic<long> g_serverLocks{0};

// Only truncated input and I/O errors keep a code of their own; the other failures, such as
// kBadChecksum, all become kE_FAIL, so a host can't tell them apart. The switch has no default,
// which lets a compiler warn when a new PersistError is not mapped.
HResult FromPersist(const PersistResult& r) {
    switch (r.error) {
        case PersistError::kOk:
            return kS_OK;
        case PersistError::kTruncated:
            return kSTG_E_READFAULT;
        case PersistError::kIo:
            return kSTG_E_WRITEFAULT;
        case PersistError::kBadMagic:
        case PersistError::kUnsupportedVersion:
        case PersistError::kBadLength:
        case PersistError::kBadChecksum:
        case PersistError::kWrongType:
        case PersistError::kOutOfRange:
        case PersistError::kBadLine:
        case PersistError::kUnrepresentable:
            return kE_FAIL;
    }
    return kE_FAIL;
}

// Counts itself among the module's live objects for its whole life.
class LiveObject {
  protected:
    LiveObject() { ++g_liveObjects; }
    // As a base class this is destroyed after the members of the derived object, so the count
    // drops only once the embedded control is gone and CanUnloadNow can't answer kS_OK while it is
    // still being torn down.
    ~LiveObject() { --g_liveObjects; }
    LiveObject(const LiveObject&) = delete;
    LiveObject& operator=(const LiveObject&) = delete;
};

class CControlObject final : public IDispatchObject,
                             public IObjectSafetyObject,
                             public IPersistStreamObject,
                             public IPersistPropertyBagObject,
                             public IOleObject,
                             public IConnectionPointObject,
                             public IControlWindowObject,
                             private LiveObject {
  public:
    // The casts matter: each interface base may sit at its own address, and the host reads the
    // void pointer back as exactly the interface it asked for. IUnknown is answered with the
    // dispatch base each time, because COM hosts compare IUnknown pointers to decide whether two
    // interfaces belong to one object.
    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out) return kE_POINTER;
        *out = nullptr;
        if (iid == kIID_IUnknown || iid == kIID_IDispatch || iid == kDIID_DActiveKestrova)
            *out = static_cast<IDispatchObject*>(this);
        else if (iid == kIID_IObjectSafety)
            *out = static_cast<IObjectSafetyObject*>(this);
        else if (iid == kIID_IPersistStream)
            *out = static_cast<IPersistStreamObject*>(this);
        else if (iid == kIID_IPersistPropertyBag)
            *out = static_cast<IPersistPropertyBagObject*>(this);
        else if (iid == kIID_IOleObject)
            *out = static_cast<IOleObject*>(this);
        else if (iid == kIID_IConnectionPoint)
            *out = static_cast<IConnectionPointObject*>(this);
        else if (iid == kIID_IControlWindow)
            *out = static_cast<IControlWindowObject*>(this);
        else
            return kE_NOINTERFACE;
        AddRef();
        return kS_OK;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        // The count is copied first because refs_ no longer exists after the delete.
        const uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // Dispatch.
    HResult GetIDsOfNames(const std::string& name, int32_t* dispid) override {
        if (!dispid) return kE_POINTER;
        return HResultOf(GetIdOfName(name, dispid));
    }
    HResult Invoke(int32_t dispid, InvokeKind kind, const Variant* args, size_t count,
                   Variant* result, DispatchError* error) override {
        // A null args is accepted with a count of 0, the plain call without arguments, and becomes
        // an empty span.
        if (!args && count) return kE_POINTER;
        // The kestrova:: prefix is needed: inside the class the plain name finds this member
        // function instead of the one working on the dispatch table.
        const DispatchError e =
            kestrova::Invoke(control_, dispid, kind, std::span<const Variant>(args, count), result);
        if (error) *error = e;
        return HResultOf(e);
    }

    // Safety.
    HResult GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                      uint32_t* enabled) override {
        return kestrova::GetInterfaceSafetyOptions(iid, supported, enabled);
    }
    HResult SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask, uint32_t enabled) override {
        // The option bits are acted on only after the request was accepted. A bit must be set in
        // both mask and enabled: one in mask alone switches the option off, which neither confines
        // the control nor lifts an earlier confinement.
        const HResult hr = kestrova::SetInterfaceSafetyOptions(iid, mask, enabled);
        // A host that asks for either option will let untrusted scripts or data drive the
        // control: from now on its local files stay in the allowed folders.
        if (hr == kS_OK && (mask & enabled & (kSafeForUntrustedCaller | kSafeForUntrustedData)))
            control_.ConfineLocalFiles();
        return hr;
    }

    // Persistence (both forms share InitNew).
    HResult InitNew() override {
        kestrova::InitNew(control_);
        return kS_OK;
    }
    // By COM convention kS_OK means there are changes to save and kS_FALSE means there are none,
    // so testing for mere success would not tell them apart.
    HResult IsDirty() override { return control_.IsModified() ? kS_OK : kS_FALSE; }
    HResult Load(const uint8_t* data, size_t size, size_t* consumed) override {
        if (!data && size) return kE_POINTER;
        return FromPersist(
            LoadFromStream(control_, std::span<const uint8_t>(data, size), consumed));
    }
    HResult Save(std::vector<uint8_t>* out, bool clearDirty) override {
        if (!out) return kE_POINTER;
        *out = SaveToStream(control_, clearDirty);
        return kS_OK;
    }
    HResult Load(const PropertyBag& bag) override {
        return FromPersist(LoadFromPropertyBag(control_, bag));
    }
    HResult Save(PropertyBag* out, bool clearDirty) override {
        if (!out) return kE_POINTER;
        *out = SaveToPropertyBag(control_, clearDirty);
        return kS_OK;
    }

    // Site and verbs.
    HResult SetClientSite(Site* site) override {
        // The control keeps the bare pointer and takes no reference, so the site must outlive the
        // control or be replaced, for instance by null, before it goes away.
        control_.SetSite(site);
        return kS_OK;
    }
    HResult DoVerb(int32_t verb) override {
        const SelfReference hold(*this);
        // The control's DoVerb returns false both for an unknown verb and for a failed one.
        // Sorting out the known verbs here lets the host see kE_NOTIMPL for the first and kE_FAIL
        // for the second.
        if (verb == kOLEIVERB_PRIMARY || verb == kOLEIVERB_SHOW || verb == kOLEIVERB_PROPERTIES)
            return control_.DoVerb(verb) ? kS_OK : kE_FAIL;
        return kE_NOTIMPL;
    }
    std::vector<int32_t> EnumVerbs() override {
        return {kOLEIVERB_PRIMARY, kOLEIVERB_SHOW, kOLEIVERB_PROPERTIES};
    }

    // Events.
    HResult Advise(IEventSink* sink, uint32_t* cookie) override {
        if (!sink || !cookie) return kE_POINTER;
        *cookie = control_.ConnectDblClick([sink] { sink->OnEvent(kDispidDblClick); });
        return kS_OK;
    }
    HResult Unadvise(uint32_t cookie) override {
        return control_.DisconnectDblClick(cookie) ? kS_OK : kE_INVALIDARG;
    }

    // Window.
    HResult CreateControlWindow() override {
        if (window_) return kS_FALSE;
        const SelfReference hold(*this);
        // Set before the automatic load starts, so a call that comes back in while that load runs
        // gets kS_FALSE instead of starting a second one.
        window_ = true;
        control_.OnCreateWindow();
        return kS_OK;
    }
    HResult DestroyControlWindow() override {
        if (!window_) return kS_FALSE;
        // Only the flag is reset; the photo and results stay in the control. A later
        // CreateControlWindow runs OnCreateWindow again.
        window_ = false;
        return kS_OK;
    }
    HResult Draw(Canvas* canvas, const Rect& bounds) override {
        if (!canvas) return kE_POINTER;
        control_.OnDraw(*canvas, bounds);
        return kS_OK;
    }
    HResult LButtonDblClk(Point at) override {
        const SelfReference hold(*this);
        control_.OnLButtonDblClk(at);
        return kS_OK;
    }
    HResult GetContextMenu(std::vector<MenuItemInfo>* items) override {
        if (!items) return kE_POINTER;
        // Emptied first so that a caller reusing its list sees no old items when the menu is
        // switched off.
        items->clear();
        if (!control_.WantsContextMenu()) return kS_FALSE;
        *items = control_.ContextMenu();
        return kS_OK;
    }
    HResult MenuCommand(int32_t commandId) override {
        // The command is checked against the menu as it is now, not as it was when the host
        // fetched it, so an item disabled since then is refused just like an unknown id.
        for (const MenuItemInfo& item : control_.ContextMenu()) {
            if (item.commandId != commandId) continue;
            if (!item.enabled) return kE_INVALIDARG;
            const SelfReference hold(*this);
            control_.OnMenuCommand(commandId);
            return kS_OK;
        }
        return kE_INVALIDARG;
    }

  private:
    // Keeps the object alive while a call that may run a dialog is in progress: the host may
    // release its last reference from inside that dialog's event loop.
    class SelfReference {
      public:
        explicit SelfReference(CControlObject& object) : object_(object) { object_.AddRef(); }
        ~SelfReference() { object_.Release(); }
        SelfReference(const SelfReference&) = delete;
        SelfReference& operator=(const SelfReference&) = delete;

      private:
        CControlObject& object_;
    };

    // Starts at 1 for the creator; CreateInstance gives that reference up again.
    std::atomic<uint32_t> refs_{1};
    bool window_ = false;
    CActiveKestrovaCtrl control_;
};

class CPropPageObject final : public IPropertyPageObject, private LiveObject {
  public:
    ~CPropPageObject() { Drop(); }
    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out) return kE_POINTER;
        *out = nullptr;
        if (!(iid == kIID_IUnknown || iid == kIID_IPropertyPageObject)) return kE_NOINTERFACE;
        *out = static_cast<IPropertyPageObject*>(this);
        AddRef();
        return kS_OK;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        const uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HResult SetObjects(IUnknownObject* const* objects, size_t count) override {
        if (!objects && count) return kE_POINTER;
        // The old controls are released before the new ones are counted, so the caller must hold
        // its own reference to each object it passes. Null entries are skipped: a list of two
        // controls and one null gives an ObjectCount of 2.
        Drop();
        for (size_t i = 0; i < count; ++i) {
            if (!objects[i]) continue;
            objects[i]->AddRef();
            objects_.push_back(objects[i]);
        }
        return kS_OK;
    }
    size_t ObjectCount() const override { return objects_.size(); }

  private:
    void Drop() {
        for (IUnknownObject* o : objects_)
            o->Release();
        objects_.clear();
    }
    std::atomic<uint32_t> refs_{1};
    std::vector<IUnknownObject*> objects_;
};

// One factory per class. Factories live as long as the module; their references count among
// the live objects so that the module is not unloaded under a host that holds one.
template <typename Object, typename Interface>
class CFactory final : public IClassFactoryObject {
  public:
    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out) return kE_POINTER;
        *out = nullptr;
        if (!(iid == kIID_IUnknown || iid == kIID_IClassFactory)) return kE_NOINTERFACE;
        *out = static_cast<IClassFactoryObject*>(this);
        AddRef();
        return kS_OK;
    }
    // Both counters move together, and reaching zero deletes nothing, because the factories are
    // static objects.
    uint32_t AddRef() override {
        ++g_liveObjects;
        return ++refs_;
    }
    uint32_t Release() override {
        --g_liveObjects;
        return --refs_;
    }
    HResult CreateInstance(IUnknownObject* outer, const Guid& iid, void** out) override {
        if (!out) return kE_POINTER;
        *out = nullptr;
        if (outer) return kCLASS_E_NOAGGREGATION;
        Object* object = new (std::nothrow) Object();
        if (!object) return kE_OUTOFMEMORY;
        // On success the count goes from 1 to 2 here and back to 1 below, leaving the caller's
        // reference. For an unsupported iid it stays at 1, so the Release below destroys the
        // object and out remains null.
        const HResult hr = object->QueryInterface(iid, out);
        static_cast<Interface*>(object)->Release();  // the QueryInterface reference remains
        return hr;
    }
    // The lock count is shared by both factories, so a lock taken through one can be undone
    // through the other. A surplus unlock is ignored at zero.
    HResult LockServer(bool lock) override {
        if (lock)
            ++g_serverLocks;
        else if (g_serverLocks > 0)
            --g_serverLocks;
        return kS_OK;
    }

  private:
    // Starts at 0, unlike the objects, since a static factory has no creator holding a reference;
    // an unused factory therefore doesn't keep the module loaded.
    std::atomic<uint32_t> refs_{0};
};

CFactory<CControlObject, IDispatchObject> g_controlFactory;
CFactory<CPropPageObject, IPropertyPageObject> g_propPageFactory;

}  // namespace

HResult GetClassObject(const Guid& clsid, const Guid& iid, void** out) {
    if (!out) return kE_POINTER;
    *out = nullptr;
    // Success adds a factory reference that the caller must release, or CanUnloadNow keeps
    // answering kS_FALSE.
    if (clsid == kCLSID_ActiveKestrova) return g_controlFactory.QueryInterface(iid, out);
    if (clsid == kCLSID_ActiveKestrovaPropPage) return g_propPageFactory.QueryInterface(iid, out);
    return kCLASS_E_CLASSNOTAVAILABLE;
}

HResult CanUnloadNow() {
    return g_liveObjects == 0 && g_serverLocks == 0 ? kS_OK : kS_FALSE;
}

// One factory pointer plus one control held through three interfaces gives 2.
long LiveObjectCount() {
    return g_liveObjects;
}

}  // namespace kestrova
