// Gear Wind Studio's Install view: the gauge, its sounds and its panel line
// into Flight Simulator 98, from the page, as gearwind install puts them.
//
// - Download the install: a zip of the Windows gauges (the win32 build,
//   embedded by the build), the fifteen sounds of the bank, the panel.cfg
//   lines and INSTALL.txt.
// - Install into the simulator's folder, where the browser can write into
//   one (showDirectoryPicker): the engine runs the plan of gearwind install
//   (survey, plan, messages) over the folder's handles, and this file
//   carries out the writes it stages, all or none.
//
// The build puts the zip library and the gauges' bytes before this code in
// studio/install.js (web/build_install.cjs); it runs after studio.js and
// adds studio.package and studio.install to window.studio.
'use strict';

(() => {
  const studio = window.studio;
  const $ = (id) => document.getElementById(id);
  const GaugeNames = ['QUAV_Gear_Wind.gau', 'QUAV_Gear_Recorder.gau'];
  const ZipName = 'QUAV_Gear_Wind_install.zip';
  // The survey takes five turns (the folder, its three folders, the
  // aircraft, its Panel, the files); more means it is going round.
  const MostTurns = 12;
  // Temporary names in the simulator's folder are told apart from another
  // page's as the tool tells them apart by its process.
  const session = Math.floor(Math.random() * 1e9).toString(36);

  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  const gauges = new Map(GaugeNames.map((name) => [name, fromBase64(self.GearWindGauges[name])]));

  // The install puts its files in place by moving them; a page served
  // without a secure context has no file handles at all.
  const canMove = typeof FileSystemFileHandle === 'function' && typeof FileSystemFileHandle.prototype.move === 'function';

  function refusal(message, kind, more = {}) {
    const error = new Error(message);
    error.refusal = kind;
    Object.assign(error, more);
    return error;
  }

  // ---- The engine --------------------------------------------------------------

  // A fresh engine holding the files to install: the gauges in /install,
  // the bank's sounds in its Sound folder. Gives it with what
  // studio_install_files says of them.
  async function preparedEngine() {
    await studio.ready;
    const engine = await studio.engine();
    engine.writeSounds(studio.sounds());
    const { FS } = engine.M;
    FS.mkdir('/install');
    FS.mkdir('/survey');
    for (const [name, bytes] of gauges) FS.writeFile('/install/' + name, bytes);
    const files = JSON.parse(engine.text(engine.M._studio_install_files()));
    return { engine, files };
  }

  function planTurn(engine, request) {
    return JSON.parse(engine.withText(JSON.stringify(request), (pointer) => engine.text(engine.M._studio_install_plan(pointer))));
  }

  // ---- The simulator's folder through its handles -----------------------------

  const partsOf = (path) => (path === '' ? [] : path.split('/'));
  const parentOf = (path) => path.slice(0, Math.max(0, path.lastIndexOf('/')));
  const nameOf = (path) => path.slice(path.lastIndexOf('/') + 1);
  const reason = (error) => (error && error.message) || String(error);

  async function folderAt(root, path) {
    let folder = root;
    for (const part of partsOf(path)) folder = await folder.getDirectoryHandle(part);
    return folder;
  }

  async function fileAt(root, path) {
    return (await folderAt(root, parentOf(path))).getFileHandle(nameOf(path));
  }

  async function listing(root, path) {
    try {
      const folder = await folderAt(root, path);
      const entries = [];
      for await (const [name, handle] of folder.entries()) entries.push({ name, kind: handle.kind });
      return { entries };
    } catch (error) {
      return { error: reason(error) };
    }
  }

  async function reading(engine, root, path, limit, serial) {
    try {
      const file = await (await fileAt(root, path)).getFile();
      if (file.size > limit) return { size: file.size };
      const where = '/survey/' + serial;
      engine.M.FS.writeFile(where, new Uint8Array(await file.arrayBuffer()));
      return { file: where };
    } catch (error) {
      return { error: reason(error) };
    }
  }

  // What stands at name in folder: 'file', 'directory' or null.
  async function standing(folder, name) {
    try {
      await folder.getFileHandle(name);
      return 'file';
    } catch (error) {
      if (error.name === 'NotFoundError') return null;
      if (error.name === 'TypeMismatchError') return 'directory';
      throw error;
    }
  }

  // A name beside the file for its new bytes or its old ones while the
  // install runs, as the tool names them: .STEM.ROLE-SESSION-N.EXT, the
  // extension kept.
  async function freshName(folder, name, role) {
    const dot = name.lastIndexOf('.');
    const stem = dot > 0 ? name.slice(0, dot) : name;
    const extension = dot > 0 ? name.slice(dot) : '';
    for (let serial = 0; ; serial++) {
      const candidate = `.${stem}.${role}-${session}-${serial}${extension}`;
      if ((await standing(folder, candidate)) === null) return candidate;
    }
  }

  // ---- The plan --------------------------------------------------------------

  // Surveys the folder and plans the install: the engine asks for the
  // listings and files it needs, turn by turn, until it has them all.
  async function planInstall(root, { aircraft = '', recorder = false } = {}) {
    const { engine, files } = await preparedEngine();
    if (files.problem) throw refusal(files.problem, 'sounds');
    const request = { shown: root.name, aircraft: String(aircraft), recorder: Boolean(recorder), listings: {}, reads: {} };
    let serial = 0;
    for (let turn = 0; turn < MostTurns; turn++) {
      const answer = planTurn(engine, request);
      if (!answer.need) return { engine, answer };
      for (const path of answer.need.list) request.listings[path] = await listing(root, path);
      for (const path of answer.need.read) request.reads[path] = await reading(engine, root, path, files.read_limit, serial++);
    }
    throw refusal(`the survey of ${root.name} did not finish in ${MostTurns} turns`, 'refused');
  }

  // ---- Carrying it out, all or none ------------------------------------------

  // Every write goes first under a temporary name beside its place (each
  // closed writable is a whole file), every file it replaces is moved
  // aside, then each new file is moved into its place and the old ones are
  // removed. A failure at any step puts back what was moved and removes
  // what was written, so the folder is as it was.
  async function carryOut(root, engine, writes) {
    const shown = (path) => (root.name ? root.name + '/' + path : path);
    const items = [];
    let step = '';
    try {
      for (const write of writes) {
        step = `cannot write ${shown(write.path)}`;
        const folder = await folderAt(root, parentOf(write.path));
        const item = { write, folder, name: nameOf(write.path), temp: null, handle: null, previous: null, placed: false };
        items.push(item);
        item.temp = await freshName(folder, item.name, 'partial');
        item.handle = await folder.getFileHandle(item.temp, { create: true });
        const out = await item.handle.createWritable();
        try {
          await out.write(engine.M.FS.readFile(write.file));
          await out.close();
        } catch (error) {
          await out.abort().catch(() => {});
          throw error;
        }
      }
      for (const item of items) {
        const stands = await standing(item.folder, item.name);
        step = `cannot put ${shown(item.write.path)} in place`;
        if (stands === 'directory') throw new Error('a folder was put there while the install ran; run the install again');
        if ((stands === 'file') !== item.write.replaces)
          throw new Error(stands ? 'it appeared while the install ran; run the install again' : 'it went away while the install ran; run the install again');
      }
      for (const item of items) {
        if (!item.write.replaces) continue;
        step = `cannot move ${shown(item.write.path)} aside to replace it`;
        const previous = await freshName(item.folder, item.name, 'previous');
        await (await item.folder.getFileHandle(item.name)).move(previous);
        item.previous = previous;
      }
      for (const item of items) {
        step = `cannot put ${shown(item.write.path)} in place`;
        await item.handle.move(item.name);
        item.placed = true;
      }
    } catch (error) {
      const stuck = await rollBack(items, shown);
      let message = engine.text(engine.withText(`${step}: ${reason(error)}`, (p) => engine.M._studio_install_failed(p)));
      if (stuck.length > 0) message += `; but these could not be put back: ${stuck.join('; ')}`;
      throw refusal(message, 'failed');
    }
    // The old files are kept as the plan's .orig files already.
    for (const item of items) if (item.previous) await item.folder.removeEntry(item.previous).catch(() => {});
  }

  async function rollBack(items, shown) {
    const stuck = [];
    for (const item of [...items].reverse()) {
      try {
        if (item.placed) await item.folder.removeEntry(item.name);
        else if (item.handle) await item.folder.removeEntry(item.temp);
        if (item.previous) await (await item.folder.getFileHandle(item.previous)).move(item.name);
      } catch (error) {
        stuck.push(`${shown(item.write.path)} (${reason(error)})`);
      }
    }
    return stuck;
  }

  function outcome(answer, dryRun) {
    const writes = answer.writes;
    const { panel } = answer;
    return {
      written: writes.map((write) => write.path),
      replaced: writes.filter((write) => write.change === 'replace' || write.change === 'replace-ours').map((write) => write.path),
      backups: Object.fromEntries(writes.filter((write) => write.backup).map((write) => [write.path, write.backup])),
      panel: panel.added.length > 0 ? { path: panel.path, line: panel.added[0].text, added: panel.added } : null,
      unchanged: answer.unchanged,
      messages: answer.plan + (dryRun ? answer.dry_run : answer.summary),
      aircraft: answer.aircraft,
      dryRun,
    };
  }

  async function install(root, options = {}) {
    const dryRun = Boolean(options.dryRun);
    if (!dryRun && !canMove)
      throw refusal('this browser cannot move a file within a folder, which the install needs to put its files in place all together; download the install instead', 'failed');
    const { engine, answer } = await planInstall(root, options);
    if (answer.status !== 'ready') throw refusal(answer.problem, answer.status, { aircraft: answer.aircraft || [] });
    if (!dryRun && answer.writes.length > 0) await carryOut(root, engine, answer.writes);
    return outcome(answer, dryRun);
  }

  // ---- The download ----------------------------------------------------------------

  const crlf = (text) => text.replace(/\r?\n/g, '\r\n');

  function installText(lines) {
    return crlf(`QUAV_Gear_Wind, the landing-gear sound gauge for Flight Simulator 98
=====================================================================

In this zip:
  Gauges\\QUAV_Gear_Wind.gau      the gauge, which plays the gear's sounds
  Gauges\\QUAV_Gear_Recorder.gau  the recorder gauge (if you want it): it writes
                                 your flights for Gear Wind Studio to render
  Sound\\                         the fifteen sounds the gauge plays
  panel_cfg_lines.txt            the lines for the aircraft's panel.cfg

To install, in the simulator's folder (the one that holds Gauges, Sound and
Aircraft):
1. Copy QUAV_Gear_Wind.gau (and QUAV_Gear_Recorder.gau) into Gauges.
2. Copy the fifteen .wav files into Sound. Where a file of the same name is
   there already, keep it first: rename it to NAME.orig.
3. Keep a copy of the aircraft's Aircraft\\NAME\\Panel\\panel.cfg as
   panel.cfg.orig, open panel.cfg in Notepad and, in its [Window00]
   section, after the last gaugeNN= line, add a line such as
       ${lines[0]}
   numbered one more than the highest gauge number in that section (here
   the highest was gauge11; the simulator reads up to gauge99). For the
   recorder, the next line, with the next number:
       ${lines[1]}
4. Start the simulator and load the aircraft.

Gear Wind Studio does all of this itself in Chromium or Edge ("Install into
the simulator's folder"), and so does gearwind install on the command line.
`);
  }

  function panelLinesText(lines) {
    return crlf(`; The lines for the [Window00] section of the aircraft's panel.cfg
; (Aircraft\\NAME\\Panel\\panel.cfg), after the section's last gauge line.
; Each takes the next gauge number: one more than the highest gaugeNN in
; the section, up to gauge99. Here the highest was gauge11. The gauges draw
; nothing, so the position (0, 0) does not matter. The second line is for
; the recorder gauge, if you install it.
${lines.join('\n')}
`);
  }

  async function makePackage() {
    const { engine, files } = await preparedEngine();
    if (files.problem) throw refusal(files.problem, 'sounds');
    const entries = {};
    for (const file of files.files) entries[file.folder + '/' + file.name] = engine.M.FS.readFile(file.file);
    entries['panel_cfg_lines.txt'] = fflate.strToU8(panelLinesText(files.lines));
    entries['INSTALL.txt'] = fflate.strToU8(installText(files.lines));
    return fflate.zipSync(entries, { level: 6 });
  }

  // ---- The view ----------------------------------------------------------------------

  const canPick = typeof window.showDirectoryPicker === 'function' && canMove;
  let chosen = null;  // the simulator's folder, a directory handle
  let previewRun = 0;

  function say(id, text, kind = '') {
    const element = $(id);
    element.textContent = text;
    element.className = kind;
  }

  function showAircraft(names, wanted) {
    const select = $('install-aircraft');
    const keep = wanted !== undefined ? wanted : select.value;
    select.textContent = '';
    const none = document.createElement('option');
    none.value = '';
    none.textContent = names.length ? 'choose an aircraft' : 'none found';
    select.appendChild(none);
    for (const name of [...names].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()))) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      select.appendChild(option);
    }
    const match = names.find((name) => name.toLowerCase() === String(keep).toLowerCase());
    select.value = match || '';
    select.disabled = names.length === 0;
  }

  // Shows what an install of the chosen folder would do, or did.
  function showOutcome(result) {
    say('install-plan', result.messages);
    $('install-go').disabled = result.dryRun ? result.written.length === 0 : true;
  }

  function showRefusal(error) {
    say('install-plan', error.message, 'error');
    $('install-go').disabled = true;
  }

  async function preview() {
    const run = ++previewRun;
    const aircraft = $('install-aircraft').value;
    $('install-go').disabled = true;
    say('install-result', '');
    if (!chosen) return;
    if (!aircraft) {
      say('install-plan', '');
      return;
    }
    try {
      const result = await install(chosen, { aircraft, recorder: $('install-recorder').checked, dryRun: true });
      if (run === previewRun) showOutcome(result);
    } catch (error) {
      if (run === previewRun) showRefusal(error);
    }
  }

  // A folder chosen: its aircraft to choose from, from the survey.
  async function choose(root, aircraft) {
    chosen = root;
    say('sim-folder', 'Folder: ' + root.name);
    try {
      // No aircraft has an empty name: the survey stops at the aircraft,
      // and says which there are.
      await install(root, { aircraft: '', dryRun: true });
    } catch (error) {
      showAircraft(error.aircraft || [], aircraft);
      if (!error.aircraft || error.aircraft.length === 0) {
        showRefusal(error);
        return;
      }
    }
    await preview();
  }

  async function installChosen() {
    const options = { aircraft: $('install-aircraft').value, recorder: $('install-recorder').checked };
    $('install-go').disabled = true;
    say('install-result', 'Installing…');
    try {
      const result = await install(chosen, options);
      showOutcome(result);
      say('install-result', result.written.length ? 'Installed.' : 'Nothing to do: it was installed already.', 'done');
      return result;
    } catch (error) {
      showRefusal(error);
      say('install-result', 'Nothing was installed.', 'error');
      throw error;
    }
  }

  function save(bytes, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/zip' }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function wire() {
    $('install-folder').hidden = !canPick;
    $('install-unavailable').hidden = canPick;
    $('download-install').addEventListener('click', async () => {
      say('download-result', '');
      try {
        save(await makePackage(), ZipName);
      } catch (error) {
        say('download-result', error.message, 'error');
      }
    });
    if (!canPick) return;
    $('choose-sim').addEventListener('click', async () => {
      let root;
      try {
        root = await window.showDirectoryPicker({ id: 'fs98', mode: 'readwrite' });
      } catch (error) {
        if (error.name !== 'AbortError') say('install-result', reason(error), 'error');
        return;
      }
      await choose(root);
    });
    $('install-aircraft').addEventListener('change', preview);
    $('install-recorder').addEventListener('change', preview);
    $('install-go').addEventListener('click', () => installChosen().catch(() => {}));
  }

  wire();

  // For scripts: the zip's bytes, and the install into a folder given as
  // its directory handle (from showDirectoryPicker or the origin-private
  // file system), which the view then shows.
  studio.package = () => makePackage();
  studio.install = async (root, options = {}) => {
    if (root !== chosen) {
      chosen = root;
      say('sim-folder', 'Folder: ' + root.name);
    }
    try {
      const result = await install(root, options);
      showAircraft(result.aircraft, options.aircraft);
      $('install-recorder').checked = Boolean(options.recorder);
      showOutcome(result);
      if (!result.dryRun) say('install-result', result.written.length ? 'Installed.' : 'Nothing to do: it was installed already.', 'done');
      return result;
    } catch (error) {
      if (error.aircraft) showAircraft(error.aircraft, options.aircraft);
      showRefusal(error);
      throw error;
    }
  };
})();
