// The control in Chromium: the WebAssembly build behind the <kestrova-control> element and the
// registration page, against a real kestrova-server on 127.0.0.1.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');
const helpers = require('./page-helpers');

const kCannotLoad = '이미지를 불러올 수 없습니다.';
let browser;
let server;
let photosDir;

// Installs the page helpers as globals of the page.
async function withHelpers(page) {
  await page.evaluate(`window.addControl = ${helpers.addControl}; window.registerPhoto = ${helpers.registerPhoto};`);
  return page;
}

// Awaits pending (a page.evaluate) while answering every message box of the elements matched by
// selector with OK, as an operator does; answers the result and the texts shown.
async function settle(page, selector, pending) {
  const messages = [];
  let done = false;
  let value;
  pending.then((v) => { done = true; value = v; }, (e) => { done = true; value = e; });
  const deadline = Date.now() + 30000;
  while (!done) {
    assert.ok(Date.now() < deadline, `no answer within 30 s (messages: ${messages.join(' | ')})`);
    const box = page.locator(`${selector} >> dialog.message`).first();
    if (await box.isVisible().catch(() => false)) {
      messages.push(await box.locator('.msg').textContent());
      await box.locator('button').click();
    } else {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  if (value instanceof Error) throw value;
  return { value, messages };
}

test.before(async () => {
  photosDir = h.tempDir('photos');
  h.madePhotos(photosDir);
  server = await h.startServer({ root: photosDir, store: h.tempDir('store') });
  browser = await h.launch();
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

test('the automatic run on the sample gives DetectionResultCode 0', async () => {
  const page = await withHelpers(await h.openPage(browser, server));
  const detail = await page.evaluate(() => new Promise((resolve) => {
    const el = addControl({ InputImageURL: 'sample.png', SilentMode: 'TRUE' });
    el.id = 'kv-auto';
    el.addEventListener('kestrova-autorun', (e) => resolve(e.detail));
  }));
  assert.equal(detail.DetectionResultCode, 0);
  assert.ok([0, -2002, -2003, -2004, -2005].includes(detail.DeterminationResultCode));
  // The properties of the element follow the control.
  const el = await page.evaluate(() => ({ code: document.getElementById('kv-auto').DetectionResultCode,
                                         image: !!document.getElementById('kv-auto').facialImage }));
  assert.equal(el.code, 0);
  const image = await page.evaluate(async () => {
    const d = await document.getElementById('kv-auto').facialImage();
    return d && { w: d.width, h: d.height, distinct: new Set(Array.from(d.data)).size };
  });
  assert.deepEqual([image.w, image.h], [120, 160]);
  assert.ok(image.distinct > 20, 'the facial image has content');
  assert.deepEqual(page.errors, []);
  await page.close();
});

async function compareWithNative(t, photos, { precise = true } = {}) {
  const native = h.nativeAnswers(photos, { precise });
  const page = await withHelpers(await h.openPage(browser, server));
  const mismatches = [];
  // The element turns the precise pupils on by default; the page may turn them off.
  const props = precise ? {} : { PrecisePupils: 'FALSE' };
  for (const [i, file] of photos.entries()) {
    const mine = await page.evaluate(({ name, props }) => registerPhoto(name, props),
                                     { name: path.basename(file), props });
    const theirs = native[i];
    for (const key of ['loaded', 'detection', 'determination', 'score', 'facial', 'grey', 'colour'])
      if (mine[key] !== theirs[key])
        mismatches.push(`${path.basename(file)} ${key}: browser ${mine[key]}, native ${theirs[key]}`);
  }
  await page.close();
  const faces = native.filter((a) => a.detection === 0).length;
  t.diagnostic(`${photos.length} photos, ${faces} with a facial image`);
  assert.deepEqual(mismatches, []);
  assert.ok(faces >= photos.length / 2, 'most photos give a facial image, so the images are compared');
}

test('20 photos the project makes: the same facial images and codes as the native build', async (t) => {
  await compareWithNative(t, h.madePhotos(photosDir));
});

test('the same 20 photos with the precise pupils turned off: the same as the native build', async (t) => {
  await compareWithNative(t, h.madePhotos(photosDir), { precise: false });
});

test('20 ID photos of the face data: the same facial images and codes as the native build', async (t) => {
  const photos = h.dataPhotos(photosDir);
  if (!photos) {
    t.skip(`the face data is absent (${h.sharedData}): compared on the project's own photos only`);
    return;
  }
  await compareWithNative(t, photos);
});

test('a manual normalization by clicks', async () => {
  const page = await withHelpers(await h.openPage(browser, server));
  await page.evaluate(async () => {
    const el = addControl({ InputImageURL: 'sample.png', SilentMode: 'TRUE' });
    el.id = 'kv-manual';
    await new Promise((r) => el.addEventListener('kestrova-autorun', r, { once: true }));
    window.manualResult = el.ManualDlg();
  });
  const dialog = page.locator('#kv-manual >> dialog.manual');
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await dialog.locator('.title span').textContent(), '수동 정규화');
  assert.match(await page.evaluate(() => document.getElementById('kv-manual').shadowRoot.querySelector('dialog.manual').dataset.phase), /pupils/);
  // The pupils of the sample (512 x 512), as the native register finds them, in the picture area.
  const eyes = [[203, 99], [247, 102]];
  const area = (await dialog.getAttribute('data-picture')).split(',').map(Number);
  const canvas = dialog.locator('canvas');
  const box = await canvas.boundingBox();
  for (const [x, y] of eyes) {
    const cx = area[0] + (x * (area[2] - area[0])) / 512;
    const cy = area[1] + (y * (area[3] - area[1])) / 512;
    await page.mouse.click(box.x + cx, box.y + cy);
  }
  await page.waitForFunction(() => document.getElementById('kv-manual').shadowRoot.querySelector('dialog.manual').dataset.phase === 'facial');
  // The facial image appears in the picture area and the preview at the redraw timer's tick.
  await page.waitForTimeout(600);
  fs.mkdirSync(path.join(h.web, 'screenshots'), { recursive: true });
  await dialog.screenshot({ path: path.join(h.web, 'screenshots', 'web-dialog.png') });
  // Save (button 1063) ends the dialog with the hand-made facial image.
  await dialog.locator('button.hover[data-id="1063"]').click();
  const ok = await page.evaluate(() => window.manualResult);
  assert.equal(ok, true);
  const after = await page.evaluate(async () => {
    const el = document.getElementById('kv-manual');
    return { normalized: await el.IsNormalizedImage(), detection: el.DetectionResultCode, d: await el.digests() };
  });
  assert.ok(after.d.facial.length === 16);
  assert.equal(await dialog.count(), 0, 'the closed dialog is gone from the element');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an upload reaches kestrova-server with the normalization mark and the record keys', async () => {
  const store = h.tempDir('upload-store');
  const pwFile = path.join(h.tempDir('pw'), 'pw');
  fs.writeFileSync(pwFile, 's3cret\n');
  const auth = await h.startServer({ root: photosDir, store, args: ['--user', 'desk', '--password-file', pwFile] });
  try {
    const page = await withHelpers(await h.openPage(browser, auth));
    const keys = { GYNO: 'G-17', SUNO: '4711', JISOCD: 'J9', LCSNO: 'L1', UpDiv: 'U', UserID: 'operator',
                   ExtParam1: 'e1', ExtParam5: '다섯', FileName: 'kim.jpg' };
    const run = (login) => page.evaluate(async ({ keys, login }) => {
      const el = addControl({ InputImageURL: 'portrait.jpg', SilentMode: 'TRUE', OutputImageURL: 'faces/kim.jpg', ...keys, ...login });
      await new Promise((r) => el.addEventListener('kestrova-autorun', r, { once: true }));
      const saved = await el.ImageSaveURL();
      el.remove();
      return saved;
    }, { keys, login });
    // A wrong password is refused and stores nothing.
    assert.equal(await run({ LoginID: 'desk', LoginPW: 'wrong' }), false);
    assert.deepEqual(fs.readdirSync(store), []);
    assert.equal(await run({ LoginID: 'desk', LoginPW: 's3cret' }), true);
    const jpgs = fs.readdirSync(store).filter((f) => f.endsWith('.jpg'));
    assert.equal(jpgs.length, 1);
    const jpeg = fs.readFileSync(path.join(store, jpgs[0]));
    assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8]);
    // The information record after the last end-of-image marker: length 2, then 0x62 0x1F (the
    // server may keep the form's line break after it).
    let eoi = -1;
    for (let i = jpeg.length - 2; i >= 1 && eoi < 0; --i) if (jpeg[i] === 0xff && jpeg[i + 1] === 0xd9) eoi = i;
    assert.deepEqual([...jpeg.subarray(eoi, eoi + 8)], [0xff, 0xd9, 2, 0, 0, 0, 0x62, 0x1f]);
    assert.ok(jpeg.length - (eoi + 8) <= 2);
    const record = JSON.parse(fs.readFileSync(path.join(store, jpgs[0].replace(/\.jpg$/, '.json')), 'utf8'));
    const text = JSON.stringify(record);
    for (const v of Object.values(keys)) assert.ok(text.includes(v), `the stored record has ${v}: ${text}`);
    await page.close();
  } finally {
    await auth.stop();
  }
});

test('bad input gets the control\'s message, loses nothing, and the page stays responsive', async () => {
  fs.writeFileSync(path.join(photosDir, 'not-an-image.jpg'), 'this is text, not a photo\n');
  const good = fs.readFileSync(path.join(photosDir, 'q92.jpg'));
  fs.writeFileSync(path.join(photosDir, 'truncated.jpg'), good.subarray(0, Math.floor(good.length / 3)));
  // A PNG that claims 30000 x 30000 pixels: refused before anything is allocated for it.
  fs.writeFileSync(path.join(photosDir, 'huge.png'), h.hugePng(30000, 30000));
  const page = await withHelpers(await h.openPage(browser, server));
  await page.evaluate(async () => {
    const el = addControl({ InputImageURL: 'q92.jpg', SilentMode: 'FALSE' });
    el.id = 'kv-bad';
    await new Promise((r) => el.addEventListener('kestrova-autorun', r, { once: true }));
    window.before = await el.digests();
  });
  const cases = [
    ['a file that is no image', { InputImageURL: 'not-an-image.jpg' }],
    ['a truncated JPEG', { InputImageURL: 'truncated.jpg' }],
    ['a huge image', { InputImageURL: 'huge.png' }],
    ['a photo the server does not have (404)', { InputImageURL: 'missing.jpg' }],
    ['the server down', { InputImageURL: 'q92.jpg', WebServerPort: String(await freePort()) }],
  ];
  for (const [what, props] of cases) {
    if (process.env.KV_TRACE) console.error('case', what);
    const started = Date.now();
    // A script's ImageLoadURL answers false and keeps the photo and facial image it had.
    const { value: loaded } = await settle(page, '#kv-bad', page.evaluate(async (props) => {
      const el = document.getElementById('kv-bad');
      for (const [k, v] of Object.entries(props)) await el.set(k, v);
      const r = await el.ImageLoadURL();
      await el.set('WebServerPort', location.port);
      return { r, codes: el.DetectionResultCode, d: await el.digests() };
    }, props));
    assert.equal(loaded.r, false, what);
    assert.equal(loaded.d.facial, await page.evaluate(() => window.before.facial), `${what}: the facial image is kept`);
    // At window creation the control says so itself: its message box, with the photo's name as
    // the caption, while the page stays responsive.
    const autorun = page.evaluate((props) => new Promise((resolve) => {
      const el = addControl({ SilentMode: 'FALSE', ...props });
      el.classList.add('kv-bad-auto');
      el.addEventListener('kestrova-autorun', (e) => { resolve(e.detail); el.remove(); }, { once: true });
    }), props);
    const box = page.locator('.kv-bad-auto >> dialog.message').last();
    await box.waitFor({ state: 'visible', timeout: 20000 });
    assert.equal(await page.evaluate(() => 6 * 7), 42, `${what}: the page is responsive`);
    const caption = await box.locator('.title span').textContent();
    const shown = await settle(page, '.kv-bad-auto', autorun);
    assert.equal(shown.messages.at(-1), kCannotLoad, what);
    assert.ok(caption.includes(props.InputImageURL) || shown.messages.length > 1, what);
    assert.equal(shown.value.DetectionResultCode, -1001, what);
    assert.ok(Date.now() - started < 30000, `${what}: answered in time`);
  }
  // A property value of the wrong type is refused by name and changes nothing.
  const refused = await page.evaluate(async () => {
    const el = document.getElementById('kv-bad');
    try { await el.set('ImageMode', 'many'); return 'stored'; } catch (e) { return { message: e.message, mode: el.ImageMode }; }
  });
  assert.match(refused.message, /ImageMode: type mismatch/);
  assert.equal(refused.mode, 0);
  // After all that the same control still registers a good photo.
  const again = await page.evaluate(async () => {
    const el = document.getElementById('kv-bad');
    await el.set('InputImageURL', 'q92.jpg');
    return (await el.ImageLoadURL()) && (await el.MakeFacialImage());
  });
  assert.equal(again, true);
  // A refused upload (no upload program at that path: the server takes a body only there, 413)
  // says so and keeps the facial image.
  const upload = await settle(page, '#kv-bad', page.evaluate(async () => {
    const el = document.getElementById('kv-bad');
    await el.set('UploadProgram', '/no-such-program');
    await el.set('OutputImageURL', 'faces/x.jpg');
    return el.ImageSaveURL();
  }));
  assert.equal(upload.value, false);
  assert.equal(upload.messages.length, 1);
  assert.match(upload.messages[0], /HTTP 413/);
  assert.equal(await page.evaluate(() => document.getElementById('kv-bad').digests().then((d) => d.detection)), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

function freePort() {
  return new Promise((resolve) => {
    const s = require('node:net').createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

test('the registration page: record keys, a photo by drop, the result in words, the upload, screenshots', async () => {
  const page = await h.openPage(browser, server);
  const shots = path.join(h.web, 'screenshots');
  fs.mkdirSync(shots, { recursive: true });
  const keys = { GYNO: 'G-2027', SUNO: '318', UserID: 'desk-3', ExtParam1: '창구 3' };
  for (const [name, value] of Object.entries(keys)) await page.locator(`#keys-form [name=${name}]`).fill(value);
  await page.locator('#keys-form [name=OutputImageURL]').fill('faces/drop.jpg');
  const bytes = fs.readFileSync(path.join(photosDir, 'portrait.jpg')).toString('base64');
  await page.evaluate(async (b64) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([data], 'portrait.jpg', { type: 'image/jpeg' }));
    const drop = document.getElementById('drop');
    drop.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, bytes);
  // A judgement that fails opens the manual dialog: cancel it, as the operator may.
  const result = page.locator('#result');
  const deadline = Date.now() + 30000;
  for (;;) {
    const dlg = page.locator('#control >> dialog.manual');
    if (await dlg.isVisible().catch(() => false)) await dlg.locator('.close').click();
    if (/Detection -?\d+/.test(await result.textContent())) break;
    assert.ok(Date.now() < deadline, 'the page reports the result');
    await page.waitForTimeout(100);
  }
  const text = await result.textContent();
  assert.match(text, /Detection 0: a facial image was made/);
  assert.match(text, /Determination -?\d+: /);
  assert.ok((await page.locator('#diagnostics li').count()) >= 3, 'the diagnostics in words');
  // The upload: the facial JPEG with its normalization mark and the record keys of the form reach
  // the server, and the page says so under the result, which stays.
  const before = new Set(fs.readdirSync(server.store));
  await page.locator('#upload').click();
  await page.locator('#upload-result.good').waitFor({ timeout: 30000 });
  assert.match(await page.locator('#upload-result').textContent(), /^Uploaded: .* as \S*\/faces\/drop\.jpg\.$/);
  assert.match(await result.textContent(), /Detection 0/);
  const stored = fs.readdirSync(server.store).filter((f) => !before.has(f));
  const jpg = stored.find((f) => f.endsWith('.jpg'));
  assert.ok(jpg, `a JPEG is stored (${stored.join(', ')})`);
  const jpeg = fs.readFileSync(path.join(server.store, jpg));
  assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8]);
  assert.ok(jpeg.includes(Buffer.from([0xff, 0xd9, 2, 0, 0, 0, 0x62, 0x1f])), 'the normalization mark');
  const record = fs.readFileSync(path.join(server.store, jpg.replace(/\.jpg$/, '.json')), 'utf8');
  for (const v of Object.values(keys)) assert.ok(record.includes(v), `the stored record has ${v}: ${record}`);
  await page.screenshot({ path: path.join(shots, 'web-page.png'), fullPage: true });
  await page.locator('#control').screenshot({ path: path.join(shots, 'web-control.png') });
  // The control shows the facial image: its picture is not one flat colour.
  const distinct = await page.evaluate(() => {
    const c = document.getElementById('facial');
    return new Set(Array.from(c.getContext('2d').getImageData(0, 0, 120, 160).data)).size;
  });
  assert.ok(distinct > 50);
  // The context menu has the commands of menu 209.
  await page.locator('#control').click({ button: 'right' });
  await page.locator('#control >> .menu [role=menuitem]').first().waitFor();
  const items = await page.locator('#control >> .menu [role=menuitem]').allTextContents();
  assert.equal(items.length, 5);
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('kestrova-server --web serves the page files by plain name only', async () => {
  fs.writeFileSync(path.join(h.web, '.hidden'), 'secret');
  try {
    const cases = [
      ['', 200, /^text\/html/],
      ['kestrova-control.js', 200, /^text\/javascript/],
      ['kestrova.wasm', 200, /^application\/wasm$/],
      ['.hidden', 404, null],
      ['..%2Fweb-build.log', 404, null],
      ['%2E%2E/README.md', 404, null],
      ['screenshots/web-page.png', 404, null],
      ['screenshots', 404, null],
      ['no-such-file.js', 404, null],
    ];
    for (const [name, status, type] of cases) {
      const r = await fetch(server.url + name);
      assert.equal(r.status, status, name);
      if (type) {
        assert.match(r.headers.get('content-type'), type, name);
        assert.equal(r.headers.get('x-content-type-options'), 'nosniff', name);
      }
    }
    // The programs keep their paths.
    const photo = await fetch(`${server.url}download?download_file=q92.jpg`);
    assert.equal(photo.status, 200);
    assert.equal(photo.headers.get('content-type'), 'image/jpeg');
  } finally {
    fs.rmSync(path.join(h.web, '.hidden'));
  }
});

test('the registration page: a photo by the file picker and by the camera', async (t) => {
  const page = await h.openPage(browser, server);
  const result = page.locator('#result');
  // Each registration may end in the manual dialog (a failed judgement): the operator cancels.
  const messages = [];
  const waitResult = async (before) => {
    const deadline = Date.now() + 30000;
    for (;;) {
      const dlg = page.locator('#control >> dialog.manual');
      if (await dlg.isVisible().catch(() => false)) await dlg.locator('.close').click();
      const box = page.locator('#control >> dialog.message').first();
      if (await box.isVisible().catch(() => false)) {
        messages.push(await box.locator('.msg').textContent());
        await box.locator('button').click();
      }
      const text = await result.textContent();
      if (text !== before && /Detection -?\d+/.test(text)) return text;
      assert.ok(Date.now() < deadline, `the page reports the result (it says: ${text})`);
      await page.waitForTimeout(100);
    }
  };
  await page.locator('#file-input').setInputFiles(path.join(photosDir, 'q92.jpg'));
  const picked = await waitResult('');
  assert.match(picked, /Photo: q92\.jpg/);
  assert.match(picked, /Detection 0: a facial image was made/);
  // Chromium's fake camera shows a moving test pattern: a photo without a face.
  await page.locator('#camera-start').click();
  await page.locator('#camera-shoot:not([disabled])').waitFor();
  await page.locator('#camera-shoot').click();
  const shot = await waitResult(picked);
  assert.match(shot, /Photo: camera\.jpg/);
  assert.match(shot, /Detection -1002: no face was found/, messages.join(' | '));
  // Both registrations opened the manual dialog; neither stays behind in the element.
  assert.equal(await page.locator('#control >> dialog').count(), 0);
  // The described mode, when the operator turns the precise pupils off.
  await page.locator('#precise').uncheck();
  await page.locator('#file-input').setInputFiles(path.join(photosDir, 'half.jpg'));
  const described = await waitResult(shot);
  assert.match(described, /Photo: half\.jpg \(the described mode, without the pupil model\)/);
  assert.equal(await page.evaluate(() => document.getElementById('control').PrecisePupils), false);
  assert.match(picked, /Photo: q92\.jpg \(precise pupils\)/);
  t.diagnostic(`messages: ${messages.join(' | ')}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the registration page: verification of two photos in either mode', async (t) => {
  const blank = path.join(photosDir, 'blank.png');
  h.imagemagick(['-size', '320x240', 'xc:gray60', blank]);
  const page = await h.openPage(browser, server);
  const cases = [
    // [reference, probe, precise, expected words]
    ['q92.jpg', 'half.jpg', true, /^Similarity \d+ of 100: the same person \(threshold 78, precise pupils\)/],
    ['q92.jpg', 'half.jpg', false, /^Similarity \d+ of 100: the same person \(threshold 66, the described mode/],
    ['q92.jpg', 'blank.png', true, /^No comparison: the probe has no facial image/],
    ['blank.png', 'q92.jpg', false, /^No comparison: the reference has no facial image/],
  ];
  for (const [ref, probe, precise, expected] of cases) {
    await page.locator('#precise').setChecked(precise);
    await page.locator('#verify-ref').setInputFiles(path.join(photosDir, ref));
    await page.locator('#verify-probe').setInputFiles(path.join(photosDir, probe));
    await page.locator('#verify-run').click();
    const out = page.locator('#verify-result');
    await page.waitForFunction(() => !/Comparing/.test(document.getElementById('verify-result').textContent) &&
                                     document.getElementById('verify-result').textContent !== '', null, { timeout: 30000 });
    const text = await out.textContent();
    t.diagnostic(`${ref} / ${probe} (${precise ? 'precise' : 'described'}): ${text}`);
    assert.match(text, expected, `${ref} / ${probe}`);
    await page.evaluate(() => { document.getElementById('verify-result').textContent = ''; });
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});
