// The browser host against the native build, in the same run: the median time of ImageLoadURL,
// MakeFacialImage and Determination for a 640 x 480 portrait (made from the sample), in
// Chromium through <kestrova-control> (the photo from kestrova-server on 127.0.0.1, the work in
// the control's Web Worker) and natively in one process (kestrova-web-reference --time). The
// portrait's judgement fails on its crown, so Determination opens the manual normalization
// dialog; both sides cancel it at once. The precise pupils are on on both sides (the element's
// default). Also the .wasm file's size, raw and gzipped.
// Usage: node bench/web_bench.js [RUNS]   (after scripts/web.sh and the native build)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const h = require('../tests/web/harness');
const helpers = require('../tests/web/page-helpers');

(async () => {
  const runs = Number(process.argv[2] || 21);
  const dir = h.tempDir('bench');
  const photo = path.join(dir, 'portrait.jpg');
  h.imagemagick([h.sample, '-resize', '400x400', '-background', 'white', '-gravity', 'south',
                 '-extent', '640x480', '-quality', '92', photo]);
  const server = await h.startServer({ root: dir });
  const browser = await h.launch();
  try {
    const page = await h.openPage(browser, server);
    await page.evaluate(`window.addControl = ${helpers.addControl};`);
    const browserMs = await page.evaluate(async (runs) => {
      const el = addControl({ SilentMode: 'TRUE' });
      el.addEventListener('kestrova-dialog', (e) => {
        if (e.detail.open) el.shadowRoot.querySelector('dialog.manual .close').click();
      });
      await new Promise((r) => el.addEventListener('kestrova-ready', r, { once: true }));
      await el.set('InputImageURL', 'portrait.jpg');
      const times = [];
      for (let i = 0; i < runs + 2; ++i) {  // two warm-up runs
        const t = performance.now();
        await el.ImageLoadURL();
        await el.MakeFacialImage();
        await el.Determination();
        if (i >= 2) times.push(performance.now() - t);
      }
      times.sort((a, b) => a - b);
      return times[times.length >> 1];
    }, runs);
    const native = JSON.parse(execFileSync(path.join(h.bin, 'kestrova-web-reference'),
                                           ['--precise', '--time', String(runs), photo], { encoding: 'utf8' }));
    const wasm = fs.readFileSync(path.join(h.web, 'kestrova.wasm'));
    const result = {
      photo: '640x480 JPEG portrait',
      runs,
      browser_median_ms: Number(browserMs.toFixed(2)),
      native_median_ms: native.median_ms,
      ratio: Number((browserMs / native.median_ms).toFixed(2)),
      wasm_bytes: wasm.length,
      wasm_gzip_bytes: zlib.gzipSync(wasm, { level: 9 }).length,
    };
    console.log(JSON.stringify(result));
  } finally {
    await browser.close();
    await server.stop();
  }
})();
