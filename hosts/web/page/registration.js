// The registration page: one registration from the record keys to the upload, through the
// <kestrova-control> element. Every step reports what the control answered, in words.
'use strict';
const control = document.getElementById('control');
const verifier = document.getElementById('verifier');
const result = document.getElementById('result');
const diagnosticsList = document.getElementById('diagnostics');
const facial = document.getElementById('facial');
const $ = (id) => document.getElementById(id);

const kDetection = {
  0: 'a facial image was made',
  [-1001]: 'no photo is loaded',
  [-1002]: 'no face was found in the photo',
};
const kDetermination = {
  0: 'accepted for registration',
  [-2002]: 'not accepted: the score is too low or the face is badly framed',
  [-2003]: 'not accepted: the background is not plain',
  [-2004]: 'not accepted: the face is not symmetric (turned or tilted)',
  [-2005]: 'not accepted: the top of the head is cut off',
};

function say(text, tone) {
  result.textContent = text;
  result.className = tone || '';
  sayUpload('');
}

// The upload's outcome, under the registration's result (which it does not replace).
function sayUpload(text, tone) {
  const out = $('upload-result');
  out.textContent = text;
  out.className = tone || '';
}

// The record keys and the server the page came from.
async function applyKeys() {
  const form = new FormData($('keys-form'));
  for (const [name, value] of form.entries()) await control.set(name, value);
  await control.set('WebServerIP', location.hostname);
  await control.set('ServerIP', location.hostname);
  await control.set('WebServerPort', location.port || (location.protocol === 'https:' ? '443' : '80'));
  await control.set('DownloadProgram', '/download');
  await control.set('UploadProgram', '/upload');
  await control.set('PrecisePupils', $('precise').checked);
}

// The mode of a registration in words: the pupil model's, or the described search alone.
function modeInWords(precise) {
  return precise ? 'precise pupils' : 'the described mode, without the pupil model';
}

function diagnosticsInWords(d) {
  const out = [];
  if (!d) return out;
  if (typeof d.eye_distance_px === 'number') out.push(`The eyes are ${d.eye_distance_px.toFixed(1)} pixels apart in the photo.`);
  if (d.sharpness) out.push(d.sharpness.blurred ? 'The face is blurred.' : 'The face is sharp.');
  if (d.exposure) {
    const v = { ok: 'well exposed', under: 'too dark', over: 'too bright' }[d.exposure.verdict] || d.exposure.verdict;
    out.push(`The face is ${v} (mean brightness ${Math.round(d.exposure.mean)}).`);
  }
  if (typeof d.roll_degrees === 'number') {
    const r = Math.abs(d.roll_degrees);
    out.push(r < 2 ? 'The head is upright.' : `The head is tilted by ${r.toFixed(1)} degrees.`);
  }
  if (typeof d.faces_seen === 'number') out.push(d.faces_seen === 1 ? 'One face was seen.' : `${d.faces_seen} faces were seen.`);
  if (d.colour) out.push(d.colour.grey ? 'The photo is black and white.' : 'The photo is in colour.');
  return out;
}

async function showResult(prefix) {
  const det = control.DetectionResultCode;
  const lines = [];
  if (prefix) lines.push(prefix);
  lines.push(`Detection ${det}: ${kDetection[det] || 'unknown code'}.`);
  if (det === 0) {
    const code = control.DeterminationResultCode;
    lines.push(`Determination ${code}: ${kDetermination[code] || 'unknown code'} (score ${control.DeterminationResultScore}).`);
  }
  say(lines.join('\n'), det === 0 && control.DeterminationResultCode === 0 ? 'good' : 'bad');
  const image = await control.facialImage();
  const g = facial.getContext('2d');
  g.fillStyle = '#eee';
  g.fillRect(0, 0, 120, 160);
  if (image && det === 0) g.putImageData(image, 0, 0);
  diagnosticsList.replaceChildren();
  for (const text of diagnosticsInWords(det === 0 ? await control.diagnostics() : null)) {
    const li = document.createElement('li');
    li.textContent = text;
    diagnosticsList.appendChild(li);
  }
}

