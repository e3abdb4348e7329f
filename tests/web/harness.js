// What the browser tests share: a real kestrova-server on 127.0.0.1 serving the page, Debian's
// Chromium driven headless by playwright-core, the native reference answers, and the photos.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const source = path.resolve(__dirname, '../..');
const build = process.env.KESTROVA_BUILD || path.join(source, 'build');
const web = process.env.KESTROVA_WEB || path.join(build, 'web');
const bin = path.join(build, 'bin');
const sharedData = process.env.KESTROVA_SHARED_DATA || path.resolve(source, '../shared/data');
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `kestrova-web-${name}-`));
}

// Starts kestrova-server; resolves { url, port, root, store, stop() } once it listens.
function startServer({ root, store, args = [] } = {}) {
  root = root || tempDir('root');
  store = store || root;
  const child = spawn(path.join(bin, 'kestrova-server'),
    ['--host', '127.0.0.1', '--port', '0', '--root', root, '--store', store, '--web', web, ...(process.env.KV_LOG ? [] : ['--quiet']), ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => { child.kill(); reject(new Error(`the server did not start: ${err}`)); }, 10000);
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        const port = Number(m[1]);
        resolve({
          url: `http://127.0.0.1:${port}/`, port, root, store,
          stop: () => new Promise((r) => { child.once('exit', r); child.kill('SIGTERM'); }),
        });
      }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`the server ended (${code}): ${err}`)); });
  });
}

async function launch() {
  return chromium.launch({
    executablePath: chromiumPath,
    // The camera is Chromium's fake device, so getUserMedia works headless. (Playwright turns
    // the sandbox off itself, which Chromium needs when run as root.)
    args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
  });
}

// A page of the server with its console errors collected in page.errors.
async function openPage(browser, server, pathName = '') {
  const page = await browser.newPage({ viewport: { width: 1200, height: 860 } });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(server.url + pathName);
  await page.waitForFunction(() => customElements.get('kestrova-control'));
  return page;
}

// The native build's answers for photos (absolute paths), in order; with the precise pupils on,
// as the element has them by default, unless precise is false.
function nativeAnswers(photos, { precise = true } = {}) {
  const args = precise ? ['--precise', ...photos] : photos;
  const out = execFileSync(path.join(bin, 'kestrova-web-reference'), args, { encoding: 'utf8', maxBuffer: 1 << 24 });
  return out.trim().split('\n').map((l) => JSON.parse(l));
}

function imagemagick(args) {
  execFileSync('convert', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

const sample = path.join(source, 'samples', 'astronaut.png');

// Photos the project makes from the sample: formats, sizes, turns and exposures, so every
// decoder and several paths of the engine are crossed.
function madePhotos(dir) {
  const variants = [
    ['sample.png', []],
    ['q92.jpg', ['-quality', '92']],
    ['q60.jpg', ['-quality', '60']],
    ['progressive.jpg', ['-interlace', 'JPEG', '-quality', '85']],
    ['grey.jpg', ['-colorspace', 'Gray', '-quality', '90']],
    ['sample.bmp', []],
    ['sample.gif', []],
    ['sample.tif', ['-compress', 'LZW']],
    ['sample.pcx', []],
    ['sample.tga', []],
    ['half.jpg', ['-resize', '50%']],
    ['large.jpg', ['-resize', '160%']],
    ['portrait.jpg', ['-resize', '400x400', '-background', 'white', '-gravity', 'south', '-extent', '640x480']],
    ['upright.jpg', ['-resize', '480x480', '-background', 'grey', '-gravity', 'south', '-extent', '480x640']],
    ['turned.jpg', ['-background', 'white', '-rotate', '6']],
    ['turned-back.jpg', ['-background', 'white', '-rotate', '-9']],
    ['mirror.png', ['-flop']],
    ['dark.jpg', ['-modulate', '55']],
    ['bright.jpg', ['-modulate', '150']],
    ['blurred.jpg', ['-blur', '0x3']],
  ];
  return variants.map(([name, args]) => {
    const file = path.join(dir, name);
    if (!fs.existsSync(file)) imagemagick([sample, ...args, file]);
    return file;
  });
}

// Twenty ID photos of the face data's val split, copied to dir for the server (never into the
// project); null when the data is absent.
function dataPhotos(dir) {
  const csv = path.join(sharedData, 'idphotos.csv');
  if (!fs.existsSync(csv)) return null;
  const rows = fs.readFileSync(csv, 'utf8').trim().split('\n');
  const header = rows.shift().split(',');
  const col = (n) => header.indexOf(n);
  const picked = rows.map((r) => r.split(','))
    .filter((r) => r[col('split')] === 'val')
    .map((r) => r[col('path')])
    .sort()
    .slice(0, 20);
  return picked.map((p, i) => {
    const from = path.join(sharedData, p.startsWith('idphotos/') ? p : path.join('idphotos', p));
    const to = path.join(dir, `data-${String(i).padStart(2, '0')}${path.extname(p).toLowerCase()}`);
    fs.copyFileSync(from, to);
    return to;
  });
}

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; ++k) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

// A small PNG file whose header claims width x height pixels (8-bit grey); its data is a few
// rows only. A decoder must refuse it by its size before it allocates anything.
function hugePng(width, height) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;  // bit depth; colour type 0 (grey), compression, filter, interlace 0
  const rows = require('node:zlib').deflateSync(Buffer.alloc((width + 1) * 4, 255));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                        chunk('IHDR', ihdr), chunk('IDAT', rows), chunk('IEND', Buffer.alloc(0))]);
}

module.exports = { hugePng, source, build, web, bin, sharedData, tempDir, startServer, launch, openPage,
                   nativeAnswers, madePhotos, dataPhotos, sample, imagemagick };
