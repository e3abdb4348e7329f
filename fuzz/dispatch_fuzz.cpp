// Fuzzes the dispatch layer: random DISPIDs (mostly real ones), access kinds, argument counts
// and argument types and values. Members that reach outside the control (files, network, the
// engine, dialogs) are validated without running. A refused access must change nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Persistence.h"

using namespace kestrova;

namespace {

// Hands out the fuzz input front to back without copying it. Once the bytes run out, Byte() keeps
// returning 0, so callers can go on reading without a check and the same input always gives the
// same run.
struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t Byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    // The first byte read becomes the highest one: 80 00 00 05 gives 0x80000005.
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return v;
    }
    // At most 23 characters: a length byte of 30 gives 6. The text is shorter when the input ends
    // first, and it may hold zero bytes.
    std::string Text() {
        const size_t n = Byte() % 24;
        std::string s;
        for (size_t i = 0; i < n && left; ++i)
            s += char(Byte());
        return s;
    }
};

// The first byte picks the type, the following ones the value. Exhausted input picks case 0, an
// empty Variant.
Variant MakeArg(Reader& in) {
    switch (in.Byte() % 7) {
        case 0:
            return Variant();
        case 1:
            return Variant::Bool(in.Byte() & 1);
        case 2:
            return Variant::Short(int16_t(in.U32()));
        case 3:
            return Variant::Long(int32_t(in.U32()));
        case 4:
            return Variant::Colour(in.U32());
        case 5:
            return Variant::String(in.Text());
        default: {
            // Number-like text, where the conversions are most intricate.
            static const char* const kTexts[] = {"0",  "-1",  "32767", "32768", "&H80000005",
                                                 "0x", "2.5", " 7 ",   "TRUE",  "#false#",
                                                 "",   "1e3", "-",     "&h",    "65536"};
            return Variant::String(kTexts[in.Byte() % std::size(kTexts)]);
        }
    }
}

}  // namespace

// The control is new for each input, but its state carries over from step to step, so a later
// access meets what earlier puts left behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    CActiveKestrovaCtrl control;
    const auto table = DispatchTable();
    for (int step = 0; step < 64 && in.left; ++step) {
        const uint8_t pick = in.Byte();
        // 200 of the 256 pick values choose a table entry; the others spend four more bytes on an
        // arbitrary DISPID.
        const int32_t dispid = pick < 200 ? table[pick % table.size()].dispid : int32_t(in.U32());
        const InvokeKind kind = InvokeKind(in.Byte() % 3);
        std::vector<Variant> args(in.Byte() % 4);
        for (Variant& a : args)
            a = MakeArg(in);

        const DispatchMember* m = FindMember(dispid);
        // The state must be captured before the access, since the refusal checks compare against
        // it.
        const std::vector<uint8_t> before = SaveToStream(control, false);
        const bool modifiedBefore = control.IsModified();
        DispatchError e;
        // A marker value: a refused access that writes to the result is caught because the marker
        // is gone.
        Variant result = Variant::String("untouched");
        // Only method calls on external members stop at validation; their gets and puts still go
        // through Invoke.
        if (m && m->external && kind == InvokeKind::kMethod) {
            e = CheckInvoke(dispid, kind, args);
        } else {
            e = Invoke(control, dispid, kind, args, &result);
        }
        if (e != DispatchError::kOk) {
            if (SaveToStream(control, false) != before) std::abort();
            if (control.IsModified() != modifiedBefore) std::abort();
            if (!(result == Variant::String("untouched"))) std::abort();
            if (HResultOf(e) == kS_OK) std::abort();
            continue;
        }
        if (!m) std::abort();  // an unknown DISPID was served
        if (kind == InvokeKind::kGet && result.type() != m->type) std::abort();
        // The value read back must equal the argument converted to the member's type. Text "-1"
        // put into a numeric property is therefore compared as the number ConvertTo makes of it,
        // not as text.
        if (kind == InvokeKind::kPut) {
            if (!control.IsModified()) std::abort();
            Variant stored;
            if (GetProperty(control, dispid, &stored) != DispatchError::kOk) std::abort();
            Variant want;
            if (args[0].ConvertTo(m->type, &want) != ConvertError::kOk || !(stored == want))
                std::abort();
        }
        // Reading each character of the text lets sanitizers notice uninitialized memory; the
        // volatile sink keeps the loop from being optimized away.
        const std::string text = result.ToText();
        size_t sum = 0;
        for (char c : text)
            sum += uint8_t(c);
        volatile size_t sink = sum;
        (void)sink;
    }
    return 0;
}
