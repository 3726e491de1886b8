// The playground in a real browser: headless chromium, driven by
// puppeteer-core, loads the built page from the local server and checks what
// a user sees against the native zvr of the same tree.
//
// Settings (environment): ZVR_SITE, the built page (default build-wasm/site);
// ZVR_NATIVE_BUILD, the native build with zvr, nsc and nspack (default
// build); CHROMIUM, the browser (default: chromium found on PATH).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from '../serve.mjs';
import { launchChromium } from './chromium.mjs';
// The local server's own tests run with these.
import './serve.test.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, '..', '..');
const site = resolve(process.env.ZVR_SITE || join(top, 'build-wasm', 'site'));
const native = resolve(process.env.ZVR_NATIVE_BUILD || join(top, 'build'));
const fixtures = join(here, 'fixtures');
const kBreakReport = "DOSBreakHandler: quitting on user's request";

// --- The native side: compile and run with the native tools.
const scratch = mkdtempSync(join(tmpdir(), 'zvr-web-'));
function nativeTool(name, args, input) {
  return spawnSync(join(native, name), args, { cwd: scratch, input: input ?? '', encoding: 'latin1', maxBuffer: 1 << 24 });
}
function nativeRun(sourceFile, stdin = '', options = []) {
  // zvr takes a leading / for an option: packages are named from the scratch folder.
  const compiled = nativeTool('nsc', [sourceFile, '-o', 'native.pkg']);
  assert.equal(compiled.status, 0, compiled.stderr);
  const run = nativeTool('zvr', [...options, 'native.pkg'], stdin);
  return { stdout: run.stdout, stderr: run.stderr, status: run.status };
}

// --- The page.
let browser;
let isolated;
let plain;
const problems = []; // page errors, console errors, requests off the local server

async function openPage(server, hash = '') {
  const origin = `http://127.0.0.1:${server.address().port}`;
  const page = await browser.newPage();
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console error: ' + m.text());
  });
  page.on('request', (r) => {
    if (!r.url().startsWith(origin + '/') && !r.url().startsWith('data:')) problems.push('fetch off the server: ' + r.url());
  });
  await page.goto(origin + '/' + hash);
  await page.waitForSelector('body[data-state=ready]');
  return page;
}

function addressFor(source, heap) {
  const params = new URLSearchParams();
  if (heap) params.set('h', String(heap));
  params.set('src', Buffer.from(source, 'utf8').toString('base64url'));
  return '#' + params.toString();
}

// What the output pane shows, stream by stream, and the status line.
async function result(page) {
  await page.waitForSelector('body[data-state=done]', { timeout: 20000 });
  return page.evaluate(() => {
    const text = (cls) => [...document.querySelectorAll('#output .' + cls)].map((e) => e.textContent).join('');
    return { stdout: text('stdout'), stderr: text('stderr'), compiler: text('compiler'), status: document.getElementById('status').textContent };
  });
}

// Opens the page on a program given in the address and runs it.
async function runSource(source, stdin = '') {
  const page = await openPage(isolated, addressFor(source));
  await page.$eval('#stdin', (e, text) => { e.value = text; }, stdin);
  await page.click('#run');
  const got = await result(page);
  await page.close();
  return got;
}

before(async () => {
  for (const file of ['index.html', 'zvr.wasm', 'nsc.wasm', 'nsdump.wasm']) {
    assert.ok(existsSync(join(site, file)), `${file} missing in ${site}: build the playground first`);
  }
  for (const tool of ['zvr', 'nsc', 'nspack']) assert.ok(existsSync(join(native, tool)), `no native ${tool} in ${native}`);
  browser = await launchChromium();
  isolated = await serve({ dir: site, port: 0 });
  plain = await serve({ dir: site, port: 0, isolation: false });
});

after(async () => {
  await browser?.close();
  isolated?.close();
  plain?.close();
  rmSync(scratch, { recursive: true, force: true });
});

