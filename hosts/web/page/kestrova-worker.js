// The control's Web Worker: loads the WebAssembly module and runs every call of one
// <kestrova-control> element, one at a time, so the page stays responsive while a photo is
// fetched, decoded, normalized and judged. A call that shows a message box or a dialog waits,
// without blocking anything, for the page's answer.
'use strict';
importScripts('kestrova.js');

const contexts = [];  // 0: the control's canvas, 1: the open dialog's client area
const asks = new Map();
let nextAsk = 1;
let chosenFile = null;
const dialogEvents = [];
let dialogWaiter = null;

function css(c) {
  return `rgb(${c & 255},${(c >>> 8) & 255},${(c >>> 16) & 255})`;
}
// The faces the resources name, with the installed faces of the same script after them.
function fontStack(face) {
  if (/굴림|gulim/i.test(face))
    return `"${face}", "GulimChe", "NanumGothicCoding", "Noto Sans Mono CJK KR", "Noto Sans CJK KR", monospace`;
  return `"${face}", "DejaVu Sans", "Noto Sans CJK KR", sans-serif`;
}
function font(face, height, weight) {
  return `${weight >= 100 ? weight : 400} ${height > 0 ? height : 13}px ${fontStack(face)}`;
}

let scratchCanvas = null;
function scratch(w, h) {
  if (!scratchCanvas || scratchCanvas.width !== w || scratchCanvas.height !== h)
    scratchCanvas = new OffscreenCanvas(w, h);
  return scratchCanvas;
}

const kvCanvas = {
  fill(i, l, t, r, b, c) {
    const g = contexts[i];
    if (!g) return;
    g.fillStyle = css(c);
    g.fillRect(l, t, r - l, b - t);
  },
  frame(i, l, t, r, b, c, pen) {
    const g = contexts[i];
    if (!g) return;
    const p = Math.max(1, pen);
    g.fillStyle = css(c);
    g.fillRect(l, t, r - l, p);
    g.fillRect(l, b - p, r - l, p);
    g.fillRect(l, t, p, b - t);
    g.fillRect(r - p, t, p, b - t);
  },
  poly(i, xy, closed, c, pen) {
    const g = contexts[i];
    if (!g) return;
    const p = Math.max(1, pen);
    const o = p % 2 ? 0.5 : 0;
    g.strokeStyle = css(c);
    g.lineWidth = p;
    g.beginPath();
    g.moveTo(xy[0] + o, xy[1] + o);
    for (let k = 2; k < xy.length; k += 2) g.lineTo(xy[k] + o, xy[k + 1] + o);
    if (closed) g.closePath();
    g.stroke();
  },
  text(i, x, y, s, face, height, width, weight, c) {
    const g = contexts[i];
    if (!g) return;
    g.font = font(face, height, weight);
    g.textBaseline = 'top';
    g.fillStyle = css(c);
    g.fillText(s, x, y);
  },
  textWidth(i, s, face, height, width, weight) {
    const g = contexts[i] || contexts[0];
    if (!g) return s.length * (width > 0 ? width : height / 2);
    g.font = font(face, height, weight);
    return Math.round(g.measureText(s).width);
  },
  image(i, px, w, h, stride, l, t, r, b, smooth) {
    const g = contexts[i];
    if (!g || r <= l || b <= t) return;
    // The RGB rows become RGBA words in one scratch canvas kept per size (a photo is drawn at
    // every paint of the window). Words are little-endian, as WebAssembly itself is.
    const data = new ImageData(w, h);
    const words = new Uint32Array(data.data.buffer);
    for (let y = 0, q = 0; y < h; ++y) {
      for (let s = y * stride, end = s + 3 * w; s < end; s += 3)
        words[q++] = 0xff000000 | (px[s + 2] << 16) | (px[s + 1] << 8) | px[s];
    }
    const tmp = scratch(w, h);
    tmp.getContext('2d').putImageData(data, 0, 0);
    g.imageSmoothingEnabled = !!smooth;
    g.imageSmoothingQuality = 'high';
    g.drawImage(tmp, 0, 0, w, h, l, t, r - l, b - t);
  },
  buttonFrame(i, l, t, r, b, pressed) {
    const g = contexts[i];
    if (!g) return;
    const light = pressed ? 'rgb(105,105,105)' : 'rgb(255,255,255)';
    const dark = pressed ? 'rgb(255,255,255)' : 'rgb(105,105,105)';
    g.fillStyle = light;
    g.fillRect(l, t, r - l, 1);
    g.fillRect(l, t, 1, b - t);
    g.fillStyle = dark;
    g.fillRect(l, b - 1, r - l, 1);
    g.fillRect(r - 1, t, 1, b - t);
  },
  gradient(i, l, t, r, b, top, bottom) {
    const g = contexts[i];
    if (!g || r <= l || b <= t) return;
    const grad = g.createLinearGradient(0, t, 0, b - 1);
    grad.addColorStop(0, css(top));
    grad.addColorStop(1, css(bottom));
    g.fillStyle = grad;
    g.fillRect(l, t, r - l, b - t);
  },
};

