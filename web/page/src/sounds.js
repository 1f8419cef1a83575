// The Sounds section: what was dropped or picked, sorted into the files the
// gauge opens and the rest, and installed as the simulator installs them.
import { refreshCheck } from './check.js';
import { MaxSoundFileBytes, SlotCount } from './constants.js';
import { $, clearNotices, notice, setStatus, sizeText } from './dom.js';
import { folder, nearSlotOfName, slotOfName } from './folder.js';
import { live, reinstallLive } from './live.js';

// What a failed read of a file or folder says: the browser's error by its
// name (EncodingError, NotReadableError, ...) with its message when it has one.
export function readFailure(error) {
  if (!error) return 'an unknown error';
  const name = error.name && error.name !== 'Error' ? error.name : '';
  const message = error.message || '';
  return name && message ? `${name}: ${message}` : name || message || String(error);
}

// Sorts what was dropped or picked into the files the gauge will open and
// the rest; reads only the former. Items: {name, size, read()}.
async function chooseSoundFiles(items) {
  const accepted = [];
  const refused = [];
  const ignored = [];
  const near = [];
  const bySlot = new Map();
  for (const item of items) {
    const slot = slotOfName(item.name);
    if (slot === 0) {
      const meant = nearSlotOfName(item.name);
      if (meant) near.push({ name: item.name, ...meant });
      else ignored.push(item.name);
      continue;
    }
    if (item.size > MaxSoundFileBytes) {
      refused.push({ name: item.name, why: `is ${sizeText(item.size)}, above the ${sizeText(MaxSoundFileBytes)} a sound file may have here; slot ${slot} is left out` });
      continue;
    }
    if (bySlot.has(slot)) {
      refused.push({ name: item.name, why: `is a second file for slot ${slot} (the first was ${bySlot.get(slot).name}); it is left out` });
      continue;
    }
    bySlot.set(slot, item);
  }
  for (const [, item] of [...bySlot].sort((a, b) => a[0] - b[0])) {
    try {
      accepted.push({ name: item.name, bytes: new Uint8Array(await item.read()) });
    } catch (error) {
      refused.push({ name: item.name, why: 'could not be read (' + readFailure(error) + '); slot ' + slotOfName(item.name) + ' is left as it was' });
    }
  }
  return { accepted, refused, ignored, near };
}

export async function installSounds(files, label) {
  folder.files = files;
  folder.label = label;
  $('sound-set').textContent = `Sounds: ${label} (${files.length} of ${SlotCount} slot files present; checking…).`;
  setStatus(`Ready: the gauge is installed with ${folder.isDemo ? 'the demo sounds' : 'your sound files'}.`);
  const checking = refreshCheck();
  if (live) {
    const done = await reinstallLive(files);
    if (!done.ok) notice('The gauge could not be installed again: ' + done.message, 'bad');
    else if (done.started) {
      const state = done.state;
      if (state.sounding.length === 0 && state.phaseName === 'Extended' && state.band > 0)
        notice('The gauge was killed and installed again with the new sounds, as the simulator does. ' +
          'It remembers the roar it was playing, so it starts the new roar only when the airspeed band ' +
          'changes or the gear cycles; the quiet line in Fly says so while it lasts. Restart the simulator for a fresh start.', 'warn');
      else
        notice('The gauge was killed and installed again with the new sounds, as the simulator does; ' +
          'its gear state carries on. Restart the simulator for a fresh start.');
    }
  }
  await checking;
}

export async function useDemoSounds() {
  clearNotices();
  folder.isDemo = true;
  folder.near = [];
  await installSounds(folder.demo, 'the demo set, made here');
}

function bytesItems(files) {
  return files.map((file) => ({
    name: file.name,
    size: file.bytes.byteLength,
    read: async () => file.bytes,
  }));
}

// studio.setSounds: files as {name, bytes}; the whole folder, or with keep
// those slots only.
export async function setSounds(files, { keep = false } = {}) {
  return takeSounds(bytesItems(files), { whole: !keep });
}

// Files fit made, into their slots of the bank, the others kept.
export async function putSlotFiles(files) {
  const outcome = await takeSounds(bytesItems(files), { whole: false, keepNotices: true });
  if (outcome.accepted.length === 0) throw new Error('fit made no slot file to put into the bank');
  return outcome;
}