test('every example prints the same bytes as the native zvr', async () => {
  const page = await openPage(isolated);
  const exampleDir = join(top, 'examples', 'ns');
  for (const name of readdirSync(exampleDir).filter((n) => n.endsWith('.ns')).sort()) {
    const expected = nativeRun(join(exampleDir, name));
    await page.select('#examples', name);
    await page.click('#run');
    const got = await result(page);
    assert.equal(got.stdout, expected.stdout, name);
    assert.equal(got.stderr, expected.stderr, name);
    assert.match(got.status, new RegExp('^exit status ' + expected.status + ' '), name);
    const dump = await page.$eval('#dump', (e) => e.textContent);
    assert.match(dump, /devInstallScript/, name + ': disassembly');
  }
  await page.close();
});

test('compile errors are shown at their lines and the first one\'s column', async () => {
  const page = await openPage(isolated, addressFor('local x := 1;\nPrint(x +);\nlocal y := ;\nPrint(3);\n'));
  await page.click('#run');
  const got = await result(page);
  assert.equal(got.compiler, "prog.ns:2:10: expected an expression, found ')'\nprog.ns:3:12: expected an expression, found ';'\n");
  assert.equal(got.stdout + got.stderr, '');
  assert.match(got.status, /^compile error/);
  const error = await page.$eval('#error', (e) => ({ hidden: e.hidden, line: e.dataset.line, column: e.dataset.column, text: e.textContent }));
  assert.deepEqual([error.hidden, error.line, error.column], [false, '2', '10']);
  assert.match(error.text, /expected an expression, found '\)' \(and 1 more\)/);
  const marked = await page.$$eval('.cm-line', (lines) => lines.map((l) => l.classList.contains('cm-error-line')));
  assert.deepEqual(marked.slice(0, 4), [false, true, true, false]);
  // The cursor stands at the first error's column.
  const head = await page.evaluate(() => {
    const s = getSelection();
    const before = document.createRange();
    before.setStart(s.anchorNode.parentElement.closest('.cm-line'), 0);
    before.setEnd(s.anchorNode, s.anchorOffset);
    return before.toString();
  });
  assert.equal(head, 'Print(x +');
  await page.close();
});

test("nsc's warnings show as compiler messages, apart from the program's output", async () => {
  const source = 'local unused := 1;\nPrint(3);\n';
  writeFileSync(join(scratch, 'prog.ns'), source);
  const expected = nativeTool('nsc', ['prog.ns', '-o', 'prog.pkg']);
  assert.match(expected.stderr, /^prog\.ns:1:7: warning: /);
  const page = await openPage(isolated, addressFor(source));
  await page.click('#run');
  const got = await result(page);
  assert.deepEqual([got.compiler, got.stdout, got.stderr], [expected.stderr, '3\n', '']);
  assert.match(got.status, /^exit status 0 /);
  assert.equal(await page.$eval('#error', (e) => e.hidden), true);
  await page.close();
});

test('a run-time fatal error shows the report and the function stack, status 1', async () => {
  const source = readFileSync(join(fixtures, 'fatal.ns'), 'latin1');
  const expected = nativeRun(join(fixtures, 'fatal.ns'));
  assert.match(expected.stderr, /Function stack:\n0: devInstallScript/);
  const got = await runSource(source);
  assert.deepEqual([got.stdout, got.stderr], [expected.stdout, expected.stderr]);
  assert.match(got.status, /^exit status 1 /);
});

test('a program reads the standard input box', async () => {
  const source = readFileSync(join(fixtures, 'read_input.ns'), 'latin1');
  const input = 'abc\nhello world\nlast';
  const expected = nativeRun(join(fixtures, 'read_input.ns'), input);
  assert.equal(expected.stdout, '"cba"\n"dlrow olleh"\n"tsal"\n');
  const got = await runSource(source, input);
  assert.equal(got.stdout, expected.stdout);
});

