// Wraps the engine's JavaScript (with its WebAssembly inside) as a string,
// so that the page can start it in the page and in Workers alike: a page
// opened from file:// may not fetch or import a file beside it, but it may
// run a string and start a Worker from a Blob made of one.
const fs = require('fs');
const [input, output] = process.argv.slice(2);
const source = fs.readFileSync(input, 'utf8');
fs.writeFileSync(output, 'self.GearWindEngineSource = ' + JSON.stringify(source) + ';\n');
