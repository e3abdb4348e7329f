// The control in a Web Worker: the browser is its site and its canvas. The worker script
// (kestrova-worker.js) calls the exports below one at a time; a message box, the manual
// normalization dialog and the About box wait for the page's answer without blocking the page
// (the module is built with Asyncify, so C++ can await a JavaScript promise).
//
// Drawing goes straight onto OffscreenCanvas 2D contexts that the page handed to the worker:
// context 0 is the control's own canvas, context 1 the open dialog's client area.
#include <emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "dialogs/AboutDialogModel.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "engine/Engine.h"
#include "hosts/cli/DiagnosticsFields.h"
#include "hosts/web/FacialDigest.h"
#include "resources/ui/UiResources.h"

namespace kestrova::web {

namespace {

// clang-format off
EM_JS(void, kv_c_fill, (int ctx, int l, int t, int r, int b, unsigned c), {
  Module.kvCanvas.fill(ctx, l, t, r, b, c);
});
EM_JS(void, kv_c_frame, (int ctx, int l, int t, int r, int b, unsigned c, int pen), {
  Module.kvCanvas.frame(ctx, l, t, r, b, c, pen);
});
// xy is a byte address, so xy >> 2 turns it into an index in HEAP32, and the view spans 2 * n
// ints, x and y in turn. It is a view of the module's memory and not a copy, so it holds good only
// while the caller's array lives.
EM_JS(void, kv_c_poly, (int ctx, const int* xy, int n, int closed, unsigned c, int pen), {
  Module.kvCanvas.poly(ctx, HEAP32.subarray(xy >> 2, (xy >> 2) + 2 * n), closed, c, pen);
});
EM_JS(void, kv_c_text, (int ctx, int x, int y, const char* text, const char* face, int height,
                        int width, int weight, unsigned c), {
  Module.kvCanvas.text(ctx, x, y, UTF8ToString(text), UTF8ToString(face), height, width, weight, c);
});
EM_JS(int, kv_c_text_width, (int ctx, const char* text, const char* face, int height, int width,
                             int weight), {
  return Module.kvCanvas.textWidth(ctx, UTF8ToString(text), UTF8ToString(face), height, width, weight);
});
// Hands over stride * h bytes as a view of the module's memory, without copying them. The stride
// goes along because a row may be longer than its visible pixels.
EM_JS(void, kv_c_image, (int ctx, const uint8_t* px, int w, int h, int stride, int l, int t,
                         int r, int b, int smooth), {
  Module.kvCanvas.image(ctx, HEAPU8.subarray(px, px + stride * h), w, h, stride, l, t, r, b, smooth);
});
EM_JS(void, kv_c_button_frame, (int ctx, int l, int t, int r, int b, int pressed), {
  Module.kvCanvas.buttonFrame(ctx, l, t, r, b, pressed);
});
EM_JS(void, kv_c_gradient, (int ctx, int l, int t, int r, int b, unsigned top, unsigned bottom), {
  Module.kvCanvas.gradient(ctx, l, t, r, b, top, bottom);
});

// To the page, without waiting: a JSON message.
EM_JS(void, kv_post, (const char* json), { Module.kvPost(JSON.parse(UTF8ToString(json))); });
// To the page, waiting for its answer (a message box's OK, a dialog event). The answer is a JSON
// text the caller frees.
EM_ASYNC_JS(char*, kv_ask, (const char* json, int timeoutMs), {
  var answer = await Module.kvAsk(JSON.parse(UTF8ToString(json)), timeoutMs);
  var text = JSON.stringify(answer);
  var size = lengthBytesUTF8(text) + 1;
  var p = _malloc(size);
  stringToUTF8(text, p, size);
  return p;
});
// The file the page chose for the open-file dialog (from its picker or a drop), already written
// into the worker's file system; null when the operator cancelled.
EM_JS(char*, kv_take_chosen_file, (), {
  var path = Module.kvTakeChosenFile();
  if (!path) return 0;
  var size = lengthBytesUTF8(path) + 1;
  var p = _malloc(size);
  stringToUTF8(path, p, size);
  return p;
});
// clang-format on

std::string Quote(const std::string& s) {
    std::string out = "\"";
    // The bytes are read as unsigned because a signed char would make the bytes of a multi-byte
    // UTF-8 character negative, and they would then fall under the ch < 0x20 test and be escaped.
    for (unsigned char ch : s) {
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (ch < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                    out += buf;
                } else {
                    out += char(ch);
                }
        }
    }
    return out + "\"";
}

// The four numbers are the edges in the order left, top, right, bottom, not a position with a
// width and a height.
std::string RectJson(const Rect& r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

// A tiny reader of the page's answers: the integer after "key": in a flat JSON object.
int IntField(const std::string& json, const char* key, int fallback = 0) {
    // The key is searched with its quotes and the colon directly behind it, which fits the output
    // of JSON.stringify, where no space follows the colon. In {"event":"down","x":12,"y":7} the
    // key x leads to "12,..." and atoi stops at the comma, giving 12. A value that is no number
    // reads as 0, so flags have to come as 1 or 0.
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos) return fallback;
    return std::atoi(json.c_str() + at + k.size());
}
std::string StringField(const std::string& json, const char* key) {
    // Takes the characters up to the next quote as they stand, without undoing escapes, which
    // suits plain words such as the event names. A missing key gives an empty string.
    const std::string k = std::string("\"") + key + "\":\"";
    const size_t at = json.find(k);
    if (at == std::string::npos) return {};
    const size_t end = json.find('"', at + k.size());
    return json.substr(at + k.size(),
                       end == std::string::npos ? std::string::npos : end - at - k.size());
}

// The C++ call stack is suspended inside kv_ask until the page's promise settles, so no other
// export may be entered meanwhile. The answer was allocated with _malloc on the JavaScript side
// and is copied and freed here, so callers handle an ordinary string.
std::string Ask(const std::string& json, int timeoutMs = 0) {
    char* p = kv_ask(json.c_str(), timeoutMs);
    std::string answer = p ? p : "";
    std::free(p);
    return answer;
}

// Turns the drawing calls of the control and the dialog into calls on one numbered canvas context.
// The number is its whole state, so an instance can be made for a single drawing and dropped.
class WebCanvas final : public Canvas {
  public:
    explicit WebCanvas(int ctx) : ctx_(ctx) {}
    void FillRect(const Rect& r, Colour c) override {
        kv_c_fill(ctx_, r.left, r.top, r.right, r.bottom, c);
    }
    void FrameRect(const Rect& r, Colour c, int pen) override {
        kv_c_frame(ctx_, r.left, r.top, r.right, r.bottom, c, pen);
    }
    void Line(Point from, Point to, Colour c, int pen) override {
        // A line is sent as an open polyline of two points, the same call that Polygon uses with
        // its closed flag set.
        const int xy[4] = {from.x, from.y, to.x, to.y};
        kv_c_poly(ctx_, xy, 2, 0, c, pen);
    }
    void Polygon(const std::vector<Point>& points, Colour c, int pen) override {
        // Flattens the points into the x, y order kv_c_poly expects: (1,2) and (3,4) become 1, 2,
        // 3, 4 with a count of 2. An empty list draws nothing.
        std::vector<int> xy;
        for (const Point& p : points) {
            xy.push_back(p.x);
            xy.push_back(p.y);
        }
        if (!points.empty()) kv_c_poly(ctx_, xy.data(), int(points.size()), 1, c, pen);
    }
    void Text(Point at, const std::string& text, const std::string& font, int pixelHeight,
              Colour c) override {
        // Names just the face and the height; the other FontSpec fields keep their defaults.
        StyledText(at, text, FontSpec{font, pixelHeight}, c);
    }
    void StyledText(Point at, const std::string& text, const FontSpec& f, Colour c) override {
        kv_c_text(ctx_, at.x, at.y, text.c_str(), f.face.c_str(), f.height, f.width, f.weight, c);
    }
    int TextWidth(const std::string& text, const FontSpec& f) override {
        return kv_c_text_width(ctx_, text.c_str(), f.face.c_str(), f.height, f.width, f.weight);
    }
    void DrawImage(const ImageView& image, const Rect& dest, bool smooth) override {
        // An image without pixels or with an empty side is skipped here, before a memory view is
        // built from its pointer and stride.
        if (!image.pixels || image.width <= 0 || image.height <= 0) return;
        kv_c_image(ctx_, image.pixels, image.width, image.height, image.strideBytes, dest.left,
                   dest.top, dest.right, dest.bottom, smooth ? 1 : 0);
    }
    void ButtonFrame(const Rect& r, bool pressed) override {
        kv_c_button_frame(ctx_, r.left, r.top, r.right, r.bottom, pressed ? 1 : 0);
    }
    bool GradientFillVertical(const Rect& r, Colour top, Colour bottom) override {
        kv_c_gradient(ctx_, r.left, r.top, r.right, r.bottom, top, bottom);
        return true;
    }

