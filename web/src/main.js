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
  files: $('files'), stdin: $('stdin'), output: $('output'), dump: $('dump'), status: $('status'),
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
    params.set('h', ui.heap.value);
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

// --- Output.
let outputBytes = 0;
function appendOutput(stream, text) {
  const last = ui.output.lastElementChild;
  if (last && last.dataset.stream === stream) {
    last.textContent += text;
  } else {
    const span = document.createElement('span');
    span.className = stream;
    span.dataset.stream = stream;
    span.textContent = text;
    ui.output.append(span);
  }
  outputBytes += text.length;
  ui.output.scrollTop = ui.output.scrollHeight;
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
let pending = null;

function startWorker() {
  worker = new Worker('worker.js');
  workerReady = new Promise((resolve) => {
    worker.onmessage = (event) => {
      if (event.data.type === 'ready') resolve();
      else onWorkerMessage(event.data);
    };
  });
  worker.onerror = (event) => {
    appendOutput('stderr', 'playground: ' + event.message + '\n');
    finish(null, 0, 'run');
  };
}

function onWorkerMessage(message) {
  switch (message.type) {
    case 'output':
      appendOutput(message.stream, message.text);
      break;
    case 'compile-error':
      markErrors(message.errors);
      break;
    case 'dump':
      ui.dump.textContent = message.text;
      break;
    case 'exit':
      finish(message.status, message.ms, message.phase);
      break;
  }
}

function finish(status, ms, phase, note) {
  clearTimeout(stopTimer);
  running = false;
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

async function run(request) {
  if (running) return;
  running = true;
  ui.run.disabled = true;
  ui.stop.disabled = false;
  document.body.dataset.state = 'running';
  ui.output.textContent = '';
  outputBytes = 0;
  clearError();
  setStatus('running\u2026');
  if (breakFlag) Atomics.store(breakFlag, 0, 0);
  await workerReady;
  const heap = Math.max(0, Math.min(65535, Number(ui.heap.value) | 0));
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
  if (!running) return;
  const endWorker = () => {
    worker.terminate();
    appendOutput('stderr', '\n[stopped: the worker was ended]\n');
    startWorker();
    finish(null, 0, 'run');
  };
  if (breakFlag) {
    Atomics.store(breakFlag, 0, 1);
    stopTimer = setTimeout(endWorker, kStopGrace);
  } else {
    endWorker();
  }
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
ui.heap.addEventListener('change', saveToAddress);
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
loading = false;
workerReady.then(() => {
  document.body.dataset.state = 'ready';
  setStatus('ready');
});
