// What the browser suites share: a static server on 127.0.0.1 for the
// studio folder, headless Chromium or Firefox ESR from the system, a page
// that fails the test on any console error or failed request, and a
// recorder on the page's sound output.
'use strict';
const http = require('http');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const puppeteer = require('puppeteer-core');

// How long a test waits for the page to reach a state that comes within
// seconds (a roar starting, the gear locking, a notice shown) before it
// fails: a bound against a page that never gets there, not a speed check,
// so it leaves a busy machine room many times over.
const waitLimitMs = 60000;

const studioDir = path.resolve(process.env.QUAV_STUDIO || path.join(__dirname, '../../build/web/studio'));
const chromium = process.env.QUAV_CHROMIUM || '/usr/bin/chromium';
const firefox = process.env.QUAV_FIREFOX || '/usr/bin/firefox-esr';
// QUAV_BROWSER=firefox runs a suite in Firefox ESR; Chromium otherwise.
const browserName = process.env.QUAV_BROWSER || 'chromium';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

function serve(folder = studioDir) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = path.join(folder, name === '/' ? 'index.html' : name);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}

// The sound runs with no sound card and no gesture: the tests rely on
// --autoplay-policy=no-user-gesture-required for every AudioContext, so the
// page's live gauge runs from the start. With sound: false the page stays
// silent, and its live gauge idle, until a click (in Chromium: Firefox's
// remote agent lets a page sound all the same, so a test that needs the
// page idle has it told that the browser blocks sound). Cores ('0,1', say)
// keeps every process of the browser on those cores.
async function launch({ sound = true, cores = null } = {}) {
  if (browserName === 'firefox') return launchFirefox({ sound, cores });
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--mute-audio', ...(sound ? ['--autoplay-policy=no-user-gesture-required'] : [])],
  });
  // The processes Chromium starts later are forked from these, and keep
  // their cores.
  if (cores) for (const pid of processTree(browser.process().pid)) spawnSync('taskset', ['-a', '-p', '-c', cores, String(pid)]);
  browser.rootPid = browser.process().pid;
  return browser;
}

// The browser's own process, the parent of all its others.
function rootPid(browser) {
  return browser.rootPid || browser.process().pid;
}

// The processor time, in seconds, every process of a browser from
// launch() has used so far (those still running), from /proc.
function browserCpuSeconds(browser) {
  const tick = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout) || 100;
  let ticks = 0;
  for (const pid of processTree(rootPid(browser))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);  // utime, stime
    } catch {
      // gone meanwhile
    }
  }
  return ticks / tick;
}

// Pid and every process under it, from /proc.
function processTree(pid) {
  const parents = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

// Firefox plays only where a sound server takes its output, and keeps its
// AudioContext suspended otherwise: so a PulseAudio of its own, with a
// null sink, in a private runtime folder, is started beside it and stopped
// with it. puppeteer drives it over WebDriver BiDi, connecting to the port
// Firefox reports (puppeteer's own launch of Firefox does not find it).
async function launchFirefox({ sound, cores }) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-firefox-'));
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: home };
  const pulse = spawnSync('pulseaudio', ['--daemonize=yes', '--exit-idle-time=-1', '-n',
    '--load=module-null-sink sink_name=studio_null', '--load=module-native-protocol-unix', '--load=module-always-sink'],
  { env, encoding: 'utf8' });
  if (pulse.status !== 0) throw new Error('pulseaudio would not start: ' + (pulse.error || pulse.stderr));
  const pulsePid = Number(fs.readFileSync(path.join(home, 'pulse', 'pid'), 'utf8'));
  const profile = path.join(home, 'profile');
  fs.mkdirSync(profile);
  // 0: every page may play sound without a gesture; 5: none may.
  fs.writeFileSync(path.join(profile, 'user.js'), `user_pref("media.autoplay.default", ${sound ? 0 : 5});\n`);
  const command = [firefox, '--headless', '--remote-debugging-port', '0', '--profile', profile, '--no-remote', 'about:blank'];
  const child = spawn(cores ? 'taskset' : command[0], cores ? ['-c', cores, ...command] : command.slice(1),
    { env: { ...env, PULSE_SERVER: 'unix:' + path.join(home, 'pulse', 'native') }, stdio: ['ignore', 'ignore', 'pipe'] });
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    process.removeListener('exit', stop);
    if (child.exitCode === null) child.kill();
    try {
      process.kill(pulsePid);
    } catch {
      // already gone
    }
    fs.rmSync(home, { recursive: true, force: true });
  };
  // Neither outlives the suite, however it ends.
  process.once('exit', stop);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
    process.once(signal, () => {
      stop();
      process.kill(process.pid, signal);
    });
  try {
    const endpoint = await new Promise((resolve, reject) => {
      let said = '';
      const timer = setTimeout(() => reject(new Error('Firefox gave no WebDriver BiDi address in 30 s: ' + said.slice(-500))), 30000);
      child.stderr.on('data', (data) => {
        said += data;
        const found = said.match(/WebDriver BiDi listening on (ws:\/\/\S+)/);
        if (found) {
          clearTimeout(timer);
          resolve(found[1]);
        }
      });
      child.on('exit', (code) => reject(new Error(`Firefox ended (${code}) before it listened: ${said.slice(-500)}`)));
    });
    child.stderr.resume();
    const browser = await puppeteer.connect({ browserWSEndpoint: endpoint + '/session', protocol: 'webDriverBiDi' });
    browser.rootPid = child.pid;
    const close = browser.close.bind(browser);
    browser.close = async () => {
      try {
        await close();
      } finally {
        stop();
      }
    };
    return browser;
  } catch (error) {
    stop();
    throw error;
  }
}

