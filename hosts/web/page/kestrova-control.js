// <kestrova-control>: the photo-registration control as a custom element. Its attributes are the
// control's properties by the same names (attribute names are case-insensitive); its JavaScript
// properties and methods are the control's dispatch surface by the same names. The control runs
// in a Web Worker (kestrova-worker.js beside this file), so methods answer Promises with the
// control's own results; property reads answer the last value known here (refreshed after every
// method), and a property write that the control refuses fires "kestrova-error" and changes
// nothing. "dblclick" is fired after the control's own double-click handling (DblClick);
// "kestrova-autorun" after the automatic run, with the result codes in its detail.
(() => {
  'use strict';
  const here = document.currentScript ? document.currentScript.src : location.href;
  const workerUrl = new URL('kestrova-worker.js', here).href;

  const kProperties = ['ImageMode', 'InputImageURL', 'OutputImageURL', 'DeterminationResultCode',
    'ServerIP', 'LoginID', 'LoginPW', 'SilentMode', 'MenuMode', 'BackColor', 'DetectionResultCode',
    'VerificationResultCode', 'WebServerIP', 'WebServerPort', 'GYNO', 'DIV', 'SUNO', 'JISOCD',
    'LCSNO', 'DownloadProgram', 'UploadProgram', 'FileName', 'UpDiv', 'UserID', 'ExtParam1',
    'ExtParam2', 'ExtParam3', 'ExtParam4', 'ExtParam5', 'DeterminationResultScore',
    'DeterminationThresholdLow', 'DeterminationThresholdHigh', 'PrecisePupils'];
  const kMethods = ['ImageLoadURL', 'ImageSaveURL', 'Determination', 'MakeFacialImage',
    'VerifyFacialImage', 'CommonDlg', 'ManualDlg', 'RotationCheck', 'IsNormalizedImage', 'AboutBox'];
  // Context-menu commands that ask for a file first (the open-file dialog of the control).
  const kFileCommands = new Set([32768, 32769, 32771]);
  const kMouseLeft = 1, kMouseRight = 2, kShift = 4, kControl = 8, kMiddle = 16;

  const style = `
    :host { display: inline-block; position: relative; width: 240px; height: 320px;
            border: 1px solid #777; box-sizing: content-box; user-select: none; }
    :host([data-wait]) canvas.view { cursor: wait; }
    canvas.view { display: block; width: 100%; height: 100%; }
    .menu { position: fixed; z-index: 20; background: #f0f0f0; border: 1px solid #999;
            box-shadow: 2px 2px 4px rgba(0,0,0,.3); font: 13px "Noto Sans CJK KR", sans-serif;
            padding: 2px 0; min-width: 12em; }
    .menu div { padding: 4px 20px; cursor: default; white-space: nowrap; }
    .menu div:hover { background: #0078d7; color: #fff; }
    .menu div.disabled { color: #999; }
    .menu div.disabled:hover { background: none; color: #999; }
    dialog { padding: 0; border: 1px solid #555; box-shadow: 4px 4px 12px rgba(0,0,0,.4);
             font: 13px "DejaVu Sans", "Noto Sans CJK KR", sans-serif; }
    dialog::backdrop { background: rgba(0,0,0,.15); }
    .title { display: flex; align-items: center; background: #dfe8f3; height: 26px;
             padding: 0 0 0 8px; }
    .title span { flex: 1; }
    .title button { border: none; background: none; width: 34px; height: 26px; font-size: 16px; }
    .title button:hover { background: #e81123; color: #fff; }
    .msg { padding: 18px 22px; min-width: 260px; white-space: pre-wrap; }
    .msg-buttons { text-align: right; padding: 0 12px 12px; }
    .msg-buttons button { min-width: 75px; }
    .client { position: relative; background: rgb(240,240,240); }
    .client canvas { display: block; }
    .hover { position: absolute; display: flex; align-items: center; gap: 0; padding: 0 4px;
             border: 1px solid #8a8a9a; border-radius: 2px; box-sizing: border-box;
             font: 12px "DejaVu Sans", "Noto Sans CJK KR", sans-serif; overflow: hidden; }
    .hover img { width: 20px; height: 20px; flex: none; }
    .hover span { flex: 1; text-align: center; white-space: nowrap; overflow: hidden;
                  text-overflow: ellipsis; }
    .hover:active { border-style: inset; }
    select.size { position: absolute; height: 26px; box-sizing: border-box; }
  `;

  function css(c) {
    return `rgb(${c & 255},${(c >>> 8) & 255},${(c >>> 16) & 255})`;
  }
  function pictureUrl(p) {
    const c = document.createElement('canvas');
    c.width = p.width;
    c.height = p.height;
    const data = new ImageData(new Uint8ClampedArray(p.rgba), p.width, p.height);
    c.getContext('2d').putImageData(data, 0, 0);
    return c.toDataURL('image/png');
  }
  function keysOf(e) {
    let k = 0;
    if (e.buttons & 1) k |= kMouseLeft;
    if (e.buttons & 2) k |= kMouseRight;
    if (e.buttons & 4) k |= kMiddle;
    if (e.shiftKey) k |= kShift;
    if (e.ctrlKey) k |= kControl;
    return k;
  }

  class KestrovaControl extends HTMLElement {
    static get observedAttributes() {
      return kProperties.map((n) => n.toLowerCase());
    }

    constructor() {
      super();
      this._values = {};
      this._members = [];
      this._pending = new Map();
      this._nextId = 1;
      this._worker = null;
      this._ready = null;
      const root = this.attachShadow({ mode: 'open' });
      root.innerHTML = `<style>${style}</style><canvas class="view" part="view"></canvas>`;
      this._canvas = root.querySelector('canvas');
      this._canvas.addEventListener('dblclick', (e) => this._onDblClick(e));
      this._canvas.addEventListener('contextmenu', (e) => this._onContextMenu(e));
    }

    // ---- the worker ----
    _call(op, data = {}, transfer = []) {
      const id = this._nextId++;
      return new Promise((resolve, reject) => {
        this._pending.set(id, { resolve, reject });
        this._worker.postMessage({ id, op, ...data }, transfer);
      });
    }

    _onWorkerMessage(e) {
      const m = e.data;
      if (m.ask) {
        this._answer(m.ask, m.request);
        return;
      }
      if (m.event) {
        this._onEvent(m.event);
        return;
      }
      const p = this._pending.get(m.id);
      if (!p) return;
      this._pending.delete(m.id);
      p.resolve(m);
    }

    _start() {
      if (this._ready) return this._ready;
      this._worker = new Worker(workerUrl);
      this._worker.onmessage = (e) => this._onWorkerMessage(e);
      this._worker.onerror = (e) => {
        const message = `the control's worker failed: ${e.message || 'cannot load'}`;
        for (const p of this._pending.values()) p.resolve({ error: message });
        this._pending.clear();
        this.dispatchEvent(new CustomEvent('kestrova-error', { detail: { message } }));
      };
      const { width, height } = this._size();
      this._canvas.width = width;
      this._canvas.height = height;
      const offscreen = this._canvas.transferControlToOffscreen();
      this._ready = this._call('init', { canvas: offscreen, width, height }, [offscreen]).then(
        async (r) => {
          if (r.error) throw new Error(r.error);
          this._members = r.members;
          this._defineExtraMembers();
          await this._refresh();
          return r;
        });
      new ResizeObserver(() => {
        const s = this._size();
        if (s.width !== this._shown?.width || s.height !== this._shown?.height) {
          this._shown = s;
          this._ready.then(() => this._call('resize', s));
        }
      }).observe(this);
      return this._ready;
    }

    _size() {
      const r = this.getBoundingClientRect();
      return { width: Math.max(1, Math.round(r.width - 2) || 240),
               height: Math.max(1, Math.round(r.height - 2) || 320) };
    }

    // Members the dispatch table has beyond the ones named here (a newer control) become
    // properties and methods of this element too.
    _defineExtraMembers() {
      for (const m of this._members) {
        if (m.name in this) continue;
        if (m.kind === 'property') {
          Object.defineProperty(this, m.name, {
            get: () => this._values[m.name],
            set: (v) => { this.set(m.name, v); },
          });
        } else {
          this[m.name] = (...args) => this.invoke(m.name, ...args);
        }
      }
    }

    _member(name) {
      const lower = String(name).toLowerCase();
      return this._members.find((m) => m.name.toLowerCase() === lower);
    }

    async _refresh() {
      const r = await this._call('properties');
      if (r.values) Object.assign(this._values, r.values);
    }

    // ---- the dispatch surface ----
    // Sets a property; resolves when the control stored it, rejects with the control's reason
    // (the property is then unchanged).
    async set(name, value) {
      await this._start();
      const r = await this._call('put', { name, value });
      if (r.error) {
        const err = new Error(`${name}: ${r.error}`);
        this.dispatchEvent(new CustomEvent('kestrova-error', { detail: { name, message: err.message } }));
        throw err;
      }
      const m = this._member(name);
      const g = await this._call('get', { name: m ? m.name : name });
      if (!g.error) this._values[m ? m.name : name] = g.value;
    }

    async get(name) {
      await this._start();
      const r = await this._call('get', { name });
      if (r.error) throw new Error(`${name}: ${r.error}`);
      return r.value;
    }

    async invoke(name, ...args) {
      await this._start();
      const r = await this._call('call', { name, value: args[0] });
      if (r.values) Object.assign(this._values, r.values);
      if (r.error) throw new Error(`${name}: ${r.error}`);
      return r.value;
    }

    // The facial image (120 x 160) as an ImageData; null when there is none.
    async facialImage() {
      await this._start();
      const r = await this._call('facial');
      return r.rgba ? new ImageData(new Uint8ClampedArray(r.rgba), 120, 160) : null;
    }

    // The result codes, the score and digests of the facial images (for comparing builds).
    async digests() {
      await this._start();
      return (await this._call('digests')).digests;
    }

    // The measures that say why a photo is weak, or null without a judged facial image.
    async diagnostics() {
      await this._start();
      return (await this._call('diagnostics')).diagnostics;
    }

    // Puts a local file (a File or Blob from a picker, a drop or the camera) where the control
    // can read it; answers the path to set as InputImageURL.
    async loadFile(blob, name) {
      await this._start();
      const bytes = await blob.arrayBuffer();
      const r = await this._call('file', { name: name || blob.name || 'photo', bytes }, [bytes]);
      return r.path;
    }

    // ---- lifecycle ----
    async connectedCallback() {
      await this._start();
      // Attributes are the properties' initial values (names in any case).
      const given = new Set();
      for (const a of Array.from(this.attributes)) {
        const m = this._member(a.name);
        if (!m || m.kind !== 'property') continue;
        given.add(m.name);
        await this.set(m.name, a.value).catch(() => {});
      }
      // The precise pupils are on unless the page says otherwise (PrecisePupils="FALSE" gives
      // the described results, as the other hosts' --described does).
      if (this._member('PrecisePupils') && !given.has('PrecisePupils'))
        await this.set('PrecisePupils', true).catch(() => {});
      this._connected = true;
      if (this._values.InputImageURL) {
        const r = await this._call('autorun');
        await this._refresh();
        this.dispatchEvent(new CustomEvent('kestrova-autorun', { detail: r.codes }));
      }
      this.dispatchEvent(new CustomEvent('kestrova-ready'));
    }

    attributeChangedCallback(name, old, value) {
      if (!this._connected || old === value) return;
      const m = this._member(name);
      if (m) this.set(m.name, value).catch(() => {});
    }

    // ---- the window ----
    async _onDblClick(e) {
      e.stopPropagation();
      const r = this._canvas.getBoundingClientRect();
      await this._start();
      await this._call('dblclick', { x: Math.round(e.clientX - r.left), y: Math.round(e.clientY - r.top) });
      await this._refresh();
      this.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, composed: true,
                                                      clientX: e.clientX, clientY: e.clientY }));
    }

    async _onContextMenu(e) {
      e.preventDefault();
      await this._start();
      const menu = await this._call('menu');
      if (!menu.enabled) return;
      this._closeMenu();
      const box = document.createElement('div');
      box.className = 'menu';
      box.setAttribute('role', 'menu');
      for (const item of menu.items) {
        const row = document.createElement('div');
        row.setAttribute('role', 'menuitem');
        row.dataset.command = item.id;
        row.textContent = item.text.replace(/&&/g, '\u0000').replace(/&/g, '').replace(/\u0000/g, '&');
        if (!item.enabled) row.classList.add('disabled');
        else row.addEventListener('click', () => { this._closeMenu(); this.command(item.id); });
        box.appendChild(row);
      }
      box.style.left = `${e.clientX}px`;
      box.style.top = `${e.clientY}px`;
      this.shadowRoot.appendChild(box);
      this._menu = box;
      const away = (ev) => {
        if (!box.contains(ev.composedPath()[0])) this._closeMenu();
      };
      this._menuAway = away;
      setTimeout(() => document.addEventListener('mousedown', away, true));
    }

    _closeMenu() {
      if (this._menu) this._menu.remove();
      this._menu = null;
      if (this._menuAway) document.removeEventListener('mousedown', this._menuAway, true);
      this._menuAway = null;
    }

    // Runs a context-menu command; those that load a photo ask for the file first. file may be
    // given (a File) instead of asking.
    async command(id, file) {
      await this._start();
      let chosen = null;
      if (kFileCommands.has(id)) {
        const f = file || (await this._pickFile());
        if (f) chosen = { name: f.name, bytes: await f.arrayBuffer() };
      }
      await this._call('command', { command: id, file: chosen }, chosen ? [chosen.bytes] : []);
      await this._refresh();
    }

    _pickFile() {
      return new Promise((resolve) => {
        const input = document.createElement('input');
        input.type = 'file';
        input.accept = '.bmp,.jpg,.jpeg,.gif,.tif,.tiff,.pcx,.png,.tga,.ico,.wbmp,.wmf,image/*';
        input.addEventListener('change', () => resolve(input.files[0] || null));
        input.addEventListener('cancel', () => resolve(null));
        input.click();
      });
    }

    // ---- what the control asks of the page ----
    _onEvent(ev) {
      if (ev.type === 'wait') {
        if (ev.on) this.setAttribute('data-wait', '');
        else this.removeAttribute('data-wait');
      } else if (ev.type === 'dialog-update') {
        this._updateDialog(ev);
      } else if (ev.type === 'dialog-close') {
        // Each opening makes a new dialog: the closed one goes, or they pile up in the element.
        if (this._dialog) {
          this._dialog.close();
          this._dialog.remove();
        }
        this._dialog = null;
        this._dialogParts = null;
        this.dispatchEvent(new CustomEvent('kestrova-dialog', { detail: { open: false, result: ev.result } }));
      }
    }

    _answer(askId, request) {
      if (request.type === 'message') this._messageBox(askId, request);
      else if (request.type === 'dialog-open') this._openDialog(askId, request);
      else this._worker.postMessage({ answer: askId });
    }

    _messageBox(askId, request) {
      const d = document.createElement('dialog');
      d.className = 'message';
      d.innerHTML = `<div class="title"><span></span></div><div class="msg"></div>
        <div class="msg-buttons"><button autofocus>OK</button></div>`;
      d.querySelector('.title span').textContent = request.caption;
      d.querySelector('.msg').textContent = request.text;
      const done = () => {
        if (d.open) d.close();
        d.remove();
        this._worker.postMessage({ answer: askId });
      };
      d.querySelector('button').addEventListener('click', done);
      d.addEventListener('cancel', (e) => { e.preventDefault(); done(); });
      this.shadowRoot.appendChild(d);
      d.showModal();
      this.dispatchEvent(new CustomEvent('kestrova-message', { detail: { text: request.text, caption: request.caption } }));
    }

    // The manual normalization dialog: the model in the worker draws the client area and says
    // where its hover buttons and the brush size box are; every event goes back to it.
    _openDialog(askId, request) {
      const d = document.createElement('dialog');
      d.className = 'manual';
      d.innerHTML = `<div class="title"><span></span><button class="close" title="닫기">✕</button></div>
        <div class="client"><canvas width="${request.width}" height="${request.height}"></canvas></div>`;
      // The dialog's resource has no caption; the title says what it is, as the desktop's does.
      d.querySelector('.title span').textContent = request.caption || '수동 정규화';
      const client = d.querySelector('.client');
      const canvas = d.querySelector('canvas');
      const send = (e) => this._worker.postMessage({ dialogEvent: e });
      const bullet = pictureUrl(request.bullet);
      const buttons = new Map();
      for (const b of request.buttons) {
        const el = document.createElement('button');
        el.className = 'hover';
        el.dataset.id = b.id;
        el.style.display = 'none';
        el.innerHTML = `<img alt=""><span></span>`;
        el.querySelector('img').src = bullet;
        el.querySelector('span').textContent = b.caption;
        el.title = b.caption;
        const face = (bottom) => `linear-gradient(${css(request.gradientTop)}, ${css(bottom)})`;
        el.style.background = face(request.normalBottom);
        el.addEventListener('mouseenter', () => { el.style.background = face(request.hoverBottom); send({ event: 'hover', id: b.id, inside: 1 }); });
        el.addEventListener('mouseleave', () => { el.style.background = face(request.normalBottom); send({ event: 'hover', id: b.id, inside: 0 }); });
        el.addEventListener('click', () => send({ event: 'command', id: b.id }));
        client.appendChild(el);
        buttons.set(b.id, el);
      }
      const select = document.createElement('select');
      select.className = 'size';
      for (const [i, text] of request.sizes.split('|').entries()) {
        const o = document.createElement('option');
        o.value = i;
        o.textContent = text;
        select.appendChild(o);
      }
      select.style.display = 'none';
      select.addEventListener('change', () => send({ event: 'size', index: Number(select.value) }));
      client.appendChild(select);
      const at = (e) => {
        const r = canvas.getBoundingClientRect();
        return { x: Math.floor(e.clientX - r.left), y: Math.floor(e.clientY - r.top), keys: keysOf(e) };
      };
      canvas.addEventListener('mousedown', (e) => { if (e.button === 0) send({ event: 'down', ...at(e) }); });
      canvas.addEventListener('mousemove', (e) => send({ event: 'move', ...at(e) }));
      canvas.addEventListener('mouseup', (e) => { if (e.button === 0) send({ event: 'up', ...at(e), keys: keysOf(e) }); });
      canvas.addEventListener('contextmenu', (e) => e.preventDefault());
      d.querySelector('.close').addEventListener('click', () => send({ event: 'close' }));
      d.addEventListener('cancel', (e) => { e.preventDefault(); send({ event: 'close' }); });
      d.addEventListener('keydown', (e) => { if (e.key === 'Enter') e.preventDefault(); });
      this.shadowRoot.appendChild(d);
      d.showModal();
      this._dialog = d;
      this._dialogParts = { canvas, buttons, select };
      const offscreen = canvas.transferControlToOffscreen();
      this._worker.postMessage({ answer: askId, canvas: offscreen }, [offscreen]);
      this.dispatchEvent(new CustomEvent('kestrova-dialog', { detail: { open: true } }));
    }

    _updateDialog(ev) {
      if (!this._dialog) return;
      const { canvas, buttons, select } = this._dialogParts;
      if (ev.layout) {
        for (const l of ev.layout) {
          const el = buttons.get(l.id);
          if (!el) continue;
          const [left, top, right, bottom] = l.rect;
          Object.assign(el.style, { left: `${left}px`, top: `${top}px`, width: `${right - left}px`,
                                    height: `${bottom - top}px`, display: l.visible ? 'flex' : 'none' });
        }
        const [left, top, right] = ev.sizeBox.rect;
        Object.assign(select.style, { left: `${left}px`, top: `${top}px`, width: `${right - left}px`,
                                      display: ev.sizeBox.visible ? 'block' : 'none' });
        if (ev.sizeBox.selection >= 0) select.value = ev.sizeBox.selection;
      }
      if (ev.cursor !== undefined) {
        canvas.style.cursor = ev.cursor
          ? `url(${pictureUrl(ev.cursor)}) ${ev.cursor.hotX} ${ev.cursor.hotY}, crosshair` : '';
      }
      this._dialog.dataset.picture = ev.picture.join(',');
      this._dialog.dataset.pupils = ev.pupils;
      this._dialog.dataset.phase = ev.facialPhase ? 'facial' : 'pupils';
      this._dialog.dataset.mode = ev.pickMode ? 'pick' : ev.paintMode ? 'paint' : '';
    }
  }

  for (const name of kProperties) {
    Object.defineProperty(KestrovaControl.prototype, name, {
      get() { return this._values[name]; },
      set(v) { this.set(name, v).catch(() => {}); },
      configurable: true,
    });
  }
  for (const name of kMethods) {
    KestrovaControl.prototype[name] = function (...args) { return this.invoke(name, ...args); };
  }

  if (!customElements.get('kestrova-control')) customElements.define('kestrova-control', KestrovaControl);
})();
