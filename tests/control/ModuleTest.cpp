// Registration in the registry file, and the module opened through dlopen as a host opens it.
#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "control/ClassFactory.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "control/Registry.h"
#include "tests/control/ControlTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const char kModulePath[] = KESTROVA_BINARY_DIR "/lib/libactivekestrova.so";

std::string ClsidKey(const Guid& g) {
    return "CLSID\\" + to_string(g);
}

TEST(Registration, RegisteringTwiceSucceedsWithTheSameKeys) {
    test::ScratchDir dir;
    const fs::path reg = dir / "kestrova" / "registry.ini";  // the folder is created
    std::string error;
    ASSERT_EQ(RegisterServer("/opt/k/libactivekestrova.so", reg, &error), kS_OK) << error;
    // The file is compared as bytes, so registering again may neither add a key nor change the
    // order of the existing ones.
    const std::string once = test::ReadFile(reg.string());
    ASSERT_EQ(RegisterServer("/opt/k/libactivekestrova.so", reg, &error), kS_OK) << error;
    EXPECT_EQ(test::ReadFile(reg.string()), once) << "a second registration changed the file";

    RegistryFile r;
    ASSERT_TRUE(r.Load(reg, &error)) << error;
    const std::string c = ClsidKey(kCLSID_ActiveKestrova);
    const std::string p = ClsidKey(kCLSID_ActiveKestrovaPropPage);
    const std::string libid = to_string(kLIBID_ACTIVEKESTROVALib);
    struct Want {
        std::string key, name, value;
    };
    // An empty name stands for the default value of a key. The library path given to
    // RegisterServer has to come back in InprocServer32 and, followed by ", 1", in
    // ToolboxBitmap32.
    const Want wants[] = {
        {c, "", "ActiveKestrova Control"},
        {c + "\\InprocServer32", "", "/opt/k/libactivekestrova.so"},
        {c + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {c + "\\ProgID", "", "ACTIVEKESTROVA.ActiveKestrovaCtrl.1"},
        {c + "\\MiscStatus\\1", "", "131473"},
        {c + "\\TypeLib", "", libid},
        {c + "\\Version", "", "1.0"},
        {c + "\\ToolboxBitmap32", "", "/opt/k/libactivekestrova.so, 1"},
        {"ACTIVEKESTROVA.ActiveKestrovaCtrl.1\\CLSID", "", to_string(kCLSID_ActiveKestrova)},
        {p, "", "ActiveKestrova Property Page"},
        {p + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {"ACTIVEKESTROVA.ActiveKestrovaPropPage.1\\CLSID", "",
         to_string(kCLSID_ActiveKestrovaPropPage)},
        {"TypeLib\\" + libid + "\\1.0", "", "ActiveKestrova ActiveX Control module"},
        {"TypeLib\\" + libid + "\\1.0", "HelpFile", "ActiveKestrova.hlp"},
        {"Interface\\" + to_string(kDIID_DActiveKestrova), "", "_DActiveKestrova"},
        {"Interface\\" + to_string(kDIID_DActiveKestrovaEvents), "HelpString",
         "Event interface for ActiveKestrova Control"},
    };
    // A missing value is turned into "<missing>" so that it cannot pass for one that is present
    // but empty.
    for (const Want& w : wants)
        EXPECT_EQ(r.GetValue(w.key, w.name).value_or("<missing>"), w.value)
            << "[" << w.key << "] " << w.name;
    EXPECT_TRUE(r.HasKey(c + "\\Control"));
    EXPECT_FALSE(r.HasKey(c + "\\Insertable")) << "the control is not insertable";
    // Keys compare without case, as the platform registry does.
    EXPECT_TRUE(r.GetValue("activekestrova.activekestrovactrl.1\\clsid").has_value());
}

TEST(Registration, UnregisterRemovesOurKeysKeepsOthersAndFailsWhenNothingIsLeft) {
    test::ScratchDir dir;
    const fs::path reg = dir / "registry.ini";
    // A foreign class is already in the file. Registration must add to it and removal must take
    // out just our own keys, so the count goes back to 1.
    test::WriteFile(reg.string(), "[CLSID\\{11111111-2222-3333-4444-555555555555}]\n@=Other\n");
    std::string error;
    ASSERT_EQ(RegisterServer("/m.so", reg, &error), kS_OK) << error;
    ASSERT_EQ(UnregisterServer(reg, &error), kS_OK) << error;

    RegistryFile r;
    ASSERT_TRUE(r.Load(reg, &error));
    EXPECT_EQ(r.KeyCount(), 1u) << test::ReadFile(reg.string());
    EXPECT_EQ(r.GetValue("CLSID\\{11111111-2222-3333-4444-555555555555}").value_or(""), "Other");

    // With our keys gone the second removal has nothing to take away and fails, with the reason in
    // the error text.
    EXPECT_EQ(UnregisterServer(reg, &error), kSELFREG_E_TYPELIB);
    EXPECT_NE(error.find("not registered"), std::string::npos) << error;
}

TEST(Registration, BrokenOrUnwritableRegistryFailsAtTheTypeLibraryStepAndLosesNothing) {
    test::ScratchDir dir;
    const fs::path reg = dir / "registry.ini";
    // The third line has no equals sign, so the message carries ":3:". Both calls must fail before
    // they write, because saving after a partial load would lose what could not be read.
    const std::string broken = "[CLSID\\{1}]\n@=x\nthis line has no equals sign\n";
    test::WriteFile(reg.string(), broken);
    std::string error;
    EXPECT_EQ(RegisterServer("/m.so", reg, &error), kSELFREG_E_TYPELIB);
    EXPECT_NE(error.find(":3:"), std::string::npos) << "the message names the line: " << error;
    EXPECT_EQ(UnregisterServer(reg, &error), kSELFREG_E_TYPELIB);
    EXPECT_EQ(test::ReadFile(reg.string()), broken) << "a broken registry was overwritten";

    // A registry whose folder is a plain file cannot be written.
    test::WriteFile((dir / "plain").string(), "x");
    // The parent path is a regular file, so the folder cannot be created, and the failure has the
    // same code as a broken file.
    EXPECT_EQ(RegisterServer("/m.so", dir / "plain" / "registry.ini", &error), kSELFREG_E_TYPELIB);
    EXPECT_FALSE(error.empty());
}

TEST(CreateByProgID, UnknownOrMissingServerIsNamed) {
    test::ScratchDir dir;
    const fs::path reg = dir / "registry.ini";
    // A non-null starting value shows that a failed creation sets the output to null.
    void* out = reinterpret_cast<void*>(1);
    std::string error;
    EXPECT_EQ(CreateInstanceByProgID(kControlProgID, kIID_IDispatch, &out, &error, reg),
              kREGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(error.find("not registered"), std::string::npos) << error;

    // Registration records the path without needing the library to exist. The lack shows up only
    // at creation, which then gives another code, kCO_E_DLLNOTFOUND, and names the file.
    ASSERT_EQ(RegisterServer((dir / "gone.so").string(), reg, &error), kS_OK) << error;
    EXPECT_EQ(CreateInstanceByProgID(kControlProgID, kIID_IDispatch, &out, &error, reg),
              kCO_E_DLLNOTFOUND);
    EXPECT_NE(error.find("gone.so"), std::string::npos) << error;
}

// ---- The module through dlopen ---------------------------------------------------------------
// Loading the module starts its own engine and, when that fails, ends the process; so every
// scenario runs in a child process and reports through its exit status.

#define CHILD_CHECK(cond)                                                                 \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #cond); \
            std::_Exit(10);                                                               \
        }                                                                                 \
    } while (0)

// Starts the engine linked into the test itself to learn which outcome a child that loads the
// module should have. The static runs ModuleStartup once per process.
bool EngineStartsInThisBuild() {
    static const bool starts = ModuleStartup();
    return starts;
}

// The body of the child process: a failed check ends it with 10, and reaching the end gives 0. The
// steps depend on their order, since interfaces must be released before the control's count can
// reach 0, and the module may be unloaded only after that.
void RegisterCreateUseReleaseUnload(const std::string& registry) {
    // DllRegisterServer takes no arguments, so the registry path reaches it through the
    // environment. It must be set before registering, and the creation calls below find the same
    // file because they name none.
    setenv("KESTROVA_REGISTRY", registry.c_str(), 1);
    void* handle = dlopen(kModulePath, RTLD_NOW | RTLD_LOCAL);
    CHILD_CHECK(handle != nullptr);
    using EntryFn = HResult (*)();
    using GetClassObjectFn = HResult (*)(const Guid*, const Guid*, void**);
    auto reg = reinterpret_cast<EntryFn>(dlsym(handle, "DllRegisterServer"));
    auto canUnload = reinterpret_cast<EntryFn>(dlsym(handle, "DllCanUnloadNow"));
    auto getClass = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    CHILD_CHECK(reg && canUnload && getClass && dlsym(handle, "DllUnregisterServer"));
    CHILD_CHECK(dlsym(handle, "ModuleStartup") == nullptr);  // nothing else is exported
    CHILD_CHECK(reg() == kS_OK);
    // No object exists yet, so the module may be unloaded. The answer turns to kS_FALSE once the
    // control is created and back after the last release.
    CHILD_CHECK(canUnload() == kS_OK);

    void* none = nullptr;
    const Guid unknownClass{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    CHILD_CHECK(getClass(&unknownClass, &kIID_IClassFactory, &none) == kCLASS_E_CLASSNOTAVAILABLE);

    // Through the registry, as a host creates it.
    IDispatchObject* control = nullptr;
    std::string error;
    CHILD_CHECK(CreateInstanceByProgID(kControlProgID, kIID_IDispatch,
                                       reinterpret_cast<void**>(&control), &error) == kS_OK);
    CHILD_CHECK(control != nullptr);
    CHILD_CHECK(canUnload() == kS_FALSE);
    int32_t id = 0;
    CHILD_CHECK(control->GetIDsOfNames("determinationthresholdlow", &id) == kS_OK && id == 31);
    Variant v;
    CHILD_CHECK(control->Invoke(31, InvokeKind::kGet, nullptr, 0, &v, nullptr) == kS_OK);
    CHILD_CHECK(v == Variant::Short(70));
    const Variant eighty = Variant::String("80");
    CHILD_CHECK(control->Invoke(31, InvokeKind::kPut, &eighty, 1, nullptr, nullptr) == kS_OK);
    DispatchError why = DispatchError::kOk;
    CHILD_CHECK(control->Invoke(33, InvokeKind::kGet, nullptr, 0, &v, &why) ==
                    kDISP_E_MEMBERNOTFOUND &&
                why == DispatchError::kNotAProperty);

    IPersistStreamObject* stream = nullptr;
    // QueryInterface hands out a counted reference, so each successful one here is matched by a
    // Release; a forgotten one would keep the final count above 0.
    CHILD_CHECK(control->QueryInterface(kIID_IPersistStream, reinterpret_cast<void**>(&stream)) ==
                kS_OK);
    // The put of "80" made the control dirty, and saving with true clears that. InitNew brings the
    // threshold back to 70, so the 80 read after Load can come only from the saved bytes.
    CHILD_CHECK(stream->IsDirty() == kS_OK);
    std::vector<uint8_t> saved;
    CHILD_CHECK(stream->Save(&saved, true) == kS_OK && stream->IsDirty() == kS_FALSE);
    CHILD_CHECK(stream->InitNew() == kS_OK);
    CHILD_CHECK(control->Invoke(31, InvokeKind::kGet, nullptr, 0, &v, nullptr) == kS_OK &&
                v == Variant::Short(70));
    size_t consumed = 0;
    CHILD_CHECK(stream->Load(saved.data(), saved.size(), &consumed) == kS_OK &&
                consumed == saved.size());
    CHILD_CHECK(control->Invoke(31, InvokeKind::kGet, nullptr, 0, &v, nullptr) == kS_OK &&
                v == Variant::Short(80));
    // Seven bytes are less than the full stream, so loading reports a read fault.
    CHILD_CHECK(stream->Load(saved.data(), 7, nullptr) == kSTG_E_READFAULT);
    stream->Release();

    IObjectSafetyObject* safety = nullptr;
    CHILD_CHECK(control->QueryInterface(kIID_IObjectSafety, reinterpret_cast<void**>(&safety)) ==
                kS_OK);
    uint32_t supported = 0, enabled = 0;
    CHILD_CHECK(safety->GetInterfaceSafetyOptions(kIID_IDispatch, &supported, &enabled) == kS_OK &&
                supported == 3 && enabled == 3);
    safety->Release();
    CHILD_CHECK(control->QueryInterface(kIID_IClassFactory, &none) == kE_NOINTERFACE);

    struct Sink final : IEventSink {
        void OnEvent(int32_t dispid) override { last = dispid; }
        int32_t last = 0;
    } sink;
    IConnectionPointObject* events = nullptr;
    CHILD_CHECK(control->QueryInterface(kIID_IConnectionPoint, reinterpret_cast<void**>(&events)) ==
                kS_OK);
    uint32_t cookie = 0;
    CHILD_CHECK(events->Advise(&sink, &cookie) == kS_OK && cookie != 0);
    // A cookie is good for one Unadvise; the same one used again is an invalid argument. The sink
    // is a local object, so it is disconnected before the control is let go.
    CHILD_CHECK(events->Unadvise(cookie) == kS_OK && events->Unadvise(cookie) == kE_INVALIDARG);
    events->Release();

    IUnknownObject* page = nullptr;
    CHILD_CHECK(CreateInstanceByProgID(kPropPageProgID, kIID_IUnknown,
                                       reinterpret_cast<void**>(&page), &error) == kS_OK);
    page->Release();

    // Release returns the remaining count. A 0 confirms that the interfaces above were given back,
    // and with page released too nothing holds the module.
    CHILD_CHECK(control->Release() == 0);
    CHILD_CHECK(canUnload() == kS_OK);
    // Creation by ProgID loaded the library a second time, so two references exist, and both must
    // go before the system unloads it.
    CHILD_CHECK(FreeUnusedModules() == 1);  // the registry's copy of the module
    CHILD_CHECK(dlclose(handle) == 0);      // ours: the module unloads now
    // std::exit is used here and not std::_Exit because exit handlers have to run for the leak
    // check.
    std::exit(0);  // leak checking (in sanitizer builds) sees whether unloading freed the stores
}

TEST(ModuleLoad, RegistersCreatesServesAndUnloadsThroughDlopen) {
    ASSERT_TRUE(fs::exists(kModulePath)) << kModulePath << " was not built";
    test::ScratchDir dir;
    const std::string registry = (dir / "registry.ini").string();
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style starts the test binary again and repeats the test up to the death
    // check, so the lines before it run in the child too. The engine's answer picks the expected
    // exit code: 0 for the full run, 1 when loading ends the process.
    if (EngineStartsInThisBuild()) {
        EXPECT_EXIT(RegisterCreateUseReleaseUnload(registry), ::testing::ExitedWithCode(0), "");
    } else {
        // A build whose model data cannot start the engine ends the loading process.
        EXPECT_EXIT(RegisterCreateUseReleaseUnload(registry), ::testing::ExitedWithCode(1),
                    "Kestrova Initialization Fail");
    }
}

TEST(ModuleLoad, WithoutTheClassifierTheLoadingProcessEndsAfterTheMessage) {
    const std::string module = KESTROVA_BINARY_DIR "/lib/libactivekestrova_noclassifier.so";
    ASSERT_TRUE(fs::exists(module)) << module << " was not built";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Exit code 1 comes from the module ending the process while it loads. If dlopen returned, the
    // child would exit with 0 and the check would fail. The brackets in the pattern are escaped
    // because it is a regular expression.
    EXPECT_EXIT(
        {
            dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
            std::_Exit(0);  // not reached when the load ends the process
        },
        ::testing::ExitedWithCode(1), "\\[Kestrova\\] Kestrova Initialization Fail");

    // The same through the registration command: nothing is registered.
    test::ScratchDir dir;
    // The command loads the module in order to register it, so the failed start ends the command
    // itself: status 1, the same message on its error output and no registry file left behind.
    const test::ProcessResult r =
        test::RunProcess((test::BinDir() / "kestrova").string(), {"regsvr", "--module", module},
                         {{"KESTROVA_REGISTRY", (dir / "registry.ini").string()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Kestrova Initialization Fail"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "registry.ini"));
}

}  // namespace
}  // namespace kestrova