function kvPost(message) {
  postMessage({ event: message });
}

// A request to the page that C++ waits for. "dialog-wait" is answered here from the dialog's
// events (or, after timeoutMs, with a timer tick).
function kvAsk(request, timeoutMs) {
  if (request.type === 'dialog-wait') {
    if (dialogEvents.length) return Promise.resolve(dialogEvents.shift());
    return new Promise((resolve) => {
      let timer = 0;
      dialogWaiter = (e) => {
        clearTimeout(timer);
        dialogWaiter = null;
        resolve(e);
      };
      if (timeoutMs > 0) timer = setTimeout(() => dialogWaiter && dialogWaiter({ event: 'tick' }), timeoutMs);
    });
  }
  const id = nextAsk++;
  return new Promise((resolve) => {
    asks.set(id, resolve);
    postMessage({ ask: id, request });
  });
}

function kvTakeChosenFile() {
  const path = chosenFile;
  chosenFile = null;
  return path;
}

const ready = KestrovaModule({
  kvCanvas,
  kvPost,
  kvAsk,
  kvTakeChosenFile,
  print: (t) => console.log(t),
  printErr: (t) => console.warn(t),
});
let mod = null;
let members = null;

// Bytes the page handed over (a chosen or dropped file, a camera shot) become a file of the
// worker's file system, under a name of their own.
let uploads = 0;
function writeFile(name, bytes) {
  try { mod.FS.mkdir('/home/web_user/Picked'); } catch (e) { /* exists */ }
  const safe = String(name || 'photo').replace(/[^\w.\-]+/g, '_').slice(-80) || 'photo';
  const path = `/home/web_user/Picked/${++uploads}-${safe}`;
  mod.FS.writeFile(path, new Uint8Array(bytes));
  return path;
}

const kVarTypes = ['empty', 'bool', 'short', 'long', 'string', 'colour'];
async function invoke(name, kind, value) {
  let argType = 0;
  let text = '';
  if (kind !== 0 || value !== undefined) {
    if (value === undefined || value === null) argType = 0;
    else if (typeof value === 'boolean') { argType = 1; text = value ? '1' : '0'; }
    else if (typeof value === 'number' && Number.isInteger(value)) { argType = 2; text = String(value); }
    else { argType = 3; text = String(value); }
  }
  const error = await mod.ccall('kv_invoke', 'number', ['string', 'number', 'number', 'string'],
                                [name, kind, argType, text], { async: true });
  if (error !== 0) return { error: mod.ccall('kv_error_text', 'string', ['number'], [error]), code: error };
  const type = kVarTypes[mod._kv_result_type()] || 'empty';
  const raw = mod.ccall('kv_result_text', 'string', [], []);
  let result;
  if (type === 'bool') result = raw === '1';
  else if (type === 'short' || type === 'long' || type === 'colour') result = Number(raw);
  else if (type === 'string') result = raw;
  else result = undefined;
  return { value: result };
}

// The window is painted when the worker is idle, as a window's paint message comes after every
// other: a script's run of calls paints once at its end, not after every call. The page's next
// call of a run comes a round trip after the last answer, so idle means no call for kQuietMs;
// a run that never pauses still sees its window painted every kLatestMs.
const kQuietMs = 16;
const kLatestMs = 250;
let paintTimer = 0;
let paintWanted = 0;  // when the paint was first wanted (0: none is)
let lastCallEnd = 0;
function redraw(force) {
  if ((mod._kv_take_invalidated() || force) && !paintWanted) paintWanted = performance.now();
  if (!paintWanted || paintTimer) return;
  paintTimer = setTimeout(() => {
    paintTimer = 0;
    const now = performance.now();
    // A call is running (or waits for the page), or the run of calls goes on: later.
    if (busy || (now - lastCallEnd < kQuietMs && now - paintWanted < kLatestMs)) return redraw(false);
    paintWanted = 0;
    mod._kv_draw();
  }, kQuietMs);
}