// A recorder after the page's output, put there before the page's own
// code runs: every node the page connects to the speakers is also fed to
// an AudioWorklet of the test's own, which counts runs of exact digital
// silence (at least minRun frames on both channels) while armed. A page
// whose sound waits for anything that is late plays such runs.
const tapSource = `
class OutputTap extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.minRun = options.processorOptions.minRun;
    this.reset(false);
    this.port.onmessage = (event) => {
      if (event.data === 'arm') this.reset(true);
      else if (event.data === 'read') this.port.postMessage(this.reading());
    };
  }
  reset(armed) {
    this.armed = armed;
    this.run = 0;
    this.runs = 0;
    this.silentFrames = 0;
    this.longest = 0;
    this.frames = 0;
  }
  close() {
    if (this.run >= this.minRun) {
      this.runs++;
      this.silentFrames += this.run;
      this.longest = Math.max(this.longest, this.run);
    }
    this.run = 0;
  }
  reading() {
    const open = this.run >= this.minRun ? 1 : 0;
    return { runs: this.runs + open, silentFrames: this.silentFrames + (open ? this.run : 0),
      longest: Math.max(this.longest, open ? this.run : 0), frames: this.frames };
  }
  process(inputs) {
    if (!this.armed) return true;
    const input = inputs[0];
    const left = input[0];
    const right = input[1] || left;
    const n = left ? left.length : 128;
    for (let k = 0; k < n; k++) {
      if (!left || (left[k] === 0 && right[k] === 0)) this.run++;
      else this.close();
    }
    this.frames += n;
    return true;
  }
}
registerProcessor('test-output-tap', OutputTap);
`;

function installTap(minRun, tapUrl) {
  const connect = AudioNode.prototype.connect;
  const taps = [];
  window.__outputTaps = taps;
  const loaded = new WeakMap();
  AudioNode.prototype.connect = function (destination, ...rest) {
    const result = connect.call(this, destination, ...rest);
    if (destination instanceof AudioDestinationNode && !taps.some((tap) => tap.source === this)) {
      const context = this.context;
      if (!loaded.has(context)) loaded.set(context, context.audioWorklet.addModule(tapUrl));
      const entry = { source: this, node: null };
      taps.push(entry);
      entry.ready = loaded.get(context).then(() => {
        entry.node = new AudioWorkletNode(context, 'test-output-tap', { processorOptions: { minRun } });
        connect.call(this, entry.node);
        connect.call(entry.node, context.destination);
      });
    }
    return result;
  };
  // Arms every tap (counting from now) or reads them all.
  window.__outputTap = async (what) => {
    await Promise.all(taps.map((tap) => tap.ready));
    return Promise.all(taps.map((tap) => new Promise((resolve) => {
      if (what === 'arm') {
        tap.node.port.postMessage('arm');
        resolve(null);
      } else {
        tap.node.port.onmessage = (event) => resolve(event.data);
        tap.node.port.postMessage('read');
      }
    })));
  };
}

// Silence runs of 64 frames (1.5 ms) and more: the demo roar has no such
// run of exact zeros, and a missed render quantum (128 frames) is one.
const TapMinRun = 64;

async function armTap(page) {
  const taps = await page.evaluate(() => window.__outputTap('arm'));
  if (taps.length === 0) throw new Error('the page has connected nothing to its speakers');
}

// {runs, silentFrames, longest, frames} since armTap, over every tapped
// output.
async function readTap(page) {
  const readings = await page.evaluate(() => window.__outputTap('read'));
  return readings.reduce((sum, r) => ({ runs: sum.runs + r.runs, silentFrames: sum.silentFrames + r.silentFrames,
    longest: Math.max(sum.longest, r.longest), frames: Math.max(sum.frames, r.frames) }), { runs: 0, silentFrames: 0, longest: 0, frames: 0 });
}

// Opens url and gathers every console error, page error and failed request.
// preload: a script to run before the page's own (a stand-in for a
// browser's dialog, say).
async function open(browser, url, { tap = false, preload = '' } = {}) {
  const page = await browser.newPage();
  if (preload) await page.evaluateOnNewDocument(preload);
  if (tap) {
    const tapUrl = 'data:text/javascript;charset=utf-8,' + encodeURIComponent(tapSource);
    await page.evaluateOnNewDocument(`(${installTap})(${TapMinRun}, ${JSON.stringify(tapUrl)});`);
  }
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push('console error: ' + message.text());
  });
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('requestfailed', (request) => problems.push('failed request: ' + request.url().slice(0, 120) + ' ' + (request.failure() || {}).errorText));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()} for ${response.url()}`);
  });
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(() => window.studio.ready);
  return { page, problems };
}

module.exports = { studioDir, browserName, waitLimitMs, serve, launch, open, armTap, readTap, processTree, rootPid, browserCpuSeconds };
