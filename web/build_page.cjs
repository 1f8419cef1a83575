// Assembles the page's code (page/src, ES modules by concern) into the one
// script the page loads, studio.js, with esbuild (pinned in
// package-lock.json). What runs in a Worker or the audio worklet is bundled
// on its own and embedded in studio.js as text: a page opened from file://
// may start a Worker only from a Blob and load a worklet only from a data:
// URL. An import of 'bundle:NAME' gives the bundle of page/src/NAME.js as a
// string.
//
//   node build_page.cjs SOURCE_DIR OUTPUT_FILE
'use strict';
const fs = require('fs');
const path = require('path');

let esbuild;
try {
  esbuild = require(path.join(__dirname, 'node_modules', 'esbuild'));
} catch (error) {
  console.error(`build_page: esbuild is not installed in ${path.join(__dirname, 'node_modules')}: ` +
    'run bash scripts/setup.sh (or npm ci in web/) first');
  process.exit(1);
}

const [sourceDir, output] = process.argv.slice(2);
// The browsers the page is tested in: Chromium and Firefox ESR.
const target = ['chrome110', 'firefox115'];

const bundles = {
  name: 'bundles',
  setup(build) {
    build.onResolve({ filter: /^bundle:/ }, (args) => ({ path: args.path.slice('bundle:'.length), namespace: 'bundle' }));
    build.onLoad({ filter: /.*/, namespace: 'bundle' }, async (args) => {
      const entry = path.join(sourceDir, args.path + '.js');
      return { contents: await bundle(entry), loader: 'text' };
    });
  },
};

async function bundle(entry) {
  const result = await esbuild.build({
    entryPoints: [entry],
    bundle: true,
    format: 'iife',
    target,
    write: false,
    logLevel: 'silent',
    plugins: [bundles],
  });
  return result.outputFiles[0].text;
}

bundle(path.join(sourceDir, 'studio.js'))
  .then((result) => {
    const banner = '// Gear Wind Studio\'s page code, assembled from web/page/src by web/build_page.cjs.\n';
    fs.mkdirSync(path.dirname(output), { recursive: true });
    fs.writeFileSync(output, banner + "'use strict';\n" + result);
  })
  .catch((error) => {
    for (const message of error.errors || []) {
      const where = message.location ? `${message.location.file}:${message.location.line}:${message.location.column}: ` : '';
      console.error(`build_page: ${where}${message.text}`);
    }
    if (!error.errors) console.error('build_page: ' + error.message);
    process.exit(1);
  });
