// The playground page: the editor, the controls, the output and disassembly
// panes, and the worker that compiles and runs. The program, the heap size
// and /G live in the page's address, so a link shares them.
import { EditorState, StateEffect, StateField } from '@codemirror/state';
import { EditorView, Decoration, keymap, lineNumbers, highlightActiveLine, drawSelection } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { syntaxHighlighting, defaultHighlightStyle, bracketMatching, indentOnInput } from '@codemirror/language';
import { newtonScript } from './newtonscript.js';

/* global __ZVR_EXAMPLES__ */
const examples = __ZVR_EXAMPLES__; // {name: source}, from examples/ns at build time
// A Stop that the machine has not answered within this time (ms) ends the worker.
const kStopGrace = 700;

const $ = (id) => document.getElementById(id);
const ui = {
  examples: $('examples'), run: $('run'), stop: $('stop'), heap: $('heap'), gc: $('gc'),
  heapError: $('heap-error'), files: $('files'), stdin: $('stdin'), output: $('output'), dump: $('dump'), status: $('status'),
  error: $('error'), tabs: document.querySelectorAll('[data-tab]'), drop: $('drop'), mode: $('mode'),
};

// --- The editor, with the compile error's line marked.
const setError = StateEffect.define();
const errorLine = Decoration.line({ class: 'cm-error-line' });
const errorField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const e of tr.effects) if (e.is(setError)) return e.value;
    return tr.docChanged ? Decoration.none : marks.map(tr.changes);
  },
  provide: (f) => EditorView.decorations.from(f),
});

const editor = new EditorView({
  parent: $('editor'),
  state: EditorState.create({
    doc: '',
    extensions: [
      lineNumbers(), history(), drawSelection(), highlightActiveLine(), indentOnInput(), bracketMatching(),
      syntaxHighlighting(defaultHighlightStyle), newtonScript, errorField,
      keymap.of([{ key: 'Mod-Enter', run: () => (startRun(), true) }, indentWithTab, ...defaultKeymap, ...historyKeymap]),
      EditorView.updateListener.of((u) => { if (u.docChanged) saveToAddress(); }),
    ],
  }),
});

function setSource(text) {
  editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } });
}

// Marks the lines of nsc's errors and puts the cursor at the first one.
function markErrors(errors) {
  const doc = editor.state.doc;
  const lineOf = (n) => doc.line(Math.min(Math.max(n, 1), doc.lines));
  const starts = [...new Set(errors.map((e) => lineOf(e.line).from))].sort((a, b) => a - b);
  const { line, column, message } = errors[0];
  const first = lineOf(line);
  const at = Math.min(first.from + Math.max(column - 1, 0), first.to);
  editor.dispatch({
    effects: setError.of(Decoration.set(starts.map((from) => errorLine.range(from)))),
    selection: { anchor: at },
    scrollIntoView: true,
  });
  editor.focus();
  const more = errors.length > 1 ? ' (and ' + (errors.length - 1) + ' more)' : '';
  ui.error.textContent = 'line ' + line + ', column ' + column + ': ' + message + more;
  ui.error.dataset.line = line;
  ui.error.dataset.column = column;
  ui.error.hidden = false;
}

function clearError() {
  editor.dispatch({ effects: setError.of(Decoration.none) });
  ui.error.hidden = true;
  ui.error.textContent = '';
}

// --- The page's address: #h=HEAP&g=1&src=BASE64URL(UTF-8 source).
function encode(text) {
  let binary = '';
  for (const b of new TextEncoder().encode(text)) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}
function decode(text) {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
}
let saveTimer = 0;
let loading = true; // the first program comes from the address or an example
function saveToAddress() {
  if (loading) return;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    const params = new URLSearchParams();
    if (ui.heap.value.trim()) params.set('h', ui.heap.value.trim());
    if (ui.gc.checked) params.set('g', '1');
    params.set('src', encode(editor.state.doc.toString()));
    window.history.replaceState(null, '', '#' + params.toString());
  }, 250);
}
function loadFromAddress() {
  const params = new URLSearchParams(location.hash.slice(1));
  if (params.has('h')) ui.heap.value = params.get('h');
  ui.gc.checked = params.get('g') === '1';
  if (params.has('src')) {
    try {
      setSource(decode(params.get('src')));
      return true;
    } catch {
      // An address that does not decode: start from an example.
    }
  }
  return false;
}

// --- Output. Messages from the worker are queued and shown once an
// animation frame, at most kFrameChars of them a frame, so that a program
// that prints much never holds the page: each frame appends text nodes and
// scrolls once. The pane is a column of blocks (chunks) of whole lines, each
// about kChunkChars, so that the browser lays out only the newest (and, by
// the style sheet, none off screen). A frame's cost is mostly fixed (the
// layout that scrolling needs), so a frame takes as much as it can.
const kFrameChars = 128 * 1024;
const kChunkChars = 32 * 1024;
let outputQueue = []; // [stream, text] not yet shown
let outputFrame = 0;
let outputTimer = 0;
let chunk = null; // the pane's last block
let chunkChars = 0;
let chunkEndsLine = true;
let onOutputShown = null; // called once the queue is empty
// The page's own timings, read by the tests: the longest frame's work (ms),
// the frames, and the end of the last run and of its output on the page
// (ms since the epoch: workerEnded as the worker saw it, shown).
const outputTiming = { longestFrame: 0, frames: 0 };
window.zvrOutputTiming = outputTiming;