  private:
    int ctx_;
};

constexpr int kControlCanvas = 0;
constexpr int kDialogCanvas = 1;

// Answers the JSON word null both for the default cursor and for a cursor whose picture has no
// width, so the page meets one case for "no picture of its own". Otherwise the pixels go as a
// plain array of byte values.
std::string CursorJson(int id) {
    if (id == CManualNormalizationDlg::kDefaultCursor) return "null";
    const resources::Cursor& c = resources::FindCursor(id);
    if (c.picture.width == 0) return "null";
    std::string rgba = "[";
    for (size_t i = 0; i < c.picture.rgba.size(); ++i) {
        if (i) rgba += ',';
        rgba += std::to_string(c.picture.rgba[i]);
    }
    rgba += "]";
    return "{\"id\":" + std::to_string(id) + ",\"width\":" + std::to_string(c.picture.width) +
           ",\"height\":" + std::to_string(c.picture.height) +
           ",\"hotX\":" + std::to_string(c.hotX) + ",\"hotY\":" + std::to_string(c.hotY) +
           ",\"rgba\":" + rgba + "}";
}

// The manual normalization dialog: the page shows an HTML dialog with the client area as a
// canvas, the hover buttons and the brush size box as elements where the model puts them, and
// sends every event here; the model draws on the canvas as on its window.
DialogResult RunManualDialog(CManualNormalizationDlg& dialog) {
    // The template and its brush size item must be in the resources, since both pointers are used
    // directly. The item's caption holds the size entries as one text, which goes to the page as
    // "sizes".
    const auto* tpl = resources::FindDialogTemplate(resources::kManualDialogId);
    const std::string items(tpl->Find(CManualNormalizationDlg::kBrushSizeBox)->caption);
    std::string buttons = "[";
    for (const CHoverButton& b : dialog.Buttons()) {
        // The string starts with "[", so a length above 1 means an element is already there and a
        // comma is due. The other list builders below use the same test.
        if (buttons.size() > 1) buttons += ',';
        buttons += "{\"id\":" + std::to_string(b.id()) + ",\"caption\":" + Quote(b.caption()) + "}";
    }
    buttons += "]";
    const resources::Picture& bullet = resources::FindBitmap(resources::kBulletBitmapId);
    std::string bulletRgba = "[";
    for (size_t i = 0; i < bullet.rgba.size(); ++i) {
        if (i) bulletRgba += ',';
        bulletRgba += std::to_string(bullet.rgba[i]);
    }
    bulletRgba += "]";
    // Sent with Ask and not with kv_post, so that OnInitDialog does not start drawing on the
    // dialog's canvas before the page has answered. The answer's content is not used.
    Ask("{\"type\":\"dialog-open\",\"width\":" +
        std::to_string(CManualNormalizationDlg::kWindowWidth) +
        ",\"height\":" + std::to_string(CManualNormalizationDlg::kWindowHeight) +
        ",\"caption\":" + Quote(std::string(tpl->caption)) + ",\"sizes\":" + Quote(items) +
        ",\"buttons\":" + buttons + ",\"bullet\":{\"width\":" + std::to_string(bullet.width) +
        ",\"height\":" + std::to_string(bullet.height) + ",\"rgba\":" + bulletRgba +
        "},\"gradientTop\":" + std::to_string(CHoverButton::kGradientTop) +
        ",\"normalBottom\":" + std::to_string(CHoverButton::kNormalBottom) +
        ",\"hoverBottom\":" + std::to_string(CHoverButton::kHoverBottom) + "}");
    WebCanvas screen(kDialogCanvas);
    // Both start at -1 so that the first update carries the layout and the cursor, as long as the
    // model reports some other value; later updates carry them just when they changed.
    int syncedLayout = -1;
    int shownCursor = -1;
    // Brings the page's elements in line with the model. It runs once after OnInitDialog and once
    // after each turn of the event loop, so the page never has to ask for the state.
    auto afterEvent = [&] {
        std::string update = "{\"type\":\"dialog-update\",\"banner\":" + Quote(dialog.BannerText());
        // The rectangles and visibility of the buttons and the size box are sent again when the
        // model's layout generation has moved on. A model change that does not alter the
        // generation would not reach the page's elements.
        if (syncedLayout != dialog.LayoutGeneration()) {
            syncedLayout = dialog.LayoutGeneration();
            update += ",\"layout\":[";
            bool first = true;
            for (const CHoverButton& b : dialog.Buttons()) {
                if (!first) update += ',';
                first = false;
                update += "{\"id\":" + std::to_string(b.id()) +
                          ",\"rect\":" + RectJson(dialog.ControlRect(b.id())) +
                          ",\"visible\":" + (dialog.IsVisible(b.id()) ? "true" : "false") + "}";
            }
            const int box = CManualNormalizationDlg::kBrushSizeBox;
            update += "],\"sizeBox\":{\"rect\":" + RectJson(dialog.ControlRect(box)) +
                      ",\"visible\":" + (dialog.IsVisible(box) ? "true" : "false") +
                      ",\"selection\":" + std::to_string(dialog.BrushSizeSelection()) + "}";
        }
        // The cursor is compared by id first, because its message carries the whole picture as
        // numbers and mouse moves come often.
        const int cursor = dialog.CursorFor();
        if (cursor != shownCursor) {
            shownCursor = cursor;
            update += ",\"cursor\":" + CursorJson(cursor);
        }
        // These fields have no change check and go with each update, so the page can take them as
        // the full current state.
        update += ",\"picture\":" + RectJson(dialog.PictureArea()) +
                  ",\"pupils\":" + std::to_string(dialog.PupilCount()) +
                  ",\"facialPhase\":" + (dialog.FacialPhase() ? "true" : "false") +
                  ",\"pickMode\":" + (dialog.ColourPickMode() ? "true" : "false") +
                  ",\"paintMode\":" + (dialog.PaintMode() ? "true" : "false") + "}";
        kv_post(update.c_str());
    };
    // The order matters: the model sets itself up and draws, then the first update tells the page
    // where the elements belong, and then the loop waits for events.
    dialog.OnInitDialog(screen);
    afterEvent();
    while (!dialog.Ended()) {
        // While the model's timer runs, the wait is limited to one timer period; otherwise the
        // limit passed is 0. Each wait starts with the full period again, so an event that arrives
        // early puts the next tick off.
        const std::string e =
            Ask("{\"type\":\"dialog-wait\"}",
                dialog.TimerRunning() ? CManualNormalizationDlg::kTimerPeriodMs : 0);
        const std::string kind = StringField(e, "event");
        // Fields an event does not carry read as 0, so the position and keys can be taken before
        // the kind is known.
        const Point at{IntField(e, "x"), IntField(e, "y")};
        const unsigned keys = unsigned(IntField(e, "keys"));
        if (kind == "down") {
            dialog.OnLButtonDown(at, keys, screen);
        } else if (kind == "move") {
            dialog.OnMouseMove(at, keys, screen);
        } else if (kind == "up") {
            dialog.OnLButtonUp(at, keys, screen);
        } else if (kind == "command") {
            dialog.OnCommand(IntField(e, "id"), screen);
        } else if (kind == "hover") {
            CHoverButton& b = dialog.Button(IntField(e, "id"));
            // A non-zero "inside" means the pointer is over the button. The button changes its own
            // state here; the dialog is not called.
            IntField(e, "inside") ? b.OnMouseMove() : b.OnMouseLeave();
        } else if (kind == "size") {
            // A missing index becomes -1, so that it is not mistaken for the first entry, 0.
            dialog.OnBrushSizeSelected(IntField(e, "index", -1));
        } else if (kind == "close") {
            dialog.OnClose();
        } else if (kind == "paint") {
            dialog.OnControlColour();
        } else if (dialog.TimerRunning()) {  // the timeout: the redraw timer's tick
            // Reached when the answer names none of the known events. The timer is checked again,
            // so an unknown answer while no timer runs changes nothing.
            dialog.OnTimer(CManualNormalizationDlg::kTimerId, screen);
        }
        // Also runs after the event that ended the dialog, so the page gets a last update before
        // the close message.
        afterEvent();
    }
    // The temporary string lives until the end of this statement, and kv_post parses it before
    // returning, so no copy has to be kept. The page learns 1 for OK and 0 for any other result.
    kv_post(std::string("{\"type\":\"dialog-close\",\"result\":" +
                        std::string(dialog.Result() == DialogResult::kOk ? "1" : "0") + "}")
                .c_str());
    return dialog.Result();
}

// The control's view of its surroundings. Requests that need an answer suspend the calling export
// through Ask; the wait cursor is just posted, and a redraw request is just noted until the page
// asks for it.
class WebSite final : public Site {
  public:
    void MessageBox(const std::string& text, const std::string& caption) override {
        // Returns after the page has answered, so the control does not go on while the message is
        // still shown. No time limit is given.
        Ask("{\"type\":\"message\",\"text\":" + Quote(text) + ",\"caption\":" + Quote(caption) +
            "}");
    }
    void BeginWaitCursor() override { kv_post("{\"type\":\"wait\",\"on\":true}"); }
    void EndWaitCursor() override { kv_post("{\"type\":\"wait\",\"on\":false}"); }
    // Sets a flag and draws nothing. Several requests within one call therefore end in a single
    // redraw, once the page has read the flag with kv_take_invalidated and called kv_draw.
    void Invalidate(bool) override { invalidated = true; }
    // The dialog's texts are not used and nothing is waited for: the page must have chosen the
    // file before the control gets here. No chosen file counts as a cancelled dialog.
    std::optional<std::string> OpenFileDialog(const std::string&, const std::string&,
                                              const std::string&) override {
        char* p = kv_take_chosen_file();
        if (!p) return std::nullopt;
        std::string path = p;
        std::free(p);
        return path;
    }
    DialogResult RunModal(DialogModel& dialog) override {
        // The template id stands for the model's class: the static_casts here and below rely on no
        // other DialogModel class using these two ids.
        if (dialog.TemplateId() == resources::kManualDialogId)
            return RunManualDialog(static_cast<CManualNormalizationDlg&>(dialog));
        if (dialog.TemplateId() == CAboutDialogModel::kTemplateId) {
            auto& about = static_cast<CAboutDialogModel&>(dialog);
            // The About box is shown as an ordinary message box. OnOk is called after the answer,
            // so the model still sees its dialog being closed with OK.
            MessageBox(about.Text(), about.Caption());
            about.OnOk();
            return DialogResult::kOk;
        }
        return DialogResult::kCancel;  // the property page belongs to design-time hosts
    }
    Rect ClientRect() const override { return {0, 0, width, height}; }

