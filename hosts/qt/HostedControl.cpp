/*
 * Gives the Qt host one way to reach a control, whether it is an object in this program or one
 * made by the registered module. LinkedControl calls the control and its dispatch functions
 * directly; ModuleControl goes through interface pointers that it acquires in Create and releases
 * in its destructor. Both look members up by name and turn failures into an empty optional or
 * false. OpenModuleControl joins the two worlds by copying the settings of a linked control into a
 * module control.
 */
#include "hosts/qt/HostedControl.h"

#include <utility>

#include "control/Dispatch.h"
#include "control/Persistence.h"

namespace kestrova::qt {

int32_t HostedControl::Number(std::string_view name) {
    const std::optional<Variant> v = Get(name);
    // A failed read also gives 0, so callers that must tell the two apart need Get.
    return v ? v->AsLong() : 0;
}

// ---- Linked ----------------------------------------------------------------------------------

void LinkedControl::CreateWindow() {
    // DestroyWindow clears the flag, so a later window starts the control again.
    if (created_) return;
    created_ = true;
    control_.OnCreateWindow();
}

std::vector<MenuItemInfo> LinkedControl::ContextMenu() {
    if (!control_.WantsContextMenu()) return {};
    return control_.ContextMenu();
}

std::optional<Variant> LinkedControl::Get(std::string_view name) {
    const DispatchMember* m = FindMember(name);
    Variant v;
    if (!m || GetProperty(control_, m->dispid, &v) != DispatchError::kOk) return std::nullopt;
    return v;
}

std::optional<Variant> LinkedControl::Call(std::string_view name) {
    const DispatchMember* m = FindMember(name);
    Variant v;
    if (!m || Invoke(control_, m->dispid, InvokeKind::kMethod, {}, &v) != DispatchError::kOk)
        return std::nullopt;
    return v;
}

bool LinkedControl::Put(std::string_view name, const Variant& value, std::string* error) {
    const DispatchMember* m = FindMember(name);
    if (!m) {
        if (error) *error = "unknown property " + std::string(name);
        return false;
    }
    const DispatchError e = PutProperty(control_, m->dispid, value);
    if (e != DispatchError::kOk && error) *error = to_string(e);
    return e == DispatchError::kOk;
}

// ---- Module ----------------------------------------------------------------------------------

struct ModuleControl::Sink final : IEventSink {
    explicit Sink(std::function<void()> h) : handler(std::move(h)) {}
    void OnEvent(int32_t dispid) override {
        if (dispid == kDispidDblClick && handler) handler();
    }
    std::function<void()> handler;
    // Filled in by Advise; Unadvise and DisconnectDblClick find the sink by it.
    uint32_t cookie = 0;
};

std::unique_ptr<ModuleControl> ModuleControl::Create(const PropertyBag& bag, std::string* error,
                                                     const std::filesystem::path& registry) {
    // The constructor is private, which rules out make_unique. From here on each early return
    // destroys c, and the destructor releases whichever interfaces were already obtained.
    std::unique_ptr<ModuleControl> c(new ModuleControl());
    std::string why;
    HResult hr = CreateInstanceByProgID(kControlProgID, kIID_IDispatch,
                                        reinterpret_cast<void**>(&c->dispatch_), &why, registry);
    if (!Succeeded(hr)) {
        if (error) *error = why;
        return nullptr;
    }
    IPersistPropertyBagObject* persist = nullptr;
    const bool complete = Succeeded(c->dispatch_->QueryInterface(
                              kIID_IOleObject, reinterpret_cast<void**>(&c->ole_))) &&
                          Succeeded(c->dispatch_->QueryInterface(
                              kIID_IControlWindow, reinterpret_cast<void**>(&c->window_))) &&
                          Succeeded(c->dispatch_->QueryInterface(
                              kIID_IConnectionPoint, reinterpret_cast<void**>(&c->events_))) &&
                          Succeeded(c->dispatch_->QueryInterface(
                              kIID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)));
    if (!complete) {
        if (persist) persist->Release();
        if (error)
            *error =
                "the registered control lacks its window, site, event or persistence interfaces";
        return nullptr;
    }
    hr = persist->Load(bag);
    // persist is a local reference that the destructor does not know, so it is released here
    // whether Load succeeded or not.
    persist->Release();
    if (!Succeeded(hr)) {
        if (error) *error = "the control did not take its properties: " + HResultText(hr);
        return nullptr;
    }
    return c;
}