function appendOutput(stream, text) {
  outputQueue.push([stream, text]);
  scheduleOutput();
}
function scheduleOutput() {
  if (outputFrame) return;
  outputFrame = requestAnimationFrame(showOutput);
  // A hidden page gets no frames; a timer shows its output all the same.
  outputTimer = setTimeout(showOutput, 250);
}
function clearOutputQueue() {
  cancelAnimationFrame(outputFrame);
  clearTimeout(outputTimer);
  outputFrame = 0;
  outputQueue = [];
}
function clearOutput() {
  clearOutputQueue();
  ui.output.textContent = '';
  chunk = null;
  chunkChars = 0;
  chunkEndsLine = true;
}

// Appends text to the last span of its stream in the last chunk; a chunk
// that is full and ends a line is followed by a new one.
function appendToPane(stream, text) {
  while (text) {
    if (!chunk || (chunkChars >= kChunkChars && chunkEndsLine)) {
      chunk = document.createElement('div');
      chunkChars = 0;
      ui.output.append(chunk);
    }
    let part = text;
    if (chunkChars + text.length > kChunkChars) {
      const end = text.indexOf('\n', Math.max(kChunkChars - chunkChars - 1, 0));
      if (end >= 0) part = text.slice(0, end + 1);
    }
    const last = chunk.lastElementChild;
    if (last && last.className === stream) {
      last.append(part);
    } else {
      const span = document.createElement('span');
      span.className = stream;
      span.textContent = part;
      chunk.append(span);
    }
    chunkChars += part.length;
    chunkEndsLine = part.endsWith('\n');
    text = text.slice(part.length);
  }
}

function showOutput() {
  const started = performance.now();
  cancelAnimationFrame(outputFrame);
  clearTimeout(outputTimer);
  outputFrame = 0;
  let budget = kFrameChars;
  let taken = 0;
  while (taken < outputQueue.length && budget > 0) {
    const [stream, text] = outputQueue[taken];
    if (text.length > budget) {
      // The rest of a long message waits for the next frame.
      appendToPane(stream, text.slice(0, budget));
      outputQueue[taken] = [stream, text.slice(budget)];
      budget = 0;
    } else {
      appendToPane(stream, text);
      budget -= text.length;
      ++taken;
    }
  }
  outputQueue.splice(0, taken);
  // Reading scrollHeight lays the pane out now: the time below is the frame's whole work.
  ui.output.scrollTop = ui.output.scrollHeight;
  outputTiming.longestFrame = Math.max(outputTiming.longestFrame, performance.now() - started);
  ++outputTiming.frames;
  if (outputQueue.length) scheduleOutput();
  else outputShown();
}
// Calls then once all queued output is shown.
function whenOutputShown(then) {
  onOutputShown = then;
  if (!outputQueue.length) outputShown();
}
function outputShown() {
  const then = onOutputShown;
  onOutputShown = null;
  if (then) then();
}

function setStatus(text, kind) {
  ui.status.textContent = text;
  ui.status.className = kind || '';
}

// --- The worker and the break flag it shares with the page (only where the
// page is cross-origin isolated; elsewhere Stop ends the worker).
const breakFlag = self.crossOriginIsolated ? new Int32Array(new SharedArrayBuffer(4)) : null;
ui.mode.textContent = breakFlag ? 'Stop: the machine\'s own break' : 'Stop: ends the worker (page not cross-origin isolated)';
let worker = null;
let workerReady = null;
let running = false;
let stopTimer = 0;
let stopping = false; // Stop was pressed: the run's standard output is no longer shown
let pending = null;

function startWorker() {
  const started = new Worker('worker.js');
  worker = started;
  workerReady = new Promise((resolve) => {
    started.onmessage = (event) => {
      if (started !== worker) return; // an ended worker's last words
      if (event.data.type === 'ready') resolve();
      else onWorkerMessage(event.data);
    };
  });
  started.onerror = (event) => {
    if (started !== worker) return;
    appendOutput('stderr', 'playground: ' + event.message + '\n');
    whenOutputShown(() => finish(null, 0, 'run'));
  };
}

function onWorkerMessage(message) {
  switch (message.type) {
    case 'output':
      // What the program printed before it saw the break is dropped with the
      // rest of the queue; its standard error (the break report) is shown.
      if (stopping && message.stream === 'stdout') break;
      appendOutput(message.stream, message.text);
      break;
    case 'compile-error':
      markErrors(message.errors);
      break;
    case 'dump':
      ui.dump.textContent = message.text;
      break;
    case 'exit':
      outputTiming.workerEnded = message.at;
      whenOutputShown(() => finish(message.status, message.ms, message.phase));
      break;
  }
}

