// Assembles the page's Install view into one script, studio/install.js: the
// zip library (fflate, pinned in package-lock.json) with its licence, the
// Windows gauges of the win32 build as base64, byte for byte, and the
// view's own code (page/install.js). The build runs it every time, since
// the win32 build is another build's output; it writes only when the
// result changes.
//
//   node build_install.cjs OUTPUT VIEW FFLATE_FOLDER WIND_GAU RECORDER_GAU
'use strict';
const fs = require('fs');
const path = require('path');

const [output, view, fflateFolder, ...gauges] = process.argv.slice(2);
const windowsBuild = 'cmake --preset win32 && cmake --build --preset win32';

function fail(message) {
  console.error('build_install: ' + message);
  process.exit(1);
}

const library = path.join(fflateFolder, 'umd', 'index.js');
if (!fs.existsSync(library))
  fail(`the zip library is not installed (${library} is missing): run bash scripts/setup.sh (or npm ci in web/) first`);
const licence = fs.readFileSync(path.join(fflateFolder, 'LICENSE'), 'utf8');
const version = JSON.parse(fs.readFileSync(path.join(fflateFolder, 'package.json'), 'utf8')).version;

const embedded = {};
for (const gauge of gauges) {
  if (!fs.existsSync(gauge))
    fail(`${gauge} is missing: the studio page installs the Windows build of the gauges, so the web ` +
      `preset is built after the win32 one. Build it first: ${windowsBuild}`);
  embedded[path.basename(gauge)] = fs.readFileSync(gauge).toString('base64');
}

const text = [
  `// Gear Wind Studio's Install view, assembled by web/build_install.cjs.`,
  `// fflate ${version}, the zip library:`,
  ...licence.trim().split('\n').map((line) => ('// ' + line).trimEnd()),
  fs.readFileSync(library, 'utf8').trim(),
  '// The Windows build of the gauges (the win32 preset), as base64.',
  'self.GearWindGauges = ' + JSON.stringify(embedded, null, 1) + ';',
  fs.readFileSync(view, 'utf8'),
].join('\n');

if (!fs.existsSync(output) || fs.readFileSync(output, 'utf8') !== text) {
  fs.mkdirSync(path.dirname(output), { recursive: true });
  fs.writeFileSync(output + '.partial', text);
  fs.renameSync(output + '.partial', output);
}
