// The browser host against the native build, in the same run: the median time of ImageLoadURL,
// MakeFacialImage and Determination for a 640 x 480 portrait, in Chromium through
// <kestrova-control> (the work in the control's Web Worker) and natively in one process
// (kestrova-web-reference --time), both fetching the photo from the same kestrova-server on
// 127.0.0.1, with the precise pupils on (the element's default).
// The two sides take turns, ROUNDS rounds of RUNS registrations each, so a machine that is busy
// with other work weighs on both alike; the medians are over every run of every round.
// The browser's figure is also given call by call, beside the bare fetch of the same photo by a
// synchronous XMLHttpRequest in a worker (what the control's download costs the browser before
// any of our code runs) and the round trip of a call that does nothing (IsNormalizedImage).
// The portrait is an ID photo of ../shared/data that the native build accepts, fitted into
// 640 x 480, when the data is there; otherwise the sample fitted so. The sample's judgement fails
// on its crown, so there Determination opens the manual normalization dialog, which both sides
// cancel at once (the browser's dialog costs its opening and closing).
// Also the .wasm file's size, raw, gzipped and in brotli.
// Usage: NODE_PATH=tests/web/node_modules node bench/web_bench.js [RUNS [ROUNDS]]
//        (after scripts/web.sh and the native build)
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const h = require('../tests/web/harness');
const helpers = require('../tests/web/page-helpers');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const round2 = (x) => Number(x.toFixed(2));

(async () => {
  const runs = Number(process.argv[2] || 11);
  const rounds = Number(process.argv[3] || 5);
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
  const load = [os.loadavg()[0]];
  const browserRuns = { total: [], load: [], make: [], judge: [], nothing: [], xhr: [] };
  const nativeRuns = [];
  try {
    const page = await h.openPage(browser, server);
    await page.evaluate(`window.addControl = ${helpers.addControl};`);
    await page.evaluate(async () => {
      const el = addControl({ SilentMode: 'TRUE' });
      el.id = 'bench';
      el.addEventListener('kestrova-dialog', (e) => {
        if (e.detail.open) el.shadowRoot.querySelector('dialog.manual .close').click();
      });
      await new Promise((r) => el.addEventListener('kestrova-ready', r, { once: true }));
      await el.set('InputImageURL', 'portrait.jpg');
      // The browser's own cost of the download, in a worker of its own.
      const base = location.origin;
      const src = `onmessage = (e) => { const t = []; for (let i = 0; i < e.data; ++i) {
        const a = performance.now(); const x = new XMLHttpRequest();
        x.open('GET', '${base}/download?download_file=portrait.jpg', false);
        x.responseType = 'arraybuffer'; x.send(); t.push(performance.now() - a); } postMessage(t); };`;
      window.fetcher = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
    });
    for (let round = 0; round < rounds; ++round) {
      const b = await page.evaluate(async ({ runs, warm }) => {
        const el = document.getElementById('bench');
        const t = { total: [], load: [], make: [], judge: [], nothing: [] };
        for (let i = 0; i < runs + warm; ++i) {
          const a = performance.now();
          await el.ImageLoadURL();
          const b = performance.now();
          await el.MakeFacialImage();
          const c = performance.now();
          await el.Determination();
          const d = performance.now();
          await el.IsNormalizedImage();
          const e = performance.now();
          if (i < warm) continue;
          t.total.push(d - a);
          t.load.push(b - a);
          t.make.push(c - b);
          t.judge.push(d - c);
          t.nothing.push(e - d);
        }
        t.xhr = await new Promise((r) => { window.fetcher.onmessage = (e) => r(e.data); window.fetcher.postMessage(runs); });
        return t;
      }, { runs, warm: round === 0 ? 2 : 0 });
      for (const k of Object.keys(browserRuns)) browserRuns[k].push(...b[k]);
      const native = JSON.parse(execFileSync(path.join(h.bin, 'kestrova-web-reference'),
                                             ['--precise', '--time', String(runs), url], { encoding: 'utf8' }));
      nativeRuns.push(...native.times_ms);
      load.push(os.loadavg()[0]);
    }
    const wasm = fs.readFileSync(path.join(h.web, 'kestrova.wasm'));
    const browserMs = median(browserRuns.total);
    const nativeMs = median(nativeRuns);
    const result = {
      photo: `640x480 JPEG: ${source}`,
      runs: runs * rounds,
      rounds,
      browser_median_ms: round2(browserMs),
      native_median_ms: round2(nativeMs),
      ratio: round2(browserMs / nativeMs),
      browser_calls_median_ms: {
        ImageLoadURL: round2(median(browserRuns.load)),
        MakeFacialImage: round2(median(browserRuns.make)),
        Determination: round2(median(browserRuns.judge)),
        a_call_doing_nothing: round2(median(browserRuns.nothing)),
      },
      browser_bare_fetch_median_ms: round2(median(browserRuns.xhr)),
      wasm_bytes: wasm.length,
      wasm_gzip_bytes: zlib.gzipSync(wasm, { level: 9 }).length,
      wasm_brotli_bytes: zlib.brotliCompressSync(wasm, {
        params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: wasm.length },
      }).length,
      cores: os.cpus().length,
      load_average_1min: load.map((x) => round2(x)),
    };
    console.log(JSON.stringify(result));
  } finally {
    await browser.close();
    await server.stop();
  }
})();
