// The control as the Qt host sees it, whether the host links it (LinkedControl) or creates it the
// way any host does, by ProgID through the registry, dlopen and the class factory (ModuleControl):
// the site, the window surface, members by name, the verbs and the DblClick event. Nothing of Qt
// crosses to the control; a module control is reached through its interfaces only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Interfaces.h"
#include "control/Registry.h"

namespace kestrova::qt {

class HostedControl {
  public:
    virtual ~HostedControl() = default;

    // The host's site; null detaches it.
    virtual void SetSite(Site* site) = 0;
    // Window creation with the control's automatic run; once per window.
    virtual void CreateWindow() = 0;
    virtual void DestroyWindow() = 0;
    virtual void Draw(Canvas& canvas, const Rect& bounds) = 0;
    virtual void LButtonDblClk(Point at) = 0;
    // The context menu's items; empty when the control shows no menu.
    virtual std::vector<MenuItemInfo> ContextMenu() = 0;
    virtual void MenuCommand(int commandId) = 0;
    virtual bool DoVerb(int verb) = 0;

    // A property's value, or a method without arguments run, by name (any case); nothing when the
    // name is unknown or the call failed.
    virtual std::optional<Variant> Get(std::string_view name) = 0;
    virtual std::optional<Variant> Call(std::string_view name) = 0;
    // Sets a property; false with a reason on failure.
    virtual bool Put(std::string_view name, const Variant& value, std::string* error) = 0;

    // DblClick handlers, run after the control's own double-click handling.
    virtual uint32_t ConnectDblClick(std::function<void()> handler) = 0;
    virtual void DisconnectDblClick(uint32_t cookie) = 0;

    // Shorthand of Get for the result codes and the score.
    int32_t Number(std::string_view name);
};

// A control linked into this program (not owned).
class LinkedControl final : public HostedControl {
  public:
    explicit LinkedControl(CActiveKestrovaCtrl& control) : control_(control) {}
    CActiveKestrovaCtrl& control() { return control_; }

    void SetSite(Site* site) override { control_.SetSite(site); }
    void CreateWindow() override;
    void DestroyWindow() override { created_ = false; }
    void Draw(Canvas& canvas, const Rect& bounds) override { control_.OnDraw(canvas, bounds); }
    void LButtonDblClk(Point at) override { control_.OnLButtonDblClk(at); }
    std::vector<MenuItemInfo> ContextMenu() override;
    void MenuCommand(int commandId) override { control_.OnMenuCommand(commandId); }
    bool DoVerb(int verb) override { return control_.DoVerb(verb); }
    std::optional<Variant> Get(std::string_view name) override;
    std::optional<Variant> Call(std::string_view name) override;
    bool Put(std::string_view name, const Variant& value, std::string* error) override;
    uint32_t ConnectDblClick(std::function<void()> handler) override {
        return control_.ConnectDblClick(std::move(handler));
    }
    void DisconnectDblClick(uint32_t cookie) override { control_.DisconnectDblClick(cookie); }

  private:
    CActiveKestrovaCtrl& control_;
    bool created_ = false;
};

// A control object of the registered module, held through its interfaces.
class ModuleControl final : public HostedControl {
  public:
    // Creates the control by its ProgID from the registry and loads bag into it, as a web page
    // gives its parameters. Null with *error set when the class is not registered, the module does
    // not open, or the object lacks an interface the host needs.
    static std::unique_ptr<ModuleControl> Create(
        const PropertyBag& bag, std::string* error,
        const std::filesystem::path& registry = RegistryFile::DefaultPath());
    ~ModuleControl() override;
    ModuleControl(const ModuleControl&) = delete;
    ModuleControl& operator=(const ModuleControl&) = delete;

    void SetSite(Site* site) override { ole_->SetClientSite(site); }
    void CreateWindow() override { window_->CreateControlWindow(); }
    void DestroyWindow() override { window_->DestroyControlWindow(); }
    void Draw(Canvas& canvas, const Rect& bounds) override { window_->Draw(&canvas, bounds); }
    void LButtonDblClk(Point at) override { window_->LButtonDblClk(at); }
    std::vector<MenuItemInfo> ContextMenu() override;
    void MenuCommand(int commandId) override { window_->MenuCommand(commandId); }
    bool DoVerb(int verb) override { return Succeeded(ole_->DoVerb(verb)); }
    std::optional<Variant> Get(std::string_view name) override;
    std::optional<Variant> Call(std::string_view name) override;
    bool Put(std::string_view name, const Variant& value, std::string* error) override;
    uint32_t ConnectDblClick(std::function<void()> handler) override;
    void DisconnectDblClick(uint32_t cookie) override;

  private:
    ModuleControl() = default;
    std::optional<Variant> Access(std::string_view name, InvokeKind kind);

    struct Sink;
    IDispatchObject* dispatch_ = nullptr;
    IOleObject* ole_ = nullptr;
    IControlWindowObject* window_ = nullptr;
    IConnectionPointObject* events_ = nullptr;
    std::vector<std::unique_ptr<Sink>> sinks_;
    std::vector<std::unique_ptr<Sink>> retired_;
};

// kestrova-gui --module: a control of the registered module that takes over the properties set on
// settings (the command line's --set and --props). Null with *error set on failure.
std::unique_ptr<HostedControl> OpenModuleControl(CActiveKestrovaCtrl& settings, std::string* error);

}  // namespace kestrova::qt