test('the program, heap size and /G stay in the address', async () => {
  const source = 'local a;\nfor i := 1 to 3000 do a := [i, i];\nPrint("kept");\n';
  const page = await openPage(isolated, addressFor(source, 12000));
  assert.equal(await page.$eval('#heap', (e) => e.value), '12000');
  await page.click('#gc');
  await page.waitForFunction(() => location.hash.includes('g=1'));
  const copy = await openPage(isolated, new URL(page.url()).hash);
  const lines = await copy.$$eval('.cm-line', (all) => all.map((l) => l.textContent).join('\n'));
  assert.equal(lines, source);
  assert.equal(await copy.$eval('#gc', (e) => e.checked), true);
  await copy.click('#run');
  const got = await result(copy);
  assert.equal(got.stdout, '"kept"\n');
  // /G's messages on standard error, as the native run with the same options.
  const file = join(scratch, 'collects.ns');
  writeFileSync(file, source);
  const expected = nativeRun(file, '', ['/H', '12000', '/G']);
  assert.match(expected.stderr, /GCEntryPoint/);
  assert.deepEqual([got.stdout, got.stderr], [expected.stdout, expected.stderr]);
  await page.close();
  await copy.close();
});

async function stopAndTime(page) {
  const started = Date.now();
  await page.click('#stop');
  const got = await result(page);
  return { ...got, ms: Date.now() - started };
}

test('Stop ends an endless loop with the machine\'s own report, and the page runs again', async () => {
  const page = await openPage(isolated, addressFor(readFileSync(join(fixtures, 'endless.ns'), 'latin1')));
  assert.equal(await page.evaluate(() => self.crossOriginIsolated), true);
  await page.click('#run');
  await page.waitForFunction(() => document.getElementById('output').textContent.includes('started'));
  await new Promise((r) => setTimeout(r, 300));
  // The page stays responsive while the loop runs.
  assert.equal(await page.evaluate(() => 6 * 7), 42);
  const got = await stopAndTime(page);
  assert.ok(got.stderr.startsWith(kBreakReport + '\n\nFunction stack:\n0: devInstallScript'), got.stderr);
  assert.match(got.status, /^exit status 1 /);
  assert.ok(got.ms < 500, `Stop took ${got.ms} ms`);
  await page.select('#examples', 'hello.ns');
  await page.click('#run');
  assert.equal((await result(page)).stdout, nativeRun(join(top, 'examples', 'ns', 'hello.ns')).stdout);
  await page.close();
});

test('package files run from the picker and by dropping; Stop ends endless native code', async () => {
  const endless = join(scratch, 'endless_native.pkg');
  execFileSync(join(native, 'nspack'), [join(fixtures, 'endless_native.nsa'), '-o', endless]);
  const page = await openPage(isolated);
  const picker = await page.$('#files');
  await picker.uploadFile(endless);
  await page.waitForFunction(() => document.getElementById('output').textContent.includes('looping'));
  await new Promise((r) => setTimeout(r, 300));
  const stopped = await stopAndTime(page);
  assert.equal(stopped.stdout, '"looping"\n');
  assert.ok(stopped.stderr.startsWith(kBreakReport + '\n\nFunction stack:\n0: devInstallScript'), stopped.stderr);
  assert.ok(stopped.ms < 500, `Stop took ${stopped.ms} ms`);

  // Two packages dropped at once load in the order given.
  const hello = join(scratch, 'hello.pkg');
  const shapes = join(scratch, 'shapes.pkg');
  execFileSync(join(native, 'nsc'), [join(top, 'examples', 'ns', 'hello.ns'), '-o', hello]);
  execFileSync(join(native, 'nsc'), [join(top, 'examples', 'ns', 'shapes.ns'), '-o', shapes]);
  const expected = nativeTool('zvr', ['hello.pkg', 'shapes.pkg']);
  const files = [hello, shapes].map((f) => ({ name: f.split('/').pop(), bytes: [...readFileSync(f)] }));
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const { name, bytes } of list) transfer.items.add(new File([new Uint8Array(bytes)], name));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, files);
  const got = await result(page);
  assert.deepEqual([got.stdout, got.stderr], [expected.stdout, expected.stderr]);
  assert.match(await page.$eval('#dump', (e) => e.textContent), /; shapes\.pkg/);
  await page.close();
});