// Events and site are cut off before the interfaces are released, so the control no longer holds
// pointers into the host. After a failed Create some pointers are still null; sinks_ is then
// empty, so events_ is not used.
ModuleControl::~ModuleControl() {
    for (const auto& sink : sinks_)
        events_->Unadvise(sink->cookie);
    if (ole_) ole_->SetClientSite(nullptr);
    for (IUnknownObject* i :
         std::initializer_list<IUnknownObject*>{events_, window_, ole_, dispatch_})
        if (i) i->Release();
}

std::vector<MenuItemInfo> ModuleControl::ContextMenu() {
    std::vector<MenuItemInfo> items;
    // Any code other than kS_OK, even another success code, counts as no menu.
    if (window_->GetContextMenu(&items) != kS_OK) items.clear();
    return items;
}

// Shared by Get and Call, which differ only in the invoke kind. An unknown name and a failed call
// look the same to the caller.
std::optional<Variant> ModuleControl::Access(std::string_view name, InvokeKind kind) {
    int32_t dispid = 0;
    Variant v;
    if (!Succeeded(dispatch_->GetIDsOfNames(std::string(name), &dispid)) ||
        !Succeeded(dispatch_->Invoke(dispid, kind, nullptr, 0, &v, nullptr)))
        return std::nullopt;
    return v;
}

std::optional<Variant> ModuleControl::Get(std::string_view name) {
    return Access(name, InvokeKind::kGet);
}

std::optional<Variant> ModuleControl::Call(std::string_view name) {
    return Access(name, InvokeKind::kMethod);
}

bool ModuleControl::Put(std::string_view name, const Variant& value, std::string* error) {
    int32_t dispid = 0;
    DispatchError why = DispatchError::kOk;
    if (!Succeeded(dispatch_->GetIDsOfNames(std::string(name), &dispid))) {
        if (error) *error = "unknown property " + std::string(name);
        return false;
    }
    if (!Succeeded(dispatch_->Invoke(dispid, InvokeKind::kPut, &value, 1, nullptr, &why))) {
        if (error) *error = to_string(why);
        return false;
    }
    return true;
}

uint32_t ModuleControl::ConnectDblClick(std::function<void()> handler) {
    auto sink = std::make_unique<Sink>(std::move(handler));
    // Advise receives the sink's address and writes the cookie into it. The vector holds pointers,
    // so the sink stays at that address when the vector grows. If Advise fails, the sink is freed
    // and 0 is returned.
    if (!Succeeded(events_->Advise(sink.get(), &sink->cookie))) return 0;
    const uint32_t cookie = sink->cookie;
    sinks_.push_back(std::move(sink));
    return cookie;
}

// An unknown cookie does nothing. The erase invalidates the iterator, so the loop ends right after
// it.
void ModuleControl::DisconnectDblClick(uint32_t cookie) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if ((*it)->cookie != cookie) continue;
        events_->Unadvise(cookie);
        // A handler may disconnect itself while it runs: its sink lives on until the end.
        retired_.push_back(std::move(*it));
        sinks_.erase(it);
        return;
    }
}

// The properties go over as a property bag, loaded while the control is being created. If the
// password cannot be set, the new control is destroyed and the result is null.
std::unique_ptr<HostedControl> OpenModuleControl(CActiveKestrovaCtrl& settings,
                                                 std::string* error) {
    std::unique_ptr<ModuleControl> c =
        ModuleControl::Create(SaveToPropertyBag(settings, false), error);
    // A saved state never carries the password; hand it over on its own.
    if (c && !settings.m_loginPW.empty() &&
        !c->Put("LoginPW", Variant::String(settings.m_loginPW), error))
        return nullptr;
    return c;
}

}  // namespace kestrova::qt
