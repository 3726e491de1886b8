// Makes the playground's static files: the page and its worker bundled with
// the editor, the example sources built in, and the wasm tools beside them.
//   node web/build.mjs [--wasm DIR] [--out DIR]
// (defaults: build-wasm/web and build-wasm/site, from the top of the tree).
import { build, transform } from 'esbuild';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const web = dirname(fileURLToPath(import.meta.url));
const top = resolve(web, '..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return resolve(at > 0 ? process.argv[at + 1] : fallback);
};
const wasmDir = option('--wasm', join(top, 'build-wasm', 'web'));
const out = option('--out', join(top, 'build-wasm', 'site'));
mkdirSync(out, { recursive: true });

const examples = {};
const exampleDir = join(top, 'examples', 'ns');
for (const name of readdirSync(exampleDir).filter((n) => n.endsWith('.ns')).sort()) {
  examples[name] = readFileSync(join(exampleDir, name), 'latin1');
}

const common = { bundle: true, minify: true, format: 'iife', target: 'es2020', logLevel: 'warning' };
await build({ ...common, entryPoints: [join(web, 'src', 'main.js')], outfile: join(out, 'main.js'),
  define: { __ZVR_EXAMPLES__: JSON.stringify(examples) } });
await build({ ...common, entryPoints: [join(web, 'src', 'worker.js')], outfile: join(out, 'worker.js') });
const css = await transform(readFileSync(join(web, 'style.css'), 'utf8'), { loader: 'css', minify: true });
writeFileSync(join(out, 'style.css'), css.code);
copyFileSync(join(web, 'index.html'), join(out, 'index.html'));
for (const tool of ['zvr', 'nsc', 'nsdump']) {
  copyFileSync(join(wasmDir, tool + '.wasm'), join(out, tool + '.wasm'));
  // emscripten's glue keeps its long local names; the whole of it is one
  // function, so renaming them is safe.
  const glue = await transform(readFileSync(join(wasmDir, tool + '.js'), 'utf8'), { minify: true, target: 'es2020' });
  writeFileSync(join(out, tool + '.js'), glue.code);
}

let raw = 0;
let gzipped = 0;
for (const name of readdirSync(out)) {
  const bytes = readFileSync(join(out, name));
  raw += bytes.length;
  gzipped += gzipSync(bytes, { level: 9 }).length;
}
console.log(`playground: ${out} (${(raw / 1024).toFixed(0)} KB, ${(gzipped / 1024).toFixed(0)} KB gzipped)`);