test('without cross-origin isolation Stop ends the worker, and the page runs again', async () => {
  const page = await openPage(plain, addressFor(readFileSync(join(fixtures, 'endless.ns'), 'latin1')));
  assert.equal(await page.evaluate(() => self.crossOriginIsolated), false);
  await page.click('#run');
  await page.waitForFunction(() => document.getElementById('output').textContent.includes('started'));
  const got = await stopAndTime(page);
  assert.match(got.stderr, /stopped: the worker was ended/);
  assert.ok(got.ms < 500, `Stop took ${got.ms} ms`);
  await page.select('#examples', 'hello.ns');
  await page.click('#run');
  assert.match((await result(page)).stdout, /Hello, world/);
  await page.close();
});

// Long tasks of the page's main thread, from now on, kept in the page.
function watchLongTasks(page) {
  return page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.longTasks.push(Math.round(e.duration));
    }).observe({ type: 'longtask' });
  });
}

test('a megabyte of output in 21,000 lines shows at once, in short steps', async () => {
  const expected = nativeRun(join(fixtures, 'megabyte.ns'));
  assert.deepEqual([expected.stdout.length, expected.stdout.split('\n').length - 1], [1008000, 21000]);
  const page = await openPage(isolated, addressFor(readFileSync(join(fixtures, 'megabyte.ns'), 'latin1')));
  await watchLongTasks(page);
  await page.click('#run');
  const got = await result(page);
  assert.equal(got.stdout, expected.stdout);
  assert.match(got.status, /^exit status 0 /);
  const timing = await page.evaluate(() => ({ ...window.zvrOutputTiming, longTasks: window.longTasks }));
  // From the worker's end of the run to the last of its output on the page
  // (the page's clock, shared with the worker's).
  const lag = timing.shown - timing.workerEnded;
  console.log(`# 1 MB of output: shown ${lag.toFixed(0)} ms after the run, in ${timing.frames} frames, ` +
    `the longest ${timing.longestFrame.toFixed(1)} ms; long tasks: [${timing.longTasks}]`);
  assert.ok(lag < 300, `shown ${lag.toFixed(0)} ms after the run ended`);
  // The page's own work in a frame (the DOM update and the layout it forces).
  assert.ok(timing.longestFrame < 50, `a frame took ${timing.longestFrame.toFixed(1)} ms`);
  // And no task of the main thread over 50 ms while the output came.
  assert.deepEqual(timing.longTasks.filter((ms) => ms > 50), []);
  // The pane ends scrolled to the last line.
  const end = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
    const pane = document.getElementById('output');
    const range = document.createRange();
    range.selectNodeContents(pane.lastElementChild.lastElementChild);
    const rects = range.getClientRects();
    const last = rects[rects.length - 1];
    const box = pane.getBoundingClientRect();
    resolve({ top: last.top - box.top, bottom: box.bottom - last.bottom, height: box.height });
  })));
  assert.ok(end.top > 0 && end.bottom > 0, JSON.stringify(end));
  await page.close();
});

