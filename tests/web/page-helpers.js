// Functions that run inside the page (passed to page.evaluate), on fresh <kestrova-control>
// elements of the server's origin.
'use strict';

// A new element with the given properties as attributes, connected to the page.
function addControl(props) {
  const el = document.createElement('kestrova-control');
  const all = { WebServerIP: location.hostname, WebServerPort: location.port,
                DownloadProgram: '/download', UploadProgram: '/upload', ...props };
  for (const [k, v] of Object.entries(all)) el.setAttribute(k, String(v));
  document.body.appendChild(el);
  return el;
}

// What a script does with one photo: load, normalize, judge; the manual normalization that a
// failed judgement opens is cancelled at once, as a site without dialogs does. Answers the
// digests, or an error.
async function registerPhoto(name, props) {
  const el = addControl({ SilentMode: 'TRUE', ...props });
  el.addEventListener('kestrova-dialog', (e) => {
    if (e.detail.open) el.shadowRoot.querySelector('dialog.manual .close').click();
  });
  await new Promise((r) => el.addEventListener('kestrova-ready', r, { once: true }));
  await el.set('InputImageURL', name);
  const loaded = await el.ImageLoadURL();
  if (loaded && (await el.MakeFacialImage())) await el.Determination();
  const d = await el.digests();
  el.remove();
  return { loaded, ...d };
}

module.exports = { addControl, registerPhoto };
