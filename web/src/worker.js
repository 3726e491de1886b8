// The playground's worker: compiles, disassembles and runs programs with the
// wasm nsc, nsdump and zvr, so that the page never waits on them. Each
// tool's module is compiled once; every run gets a fresh instance, so no
// state carries from one run to the next. Output streams back to the page
// as it comes.
//
// Messages from the page:
//   {type: 'run', source | packages: [{name, bytes}], heap (null: none), gc, stdin, breakFlag}
// Messages to the page:
//   {type: 'ready'}
//   {type: 'output', stream: 'stdout' | 'stderr' | 'compiler', text}
//   {type: 'compile-error', errors: [{line, column, message}...]}
//   {type: 'dump', text}
//   {type: 'exit', status, ms, phase: 'compile' | 'run', at}

/* global importScripts, createZvr, createNsc, createNsdump */
importScripts('zvr.js', 'nsc.js', 'nsdump.js');

const kFactories = { zvr: createZvr, nsc: createNsc, nsdump: createNsdump };
// Standard output past this many bytes a run is cut, so that an endless
// printer can't fill the page's memory. Standard error is never cut: the
// machine's last report (a fatal error, the break after Stop) is there.
const kOutputLimit = 1 << 20;
// At most this long (ms) between two deliveries of pending output.
const kFlushInterval = 40;

const compiled = {};
const ready = Promise.all(
  Object.keys(kFactories).map(async (name) => {
    // Compiled while it downloads where the server names it application/wasm.
    const response = await fetch(name + '.wasm');
    if (!response.ok) throw new Error(name + '.wasm: ' + response.status);
    compiled[name] = /^application\/wasm/.test(response.headers.get('Content-Type') || '')
      ? await WebAssembly.compileStreaming(response)
      : await WebAssembly.compile(await response.arrayBuffer());
  }),
);

// Bytes and text in the machine's 8-bit character set, one code per byte.
function bytesToText(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return text;
}
function textToBytes(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    const code = text.charCodeAt(i);
    bytes[i] = code < 256 ? code : 0x3f;
  }
  return bytes;
}

// Collects a tool's output; forwarded to the page in order, stream by stream.
class OutputChannel {
  constructor(forward) {
    this.forward = forward;
    this.pending = [];
    this.stream = null;
    this.total = 0;
    this.lastFlush = performance.now();
    this.cut = false;
    this.captured = { stdout: [], stderr: [] };
  }
  put(stream, byte) {
    if (!this.forward) {
      this.captured[stream].push(byte);
      return;
    }
    if (stream === 'stdout' && this.total >= kOutputLimit) {
      if (!this.cut) {
        this.flush();
        this.cut = true;
        postMessage({ type: 'output', stream: 'stderr', text: '\n[output cut after 1 MB]\n' });
      }
      return;
    }
    if (stream !== this.stream) this.flush();
    this.stream = stream;
    this.pending.push(byte);
    if (stream === 'stdout') ++this.total;
    if (this.pending.length >= 16384 || (byte === 10 && performance.now() - this.lastFlush > kFlushInterval)) this.flush();
  }
  flushIfDue() {
    if (this.pending.length && performance.now() - this.lastFlush > kFlushInterval) this.flush();
  }
  flush() {
    this.lastFlush = performance.now();
    if (!this.pending.length) return;
    postMessage({ type: 'output', stream: this.stream, text: bytesToText(Uint8Array.from(this.pending)) });
    this.pending = [];
  }
  text(stream) {
    return bytesToText(Uint8Array.from(this.captured[stream]));
  }
}

// Runs one tool in a fresh instance. files: {name: bytes} written to its
// working folder first; returns {status, ms, output, files} with the
// named outputs read back.
async function runTool(name, args, { files = {}, stdin = new Uint8Array(0), forward = false, breakFlag = null, read = [] }) {
  const output = new OutputChannel(forward);
  let stdinAt = 0;
  let exitStatus = null;
  const module = await kFactories[name]({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled[name], imports).then((instance) => done(instance, compiled[name]));
      return {};
    },
    stdin: () => (stdinAt < stdin.length ? stdin[stdinAt++] : null),
    stdout: (byte) => output.put('stdout', byte),
    stderr: (byte) => output.put('stderr', byte),
    onExit: (status) => {
      exitStatus = status;
    },
    // Asked by the machine at its break polls: the page's request, taken once.
    zvrBreakRequested: () => {
      output.flushIfDue();
      return breakFlag ? Atomics.exchange(breakFlag, 0, 0) : 0;
    },
  });
  module.FS.mkdir('/run');
  module.FS.chdir('/run');
  for (const [file, bytes] of Object.entries(files)) module.FS.writeFile(file, bytes);
  const start = performance.now();
  const returned = module.callMain(args);
  const ms = performance.now() - start;
  output.flush();
  const results = {};
  for (const file of read) {
    try {
      results[file] = module.FS.readFile(file);
    } catch {
      results[file] = null;
    }
  }
  return { status: exitStatus ?? returned, ms, output, files: results };
}