test('Stop while a program prints leaves the page ready at once, with the break report', async () => {
  const page = await openPage(isolated, addressFor(readFileSync(join(fixtures, 'printer.ns'), 'latin1')));
  await page.click('#run');
  await page.waitForFunction(() => document.getElementById('output').textContent.includes('line 1 of'));
  // From the click, as the user makes it (an input event, which the page
  // takes before the output waiting for it), to the page ready again, on
  // the clock that node and the page share.
  const box = await (await page.$('#stop')).boundingBox();
  const clicked = Date.now();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const got = await result(page);
  const ms = (await page.evaluate(() => window.zvrOutputTiming.shown)) - clicked;
  console.log(`# Stop while printing: the page ready ${ms.toFixed(0)} ms after the click`);
  assert.ok(ms < 200, `the page was ready ${ms.toFixed(0)} ms after Stop`);
  assert.equal(await page.$eval('#run', (e) => e.disabled), false);
  assert.match(got.stderr, new RegExp('(^|\\n)' + kBreakReport + '\\n\\nFunction stack:\\n0: devInstallScript'), got.stderr);
  assert.match(got.status, /^exit status 1 /);
  // What shows is the program's output, in order (its last line may be cut).
  const lines = got.stdout.split('\n').slice(0, -1);
  assert.ok(lines.length > 0);
  lines.forEach((line, i) => assert.equal(line, `line ${i + 1} of a program that prints until it is stopped`));
  await page.select('#examples', 'hello.ns');
  await page.click('#run');
  assert.equal((await result(page)).stdout, nativeRun(join(top, 'examples', 'ns', 'hello.ns')).stdout);
  await page.close();
});

test('past the cut of standard output, standard error and the report still show', async () => {
  const expected = nativeRun(join(fixtures, 'divide_after_output.ns'));
  assert.equal(expected.stdout.length, 1104000);
  assert.match(expected.stderr, /^FqfnDiv: division by zero\n\nFunction stack:\n0: devInstallScript/);
  const got = await runSource(readFileSync(join(fixtures, 'divide_after_output.ns'), 'latin1'));
  assert.equal(got.stdout, expected.stdout.slice(0, 1 << 20));
  assert.equal(got.stderr, '\n[output cut after 1 MB]\n' + expected.stderr);
  assert.match(got.status, /^exit status 1 /);
});

test('an empty Heap field runs without /H; a size the machine cannot take is refused before running', async () => {
  const source = 'local a;\nfor i := 1 to 3000 do a := [i, i];\nPrint("kept");\n';
  const file = join(scratch, 'default_heap.ns');
  writeFileSync(file, source);
  const expected = nativeRun(file, '', ['/G']);
  assert.match(expected.stderr, /GCEntryPoint/);
  const page = await openPage(isolated, addressFor(source));
  const setHeap = (text) => page.$eval('#heap', (e, value) => { e.value = value; e.dispatchEvent(new Event('change')); }, text);
  const heapError = () => page.$eval('#heap-error', (e) => (e.hidden ? null : e.textContent));
  await setHeap('');
  await page.click('#gc');
  await page.click('#run');
  const got = await result(page);
  assert.deepEqual([got.stdout, got.stderr], [expected.stdout, expected.stderr]);
  assert.equal(await heapError(), null);
  await page.waitForFunction(() => location.hash.includes('g=1'));
  assert.equal(new URLSearchParams(new URL(page.url()).hash.slice(1)).has('h'), false);
  for (const [text, message] of [['70000', /1 to 65535/], ['65536', /1 to 65535/], ['0', /1 to 65535/],
    ['abc', /whole number/], ['-5', /whole number/], ['12.5', /whole number/], ['1e4', /whole number/]]) {
    await setHeap(text);
    assert.match(String(await heapError()), message, text);
    await page.$eval('#output', (e) => { e.textContent = ''; });
    await page.click('#run');
    await new Promise((r) => setTimeout(r, 100));
    const state = await page.evaluate(() => ({ state: document.body.dataset.state, output: document.getElementById('output').textContent }));
    assert.deepEqual(state, { state: 'done', output: '' }, text);
  }
  await setHeap('65535');
  assert.equal(await heapError(), null);
  await page.click('#run');
  const large = await result(page);
  assert.equal(large.stdout, '"kept"\n');
  await page.close();
});

test('no page errors, console errors or fetches off the local server', () => {
  assert.deepEqual(problems, []);
});