async function properties() {
  return JSON.parse(mod.ccall('kv_properties', 'string', [], []));
}

async function codes() {
  const get = async (n) => (await invoke(n, 0)).value;
  return {
    DetectionResultCode: await get('DetectionResultCode'),
    DeterminationResultCode: await get('DeterminationResultCode'),
    DeterminationResultScore: await get('DeterminationResultScore'),
    VerificationResultCode: await get('VerificationResultCode'),
    IsNormalizedImage: (await invoke('IsNormalizedImage', 2)).value,
  };
}

async function run(msg) {
  if (!mod) {
    mod = await ready;
    members = JSON.parse(mod.ccall('kv_members', 'string', [], []));
  }
  switch (msg.op) {
    case 'init':
      if (msg.canvas) contexts[0] = msg.canvas.getContext('2d');
      mod._kv_set_size(msg.width, msg.height);
      redraw(true);
      return { members };
    case 'resize':
      mod._kv_set_size(msg.width, msg.height);
      if (contexts[0]) { contexts[0].canvas.width = msg.width; contexts[0].canvas.height = msg.height; }
      redraw(true);
      return {};
    case 'get':
      return invoke(msg.name, 0);
    case 'properties':
      return { values: await properties() };
    case 'put':
      return invoke(msg.name, 1, msg.value);
    case 'call': {  // answers every property with the result: a method may change any
      const r = await invoke(msg.name, 2, msg.value);
      r.values = await properties();
      redraw(false);
      return r;
    }
    case 'autorun':
      await mod.ccall('kv_create_window', null, [], [], { async: true });
      redraw(true);
      return { codes: await codes() };
    case 'codes':
      return { codes: await codes() };
    case 'dblclick':
      await mod.ccall('kv_dblclick', null, ['number', 'number'], [msg.x, msg.y], { async: true });
      redraw(true);
      return {};
    case 'menu':
      return {
        enabled: mod._kv_wants_context_menu() === 1,
        items: JSON.parse(mod.ccall('kv_context_menu', 'string', [], [])),
      };
    case 'command':
      chosenFile = msg.file ? writeFile(msg.file.name, msg.file.bytes) : null;
      await mod.ccall('kv_menu_command', null, ['number'], [msg.command], { async: true });
      chosenFile = null;
      redraw(true);
      return {};
    case 'file':
      return { path: writeFile(msg.name, msg.bytes) };
    case 'facial': {
      const p = mod._malloc(120 * 160 * 4);
      try {
        if (!mod._kv_facial_rgba(p)) return { rgba: null };
        return { rgba: mod.HEAPU8.slice(p, p + 120 * 160 * 4).buffer };
      } finally {
        mod._free(p);
      }
    }
    case 'digests':
      return { digests: JSON.parse(mod.ccall('kv_digests', 'string', [], [])) };
    case 'diagnostics':
      return { diagnostics: JSON.parse(mod.ccall('kv_diagnostics', 'string', [], [])) };
    default:
      return { error: `unknown operation ${msg.op}` };
  }
}

let queue = Promise.resolve();
let busy = 0;
onmessage = (e) => {
  const msg = e.data;
  if (msg.answer) {  // the page's answer to a request C++ waits for
    const resolve = asks.get(msg.answer);
    asks.delete(msg.answer);
    if (msg.canvas) contexts[1] = msg.canvas.getContext('2d');
    if (resolve) resolve(msg.value === undefined ? {} : msg.value);
    return;
  }
  if (msg.dialogEvent) {
    if (dialogWaiter) dialogWaiter(msg.dialogEvent);
    else dialogEvents.push(msg.dialogEvent);
    return;
  }
  queue = queue.then(async () => {
    let reply;
    ++busy;
    try {
      reply = await run(msg);
    } catch (err) {
      reply = { error: String(err && err.message ? err.message : err) };
    } finally {
      --busy;
      lastCallEnd = performance.now();
    }
    const transfer = reply && reply.rgba ? [reply.rgba] : [];
    postMessage({ id: msg.id, ...reply }, transfer);
  });
};
