// Times the wasm machine against the native one on the interpreter's
// counted-loop and send benchmarks (bench/interp_loop.nsa and
// interp_send.nsa): native zvr, the wasm zvr under node, and the page in
// headless chromium. As bench/run does, each package runs with N and 2N
// iterations, the fastest of a few runs is kept, and the difference over N
// is the cost of one iteration.
//   node web/bench.mjs [--native build] [--iterations N] [--repeat R]
// (needs the native build, build-wasm/ and its site, and chromium).
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from './serve.mjs';
import { launchChromium } from './test/chromium.mjs';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const native = resolve(option('--native', join(top, 'build')));
const wasm = resolve(option('--wasm', join(top, 'build-wasm')));
const n = Number(option('--iterations', 5000000));
const repeat = Number(option('--repeat', 7));
const work = mkdtempSync(join(tmpdir(), 'zvr-bench-'));

function assemble(name, count) {
  const text = readFileSync(join(top, 'bench', `interp_${name}.nsa`), 'utf8')
    .replace(/^(\s*push\s+)\d+(\s*;\s*ITERATIONS)/m, `$1${count}$2`);
  const file = `${name}-${count}`;
  writeFileSync(join(work, file + '.nsa'), text);
  execFileSync(join(native, 'nspack'), ['-o', join(work, file + '.pkg'), join(work, file + '.nsa')]);
  return file + '.pkg';
}

function fastestProcess(command, args) {
  let best = Infinity;
  for (let i = 0; i < repeat; ++i) {
    const start = process.hrtime.bigint();
    const run = spawnSync(command, args, { cwd: work });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (run.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${run.stderr}`);
    best = Math.min(best, ms);
  }
  return best;
}

async function fastestPage(page, pkg) {
  let best = Infinity;
  for (let i = 0; i < repeat; ++i) {
    await page.evaluate(() => { document.body.dataset.state = 'bench'; });
    await (await page.$('#files')).uploadFile(join(work, pkg));
    await page.waitForSelector('body[data-state=done]', { timeout: 120000 });
    const status = await page.$eval('#status', (e) => e.textContent);
    const ms = Number(/exit status 0 \u00b7 (\d+) ms/.exec(status)?.[1]);
    if (!Number.isFinite(ms)) throw new Error(`${pkg} in the page: ${status}`);
    best = Math.min(best, ms);
  }
  return best;
}

const server = await serve({ dir: join(wasm, 'site'), port: 0 });
const browser = await launchChromium();
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.waitForSelector('body[data-state=ready]');

console.log('benchmark   native ns/op   node ns/op (x)   chromium ns/op (x)');
for (const name of ['loop', 'send']) {
  const small = assemble(name, n);
  const large = assemble(name, 2 * n);
  const perOp = (t1, t2) => (Math.max(t2 - t1, 0) * 1e6) / n;
  const nat = perOp(fastestProcess(join(native, 'zvr'), [small]), fastestProcess(join(native, 'zvr'), [large]));
  const nodeJs = join(wasm, 'zvr.js');
  const nod = perOp(fastestProcess('node', [nodeJs, small]), fastestProcess('node', [nodeJs, large]));
  const chr = perOp(await fastestPage(page, small), await fastestPage(page, large));
  const x = (v) => (v / nat).toFixed(2);
  console.log(`${name.padEnd(11)} ${nat.toFixed(1).padStart(12)}   ${nod.toFixed(1).padStart(9)} (${x(nod)})   ${chr.toFixed(1).padStart(13)} (${x(chr)})`);
}
await browser.close();
server.close();
rmSync(work, { recursive: true, force: true });
