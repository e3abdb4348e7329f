// The control's automation surface as one constant table: every property and method with its
// DISPID, name and type, and the handlers that get, put or invoke it. Hosts reach members by
// DISPID (name lookup first, case-insensitive as automation does), with Variant arguments that
// are converted to the member's types the way a script host expects.
//
// A wrong name, DISPID, kind of access, argument count or argument value is a DispatchError; the
// control is then unchanged. Nothing here throws.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control/Interfaces.h"
#include "control/Variant.h"
#include "dialogs/PropertyPage.h"

namespace kestrova {

class CActiveKestrovaCtrl;

enum class DispatchError {
    kOk,
    kUnknownName,    // no member has that name
    kUnknownDispid,  // no member has that DISPID
    kNotAProperty,   // get or put on a method
    kNotAMethod,     // a method call on a property
    kBadArgCount,    // wrong number of arguments (a put takes one, a get none)
    kTypeMismatch,   // an argument cannot be read as the member's type
    kOverflow,       // a number outside the member's range
};
// A short phrase for messages ("unknown name", ...).
const char* to_string(DispatchError error);
// The automation code of that error (DISP_E_UNKNOWNNAME, ...; kS_OK for kOk).
HResult HResultOf(DispatchError error);

constexpr int32_t kDispidAboutBox = -552;
constexpr int32_t kDispidPrecisePupils = 42;
constexpr int32_t kDispidDblClick = -601;  // the stock double-click event

enum class MemberKind { kProperty, kMethod };

struct DispatchMember {
    int32_t dispid;
    const char* name;
    MemberKind kind;
    VarType type;     // the property's type, or the method's result type (kEmpty: none)
    int argCount;     // methods: number of arguments (0 or 1)
    VarType argType;  // methods: type of the argument when argCount is 1
    const char* argName;
    // True for methods that reach outside the control (files, network, the engine, dialogs the
    // control opens for itself); fuzzers and dry runs validate their calls without running them.
    bool external;
    Variant (*get)(const CActiveKestrovaCtrl&);         // properties
    void (*put)(CActiveKestrovaCtrl&, const Variant&);  // properties; the value has `type`
    Variant (*invoke)(CActiveKestrovaCtrl&, std::span<const Variant>);  // methods; args coerced
};

// The 32 properties (DISPIDs 1 to 32), the 10 methods (33 to 41 and -552) and PrecisePupils
// (42, the precise mode), in DISPID order with AboutBox last.
std::span<const DispatchMember> DispatchTable();
// The member with that DISPID or name (any case), or null.
const DispatchMember* FindMember(int32_t dispid);
const DispatchMember* FindMember(std::string_view name);

struct DispatchEvent {
    int32_t dispid;
    const char* name;
};
// The events of _DActiveKestrovaEvents: DblClick (-601).
std::span<const DispatchEvent> EventTable();

DispatchError GetIdOfName(std::string_view name, int32_t* dispid);

// Validates one access and converts its arguments to the member's types, without running it.
// Ensures: on kOk, *coerced (when given) holds the arguments as the handler receives them.
DispatchError CheckInvoke(int32_t dispid, InvokeKind kind, std::span<const Variant> args,
                          std::vector<Variant>* coerced = nullptr);

// Runs one access: a get (no arguments) answers the property's value; a put (one argument)
// stores it and marks the control modified, nothing more; a method call runs the method.
// result (may be null) receives the value; it is untouched on failure.
DispatchError Invoke(CActiveKestrovaCtrl& control, int32_t dispid, InvokeKind kind,
                     std::span<const Variant> args, Variant* result);

// Shorthands of Invoke.
DispatchError GetProperty(CActiveKestrovaCtrl& control, int32_t dispid, Variant* value);
DispatchError PutProperty(CActiveKestrovaCtrl& control, int32_t dispid, const Variant& value);

// The property page's view of a control, over the dispatch table: names as the table spells
// them (any case), numbers widened (bools 0 or 1, colours unsigned). A write goes through
// PutProperty, so it marks the control modified and nothing more; a name that is unknown, or a
// number outside the property's range, writes nothing.
class DispatchPropertyAccess final : public PropertyAccess {
  public:
    explicit DispatchPropertyAccess(CActiveKestrovaCtrl& control) : control_(control) {}
    std::string GetText(std::string_view name) const override;
    int64_t GetNumber(std::string_view name) const override;
    void SetText(std::string_view name, const std::string& value) override;
    void SetNumber(std::string_view name, int64_t value) override;

  private:
    CActiveKestrovaCtrl& control_;
};

}  // namespace kestrova
