// What the browser suites share: a static server on 127.0.0.1 for the
// studio folder, headless Chromium from the system, and a page that fails
// the test on any console error or failed request.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

// How long a test waits for the page to reach a state that comes within
// seconds (a roar starting, the gear locking, a notice shown) before it
// fails: a bound against a page that never gets there, not a speed check,
// so it leaves a busy machine room many times over.
const waitLimitMs = 60000;

const studioDir = path.resolve(process.env.QUAV_STUDIO || path.join(__dirname, '../../build/web/studio'));
const chromium = process.env.QUAV_CHROMIUM || '/usr/bin/chromium';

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
// silent, and its live gauge idle, until a click.
async function launch({ sound = true } = {}) {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--mute-audio', ...(sound ? ['--autoplay-policy=no-user-gesture-required'] : [])],
  });
}

// Opens url and gathers every console error, page error and failed request.
async function open(browser, url) {
  const page = await browser.newPage();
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

module.exports = { studioDir, waitLimitMs, serve, launch, open };