function finish(status, ms, phase, note) {
  clearTimeout(stopTimer);
  running = false;
  stopping = false;
  outputTiming.shown = performance.timeOrigin + performance.now();
  ui.run.disabled = false;
  ui.stop.disabled = true;
  const what = phase === 'compile' ? 'compile error' : status === null ? 'ended' : 'exit status ' + status;
  setStatus(what + (note ? ' (' + note + ')' : '') + ' \u00b7 ' + ms.toFixed(0) + ' ms', status === 0 ? 'ok' : 'failed');
  document.body.dataset.state = 'done';
  if (pending) {
    const next = pending;
    pending = null;
    next();
  }
}

// The Heap field: empty means no /H (the machine's default); else a whole
// number of 1 to 65535, as /H takes. Returns {heap} or {error}.
function readHeap() {
  const text = ui.heap.value.trim();
  if (!text) return { heap: null };
  if (!/^\d+$/.test(text)) return { error: 'the heap size is a whole number of bytes' };
  const heap = Number(text);
  if (heap < 1 || heap > 65535) return { error: 'the heap size is 1 to 65535 bytes' };
  return { heap };
}
function checkHeap() {
  const { heap, error } = readHeap();
  ui.heapError.textContent = error || '';
  ui.heapError.hidden = !error;
  ui.heap.setAttribute('aria-invalid', error ? 'true' : 'false');
  return error ? undefined : heap;
}

async function run(request) {
  if (running) return;
  const heap = checkHeap();
  if (heap === undefined) {
    ui.heap.focus();
    return;
  }
  running = true;
  ui.run.disabled = true;
  ui.stop.disabled = false;
  document.body.dataset.state = 'running';
  clearOutput();
  outputTiming.longestFrame = 0;
  outputTiming.frames = 0;
  clearError();
  setStatus('running\u2026');
  if (breakFlag) Atomics.store(breakFlag, 0, 0);
  await workerReady;
  worker.postMessage({ type: 'run', heap, gc: ui.gc.checked, stdin: ui.stdin.value.replace(/\r?\n/g, '\n'),
    breakFlag: breakFlag ? breakFlag.buffer : null, ...request });
}

function startRun() {
  run({ source: editor.state.doc.toString() });
}

function runPackages(fileList) {
  const files = [...fileList];
  if (!files.length) return;
  Promise.all(files.map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) }))).then((packages) => {
    const go = () => run({ packages });
    if (running) pending = go;
    else go();
  });
}

function stop() {
  if (!running || stopping) return;
  // What is still queued is not shown: the page is ready as soon as the run ends.
  stopping = true;
  clearOutputQueue();
  const endWorker = () => {
    worker.terminate();
    startWorker();
    clearOutputQueue();
    appendOutput('stderr', '\n[stopped: the worker was ended]\n');
    whenOutputShown(() => finish(null, 0, 'run'));
  };
  if (breakFlag) {
    Atomics.store(breakFlag, 0, 1);
    stopTimer = setTimeout(endWorker, kStopGrace);
  } else {
    endWorker();
  }
  // A run that had ended and was showing the rest of its output is done now.
  if (!outputQueue.length) outputShown();
}

// --- Controls.
for (const name of Object.keys(examples)) ui.examples.add(new Option(name, name));
ui.examples.addEventListener('change', () => {
  if (!ui.examples.value) return;
  setSource(examples[ui.examples.value]);
  ui.examples.value = '';
});
ui.run.addEventListener('click', startRun);
ui.stop.addEventListener('click', stop);
ui.heap.addEventListener('change', () => {
  checkHeap();
  saveToAddress();
});
ui.gc.addEventListener('change', saveToAddress);
ui.files.addEventListener('change', () => {
  runPackages(ui.files.files);
  ui.files.value = '';
});
for (const tab of ui.tabs) {
  tab.addEventListener('click', () => {
    for (const t of ui.tabs) {
      t.classList.toggle('active', t === tab);
      $(t.dataset.tab).hidden = t !== tab;
    }
  });
}
document.addEventListener('dragover', (e) => {
  e.preventDefault();
  ui.drop.hidden = false;
});
document.addEventListener('dragleave', (e) => {
  if (!e.relatedTarget) ui.drop.hidden = true;
});
document.addEventListener('drop', (e) => {
  e.preventDefault();
  ui.drop.hidden = true;
  runPackages(e.dataTransfer.files);
});

startWorker();
if (!loadFromAddress()) setSource(examples['hello.ns'] ?? Object.values(examples)[0] ?? '');
checkHeap();
loading = false;
workerReady.then(() => {
  document.body.dataset.state = 'ready';
  setStatus('ready');
});
