// The browser host against the native build, in the same run: the median time of ImageLoadURL,
// MakeFacialImage and Determination for a 640 x 480 portrait, in Chromium through
// <kestrova-control> (the work in the control's Web Worker) and natively in one process
// (kestrova-web-reference --time), both fetching the photo from the same kestrova-server on
// 127.0.0.1, with the precise pupils on (the element's default).
// The portrait is an ID photo of ../shared/data that the native build accepts, fitted into
// 640 x 480, when the data is there; otherwise the sample fitted so. The sample's judgement fails
// on its crown, so there Determination opens the manual normalization dialog, which both sides
// cancel at once (the browser's dialog costs its opening and closing).
// Also the .wasm file's size, raw and gzipped.
// Usage: NODE_PATH=tests/web/node_modules node bench/web_bench.js [RUNS]
//        (after scripts/web.sh and the native build)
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
  const fit = (from, to) => h.imagemagick([from, '-resize', '640x480', '-background', 'white',
                                           '-gravity', 'center', '-extent', '640x480',
                                           '-quality', '92', to]);
  let source = 'the sample';
  for (const candidate of h.dataPhotos(h.tempDir('bench-data')) || []) {
    fit(candidate, photo);
    if (h.nativeAnswers([photo])[0].determination === 0) {
      source = `an accepted ID photo of the face data (${path.basename(candidate)})`;
      break;
    }
  }
  if (source === 'the sample')
    h.imagemagick([h.sample, '-resize', '400x400', '-background', 'white', '-gravity', 'south',
                   '-extent', '640x480', '-quality', '92', photo]);
  const server = await h.startServer({ root: dir });
  const url = `${server.url}download?download_file=portrait.jpg`;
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
                                           ['--precise', '--time', String(runs), url], { encoding: 'utf8' }));
    const wasm = fs.readFileSync(path.join(h.web, 'kestrova.wasm'));
    const result = {
      photo: `640x480 JPEG: ${source}`,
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