// Loads, normalizes and judges the photo at location (a server name or a worker path).
async function register(location, label) {
  try {
    await applyKeys();
    await control.set('InputImageURL', location);
    say(`Loading ${label}…`);
    if (!(await control.ImageLoadURL())) {
      say(`The photo ${label} cannot be loaded: it is missing, unreadable or not an image.`, 'bad');
      await showCodesOnly();
      return;
    }
    if (await control.MakeFacialImage()) await control.Determination();
    await showResult(`Photo: ${label} (${modeInWords(control.PrecisePupils)})`);
  } catch (err) {
    say(`The control refused a value: ${err.message}`, 'bad');
  }
}

async function showCodesOnly() {
  diagnosticsList.replaceChildren();
  facial.getContext('2d').clearRect(0, 0, 120, 160);
}

async function registerBlob(blob, name) {
  const path = await control.loadFile(blob, name);
  await register(path, name || blob.name || 'photo');
}

$('server-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const name = $('server-name').value.trim();
  if (name) register(name, name);
});
$('file-input').addEventListener('change', (e) => {
  const f = e.target.files[0];
  if (f) registerBlob(f, f.name);
});
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  const f = e.dataTransfer.files[0];
  if (f) registerBlob(f, f.name);
  else say('Nothing usable was dropped: drop a photo file.', 'bad');
});

let stream = null;
$('camera-start').addEventListener('click', async () => {
  try {
    stream = await navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 480 } });
    const v = $('camera-video');
    v.srcObject = stream;
    v.hidden = false;
    await v.play();
    $('camera-shoot').disabled = false;
  } catch (err) {
    say(`The camera cannot be used: ${err.message}`, 'bad');
  }
});
$('camera-shoot').addEventListener('click', async () => {
  const v = $('camera-video');
  const c = document.createElement('canvas');
  c.width = v.videoWidth;
  c.height = v.videoHeight;
  c.getContext('2d').drawImage(v, 0, 0);
  const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.95));
  for (const t of stream.getTracks()) t.stop();
  v.hidden = true;
  $('camera-shoot').disabled = true;
  await registerBlob(blob, 'camera.jpg');
});

$('manual').addEventListener('click', async () => {
  if (await control.ManualDlg()) await showResult('Normalized by hand.');
});
control.addEventListener('dblclick', () => showResult('After the double-click:'));
control.addEventListener('kestrova-autorun', () => showResult('Automatic run:'));

$('upload').addEventListener('click', async () => {
  try {
    await applyKeys();
    sayUpload('Uploading…');
    if (await control.ImageSaveURL()) sayUpload(`Uploaded: the facial image went to the server as ${control.OutputImageURL}.`, 'good');
    else sayUpload('Not uploaded (the control said why).', 'bad');
  } catch (err) {
    sayUpload(`The control refused a value: ${err.message}`, 'bad');
  }
});

$('verify-run').addEventListener('click', async () => {
  const out = $('verify-result');
  const ref = $('verify-ref').files[0];
  const probe = $('verify-probe').files[0];
  if (!ref || !probe) {
    out.textContent = 'Choose both photos first.';
    return;
  }
  out.textContent = 'Comparing…';
  const precise = $('precise').checked;
  await verifier.set('PrecisePupils', precise);
  const faces = [];
  for (const [mode, file] of [[1, ref], [2, probe]]) {
    await verifier.set('ImageMode', mode);
    await verifier.set('InputImageURL', await verifier.loadFile(file, file.name));
    faces.push((await verifier.ImageLoadURL()) && (await verifier.MakeFacialImage()));
  }
  // A photo without a face leaves the verifier's facial image of before, so the control's
  // answer counts only when both facial images were made now.
  if (!faces[0] || !faces[1]) {
    out.textContent = `No comparison: ${!faces[0] ? 'the reference' : 'the probe'} has no facial image.`;
    return;
  }
  const code = await verifier.VerifyFacialImage();
  if (code === -3002 || code === -3003) {
    out.textContent = `No comparison: the control has no ${code === -3002 ? 'reference' : 'probe'} facial image (code ${code}).`;
  } else {
    // kestrova verify's thresholds: at most 1 in 1,000 pairs of two people reach them.
    const threshold = precise ? 78 : 66;
    out.textContent = `Similarity ${code} of 100: ${code >= threshold ? 'the same person' : 'not the same person'} ` +
      `(threshold ${threshold}, ${modeInWords(precise)}).`;
  }
});