    // The size until the page calls kv_set_size; ClientRect reports it with the origin at 0, 0.
    int width = 120;
    int height = 160;
    bool invalidated = false;
};

// What the exports share. The json buffer backs the text returned by several of them, so such a
// pointer is good until the next call that fills the buffer; the page has to copy the text before
// that.
struct Hosted {
    CActiveKestrovaCtrl control;
    WebSite site;
    std::string resultText;
    int resultType = 0;
    std::string json;
};
Hosted* g_hosted = nullptr;

Hosted& H() {
    // Set up on the first call of any export that comes through here, so the page needs no
    // separate start call.
    if (!g_hosted) {
        // The documents folder of the worker's file system: the temporary image files go there.
        ::mkdir("/home/web_user/Documents", 0700);
        // The engine with its embedded models, for the worker's lifetime.
        if (!ModuleStartup()) std::fprintf(stderr, "kestrova: the engine cannot start\n");
        // Created even when the engine did not start, so the exports still have an object to work
        // on. The site is attached before the reference is handed out, and its address stays valid
        // because the object is never moved.
        g_hosted = new Hosted;
        g_hosted->control.SetSite(&g_hosted->site);
    }
    return *g_hosted;
}

}  // namespace

}  // namespace kestrova::web

using namespace kestrova;
using namespace kestrova::web;