// The rule of a drop: a whole folder (dropped or picked as one) replaces
// the whole set; files on their own replace their slots only, and every
// other slot keeps its file. Failures: what could not be read of a
// dropped folder.
export async function takeSounds(items, { whole = true, failures = [], keepNotices = false } = {}) {
  if (!keepNotices) clearNotices();
  for (const failure of failures) notice(failure, 'bad');
  const { accepted, refused, ignored, near } = await chooseSoundFiles(items);
  for (const entry of refused) notice(`${entry.name} ${entry.why}.`, 'bad');
  for (const entry of near)
    notice(`${entry.name} is ignored: the gauge opens no file of that name. Did you mean ${entry.file} (slot ${entry.slot})? In your folder: ${entry.fix}`, 'warn');
  if (ignored.length > 0) {
    const shown = ignored.slice(0, 5).join(', ');
    notice(`${ignored.length} file${ignored.length === 1 ? '' : 's'} ignored: the gauge loads no file of that name (${shown}${ignored.length > 5 ? ', …' : ''}).`, 'warn');
  }
  // The check lists a near name under its slot by its name alone.
  const nearFiles = near.map((entry) => ({ name: entry.name, bytes: new Uint8Array(0) }));
  if (accepted.length === 0) {
    notice('No sound the gauge loads was among them; the sounds stay as they were.', 'bad');
    if (nearFiles.length > 0) {
      folder.near = mergeByName(whole ? [] : folder.near, nearFiles);
      await refreshCheck();
    }
    return { accepted: [], refused, ignored, near };
  }
  let files = accepted;
  if (!whole) {
    const given = new Set(accepted.map((file) => slotOfName(file.name)));
    files = folder.files.filter((file) => !given.has(slotOfName(file.name))).concat(accepted);
    files.sort((a, b) => slotOfName(a.name) - slotOfName(b.name));
  }
  folder.near = mergeByName(whole ? [] : folder.near, nearFiles).filter((file) => !files.some((f) => f.name === file.name));
  const missing = SlotCount - files.length;
  if (missing > 0 && !keepNotices) notice(`${missing} slot file${missing === 1 ? ' is' : 's are'} missing from the new set; ${missing === 1 ? 'that slot stays' : 'those slots stay'} empty, as in the simulator.`, 'warn');
  if (!whole && files.length > accepted.length)
    notice(`${accepted.length === 1 ? 'Slot' : 'Slots'} ${accepted.map((file) => slotOfName(file.name)).join(', ')} replaced; the other slots keep their files (drop the whole folder to replace the set).`);
  const wasDemo = folder.isDemo;
  folder.isDemo = false;
  await installSounds(files, whole || !wasDemo ? 'your files' : 'your files over the demo set');
  return { accepted: accepted.map((file) => file.name), refused, ignored, near };
}

function mergeByName(kept, added) {
  const names = new Set(added.map((file) => file.name));
  return kept.filter((file) => !names.has(file.name)).concat(added);
}

// What was dropped: {items, whole, failures}, whole when a folder was
// among them, failures what of it could not be read (the File and Entry
// API's errors, such as an EncodingError for a name it cannot take), each
// said with the path it was met at.
export async function entriesOfDrop(dataTransfer) {
  const items = [];
  const failures = [];
  let whole = false;
  const walk = async (entry) => {
    const where = entry.fullPath || entry.name;
    try {
      if (entry.isFile) {
        const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
        items.push({ name: file.name, size: file.size, read: () => file.arrayBuffer() });
      } else if (entry.isDirectory) {
        whole = true;
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
          if (batch.length === 0) break;
          for (const child of batch) await walk(child);
        }
      }
    } catch (error) {
      failures.push(`${where} could not be read (${readFailure(error)}); ${entry.isDirectory ? 'what it holds beyond the files read so far is' : 'it is'} left out.`);
    }
  };
  const entries = [...dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  if (entries.length > 0) for (const entry of entries) await walk(entry);
  else for (const file of dataTransfer.files) items.push({ name: file.name, size: file.size, read: () => file.arrayBuffer() });
  return { items, whole, failures };
}

export function fileItems(fileList) {
  return [...fileList].map((file) => ({ name: file.name, size: file.size, read: () => file.arrayBuffer() }));
}

export function wireSounds() {
  $('use-demo').addEventListener('click', useDemoSounds);
  const drop = $('drop');
  // From the keyboard the drop zone is the files picker.
  drop.addEventListener('keydown', (event) => {
    if (event.target !== drop || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    $('pick-files').click();
  });
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', async (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    try {
      const { items, whole, failures } = await entriesOfDrop(event.dataTransfer);
      await takeSounds(items, { whole, failures });
    } catch (error) {
      notice('The drop could not be read: ' + readFailure(error), 'bad');
    }
  });
  for (const id of ['pick-folder', 'pick-files'])
    $(id).addEventListener('change', (event) => {
      takeSounds(fileItems(event.target.files), { whole: id === 'pick-folder' }).catch((error) => notice('The files could not be read: ' + readFailure(error), 'bad'));
      event.target.value = '';
    });
}