async function dump(packages) {
  const parts = [];
  for (const { name, bytes } of packages) {
    const result = await runTool('nsdump', [name], { files: { [name]: bytes } });
    const text = result.output.text('stdout') + result.output.text('stderr');
    parts.push(packages.length > 1 ? '; ' + name + '\n' + text : text);
  }
  return parts.join('\n');
}

async function run(request) {
  await ready;
  let packages = request.packages;
  const started = performance.now();
  if (request.source !== undefined) {
    const compile = await runTool('nsc', ['prog.ns', '-o', 'prog.pkg'], {
      files: { 'prog.ns': textToBytes(request.source) },
      read: ['prog.pkg'],
    });
    // nsc's messages (errors, warnings) go to the pane as a stream of their own.
    const messages = compile.output.text('stderr');
    if (messages) postMessage({ type: 'output', stream: 'compiler', text: messages });
    if (compile.status !== 0) {
      const errors = [...messages.matchAll(/^prog\.ns:(\d+):(\d+): (?!warning:)(.*)$/gm)].map((at) => ({
        line: Number(at[1]), column: Number(at[2]), message: at[3],
      }));
      if (errors.length) postMessage({ type: 'compile-error', errors });
      postMessage({ type: 'exit', status: compile.status, ms: performance.now() - started, phase: 'compile' });
      return;
    }
    packages = [{ name: 'prog.pkg', bytes: compile.files['prog.pkg'] }];
  }
  const files = {};
  const names = packages.map(({ name, bytes }, i) => {
    // The names as given, in the run's folder; a repeated one gets a prefix.
    let file = name.replace(/[\\/]/g, '_') || 'package';
    if (file in files) file = i + 1 + '-' + file;
    files[file] = bytes;
    return file;
  });
  postMessage({ type: 'dump', text: await dump(names.map((name) => ({ name, bytes: files[name] }))) });
  // No heap size given: no /H, and the machine's own default.
  const args = [...(request.heap ? ['/H', String(request.heap)] : []), ...(request.gc ? ['/G'] : []), ...names];
  const result = await runTool('zvr', args, {
    files,
    stdin: textToBytes(request.stdin || ''),
    forward: true,
    breakFlag: request.breakFlag ? new Int32Array(request.breakFlag) : null,
  });
  // at: when the run ended, on the clock the page shares (ms since the epoch).
  postMessage({ type: 'exit', status: result.status, ms: result.ms, phase: 'run', at: performance.timeOrigin + performance.now() });
}

onmessage = (event) => {
  if (event.data.type !== 'run') return;
  run(event.data).catch((error) => {
    postMessage({ type: 'output', stream: 'stderr', text: 'playground: ' + (error && error.message ? error.message : String(error)) + '\n' });
    postMessage({ type: 'exit', status: null, ms: 0, phase: 'run' });
  });
};

// A first compile, dump and run of a small program of loops, sends and
// calls, before the page is told the worker is ready. Code that a module's
// instances share is made at first use, and the engine's optimizing tier
// replaces a function's baseline code only for later calls: a run that spends
// its time in one long loop would stay in the baseline code to its end.
const kWarmUp = `
func Fib(n) if n < 2 then n else Fib(n - 1) + Fib(n - 2);
local shape := {_proto: {Area: func() width * height}, width: 2, height: 3};
local sum := 0;
for i := 1 to 30000 do sum := sum + shape:Area();
Print(Fib(16) && sum & [1, "a", 'b]);
`;
async function warmUp() {
  const compile = await runTool('nsc', ['prog.ns', '-o', 'prog.pkg'], {
    files: { 'prog.ns': textToBytes(kWarmUp) },
    read: ['prog.pkg'],
  });
  const pkg = compile.files['prog.pkg'];
  if (compile.status !== 0 || !pkg) return;
  await dump([{ name: 'prog.pkg', bytes: pkg }]);
  await runTool('zvr', ['prog.pkg'], { files: { 'prog.pkg': pkg } });
}

ready.then(warmUp).then(
  () => postMessage({ type: 'ready' }),
  (error) => postMessage({ type: 'output', stream: 'stderr', text: 'playground: cannot load the tools: ' + error + '\n' }),
);