extern "C" {

// Changes the numbers that ClientRect reports and nothing more; it does not mark the control as
// needing a redraw.
EMSCRIPTEN_KEEPALIVE void kv_set_size(int width, int height) {
    H().site.width = width;
    H().site.height = height;
}

// The dispatch table as JSON: [{"name","dispid","kind":"property"|"method","type","args"}].
EMSCRIPTEN_KEEPALIVE const char* kv_members() {
    std::string& out = H().json;
    out = "[";
    for (const DispatchMember& m : DispatchTable()) {
        if (out.size() > 1) out += ',';
        out += "{\"name\":" + Quote(m.name) + ",\"dispid\":" + std::to_string(m.dispid) +
               ",\"kind\":\"" + (m.kind == MemberKind::kProperty ? "property" : "method") +
               "\",\"type\":\"" + to_string(m.type) + "\",\"args\":" + std::to_string(m.argCount) +
               "}";
    }
    out += "]";
    return out.c_str();
}

// One dispatch access by name. kind: 0 get, 1 put, 2 method. argType: 0 none, 1 bool, 2 a
// whole number, 3 text. Answers the DispatchError; the result is read with kv_result_*.
EMSCRIPTEN_KEEPALIVE int kv_invoke(const char* name, int kind, int argType, const char* arg) {
    Hosted& h = H();
    int32_t dispid = 0;
    // An unknown name ends the call before any argument is built. The stored result is left as it
    // was.
    if (DispatchError e = GetIdOfName(name, &dispid); e != DispatchError::kOk) return int(e);
    std::vector<Variant> args;
    switch (argType) {
        case 1:
            // Just the text "1" is true; any other text, "true" included, is false.
            args.push_back(Variant::Bool(std::string(arg) == "1"));
            break;
        case 2: {
            // A number that fits 32 bits goes as a Long, a larger one keeps its text: 2147483647
            // is passed as a Long, 2147483648 as a String.
            const long long v = std::atoll(arg);
            if (v >= INT32_MIN && v <= INT32_MAX)
                args.push_back(Variant::Long(int32_t(v)));
            else
                args.push_back(Variant::String(arg));  // converts with its range check
            break;
        }
        case 3:
            args.push_back(Variant::String(arg));
            break;
        default:
            break;
    }
    // A kind other than 0 and 1 is treated as a method call.
    const InvokeKind k = kind == 0   ? InvokeKind::kGet
                         : kind == 1 ? InvokeKind::kPut
                                     : InvokeKind::kMethod;
    Variant result;
    const DispatchError e = Invoke(h.control, dispid, k, args, &result);
    // The stored type and text change on success alone. After an error they still belong to an
    // earlier call, so the page has to look at the returned code before it reads them.
    if (e == DispatchError::kOk) {
        h.resultType = int(result.type());
        h.resultText = result.ToText();
        // Replaces the text form of a bool with "1" or "0", the same form in which kv_invoke takes
        // a bool argument.
        if (result.type() == VarType::kBool) h.resultText = result.AsBool() ? "1" : "0";
    }
    return int(e);
}

// Every property's value as one JSON object, for the page's copy after each call.
EMSCRIPTEN_KEEPALIVE const char* kv_properties() {
    Hosted& h = H();
    std::string& out = h.json;
    out = "{";
    for (const DispatchMember& m : DispatchTable()) {
        // Methods are skipped, because reading a value must not run one.
        if (m.kind != MemberKind::kProperty) continue;
        const Variant v = m.get(h.control);
        if (out.size() > 1) out += ',';
        out += Quote(m.name) + ":";
        switch (v.type()) {
            case VarType::kBool:
                out += v.AsBool() ? "true" : "false";
                break;
            case VarType::kShort:
            case VarType::kLong:
            case VarType::kColour:
                // Written without quotes, so these values reach the page as JSON numbers.
                out += v.ToText();
                break;
            case VarType::kString:
                out += Quote(v.AsString());
                break;
            case VarType::kEmpty:
                out += "null";
                break;
        }
    }
    out += "}";
    return out.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* kv_error_text(int error) {
    return to_string(DispatchError(error));
}
// The result's VarType (0 empty, 1 bool, 2 short, 3 long, 4 string, 5 colour) and text.
EMSCRIPTEN_KEEPALIVE int kv_result_type() {
    return H().resultType;
}
// Points into the stored string and stays valid until the next successful kv_invoke replaces it.
EMSCRIPTEN_KEEPALIVE const char* kv_result_text() {
    return H().resultText.c_str();
}

// Whether a redraw was asked for since the last call.
EMSCRIPTEN_KEEPALIVE int kv_take_invalidated() {
    // The flag is read and cleared in one call, so two requests before it give one 1 and the
    // following call gives 0. A caller that takes the 1 has to do the redraw itself.
    const bool v = H().site.invalidated;
    H().site.invalidated = false;
    return v ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void kv_draw() {
    Hosted& h = H();
    // The canvas object is made for this one drawing; the size comes from the site, so kv_set_size
    // must have been called before for a new size to show.
    WebCanvas canvas(kControlCanvas);
    h.control.OnDraw(canvas, h.site.ClientRect());
}

// Window creation with the properties set: the automatic run.
EMSCRIPTEN_KEEPALIVE void kv_create_window() {
    H().control.OnCreateWindow();
}

EMSCRIPTEN_KEEPALIVE void kv_dblclick(int x, int y) {
    H().control.OnLButtonDblClk({x, y});
}

EMSCRIPTEN_KEEPALIVE int kv_wants_context_menu() {
    return H().control.WantsContextMenu() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* kv_context_menu() {
    std::string& out = H().json;
    out = "[";
    // The ids in this list are what the page passes back to kv_menu_command.
    for (const MenuItemInfo& item : H().control.ContextMenu()) {
        if (out.size() > 1) out += ',';
        out += "{\"id\":" + std::to_string(item.commandId) + ",\"text\":" + Quote(item.text) +
               ",\"enabled\":" + (item.enabled ? "true" : "false") + "}";
    }
    out += "]";
    return out.c_str();
}

EMSCRIPTEN_KEEPALIVE void kv_menu_command(int id) {
    H().control.OnMenuCommand(id);
}

// The facial image as 120 x 160 RGBA (top row first) into out; 0 when there is none.
EMSCRIPTEN_KEEPALIVE int kv_facial_rgba(uint8_t* out) {
    const KitImage& f = H().control.m_facialImage;
    // The size check guards the caller's buffer, which has to hold 120 * 160 * 4 = 76800 bytes.
    // When it fails, out is not touched.
    if (!f.IsValid() || f.Width() != kFacialWidth || f.Height() != kFacialHeight) return 0;
    const ImageView v = f.View();
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            // The source has 3 bytes per pixel and rows strideBytes apart, while the target is
            // packed with 4 bytes per pixel. Pixel x = 2, y = 1 is read at strideBytes + 6 and
            // written at (120 + 2) * 4 = 488.
            const uint8_t* p = v.pixels + size_t(y) * size_t(v.strideBytes) + size_t(x) * 3;
            uint8_t* q = out + (size_t(y) * size_t(v.width) + size_t(x)) * 4;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
            // The source has no alpha, so each pixel is made fully opaque.
            q[3] = 255;
        }
    return 1;
}

// Digests of the facial images and the diagnostics after Determination, as JSON (see
// FacialDigest.h); the same text the native reference prints.
EMSCRIPTEN_KEEPALIVE const char* kv_digests() {
    H().json = web::FacialDigestJson(H().control);
    return H().json.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* kv_diagnostics() {
    // Measures the control just when there is a facial image and detection succeeded; otherwise
    // the answer is the JSON word null, which the page can parse like any other.
    Hosted& h = H();
    if (!h.control.m_facialImage.IsValid() || h.control.m_detectionResultCode != kDetectionOk)
        h.json = "null";
    else
        h.json = cli::DiagnosticsJson(cli::MeasureDiagnostics(h.control));
    return h.json.c_str();
}

}  // extern "C"
