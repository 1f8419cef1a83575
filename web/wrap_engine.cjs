// Wraps the engine's JavaScript for the page as engine.js: its glue as text
// and its WebAssembly as base64, apart, so that the page compiles the
// WebAssembly once and hands the compiled module with the glue to its
// Workers and its audio worklet. A page opened from file:// may not fetch
// or import a file beside it, but it may run a script beside it, run a
// string and start a Worker from a Blob made of one.
'use strict';
const fs = require('fs');
const [input, output] = process.argv.slice(2);
const source = fs.readFileSync(input, 'utf8');
const marker = 'wasmBinaryFile="data:application/octet-stream;base64,';
const start = source.indexOf(marker);
if (start < 0) {
  console.error(`wrap_engine: ${input} has no embedded WebAssembly (was it linked with -sSINGLE_FILE=1?)`);
  process.exit(1);
}
const end = source.indexOf('"', start + marker.length);
const wasm = source.slice(start + marker.length, end);
// An empty data: URL keeps the glue from looking for a file; the page hands
// it the compiled module instead.
const glue = source.slice(0, start + marker.length) + source.slice(end);
fs.writeFileSync(output, 'self.GearWindEngine = {\n  glue: ' + JSON.stringify(glue) + ',\n  wasm: ' + JSON.stringify(wasm) + ',\n};\n');
