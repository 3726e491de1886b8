// NewtonScript highlighting for the editor: a stream tokenizer for the
// language nsc compiles (comments, strings, characters, symbols, |names|,
// numbers, reserved words; names and words match without regard to case).
import { StreamLanguage } from '@codemirror/language';

const kReserved = new Set(
  ('and begin break by call collect constant deeply div do else end exists for foreach func ' +
    'global if in inherited local loop mod native nil not onexception or repeat return self ' +
    'then to true try until while with').split(' '));
const kAtoms = new Set(['nil', 'true', 'self']);

function barName(stream) {
  // After the opening bar: up to the closing one, with \| and \\ inside.
  while (!stream.eol()) {
    const c = stream.next();
    if (c === '\\') stream.next();
    else if (c === '|') return;
  }
}

function token(stream, state) {
  if (state.inComment) {
    if (stream.skipTo('*/')) {
      stream.pos += 2;
      state.inComment = false;
    } else {
      stream.skipToEnd();
    }
    return 'comment';
  }
  if (state.inString) {
    while (!stream.eol()) {
      const c = stream.next();
      if (c === '\\') stream.next();
      else if (c === '"') {
        state.inString = false;
        break;
      }
    }
    return 'string';
  }
  if (stream.eatSpace()) return null;
  if (stream.match('//')) {
    stream.skipToEnd();
    return 'comment';
  }
  if (stream.match('/*')) {
    state.inComment = true;
    return token(stream, state);
  }
  const c = stream.next();
  if (c === '"') {
    state.inString = true;
    return token(stream, state);
  }
  if (c === '$') {
    if (stream.eat('\\')) {
      if (stream.eat('u')) stream.match(/^[0-9a-fA-F]{0,4}/);
      else if (!stream.match(/^[0-9a-fA-F]{2}/)) stream.next();
    } else {
      stream.next();
    }
    return 'character';
  }
  if (c === "'") {
    if (stream.eat('|')) barName(stream);
    else stream.match(/^[A-Za-z_][A-Za-z0-9_]*/);
    return 'atom';
  }
  if (c === '|') {
    barName(stream);
    return 'variableName';
  }
  if (/[0-9]/.test(c)) {
    if (c === '0' && stream.match(/^[xX][0-9a-fA-F]+/)) return 'number';
    stream.match(/^[0-9]*(\.[0-9]*)?([eE][-+]?[0-9]+)?/);
    return 'number';
  }
  if (/[A-Za-z_]/.test(c)) {
    stream.match(/^[A-Za-z0-9_]*/);
    const word = stream.current().toLowerCase();
    if (kAtoms.has(word)) return 'atom';
    if (kReserved.has(word)) return 'keyword';
    return stream.match(/^\s*\(/, false) ? 'variableName.function' : 'variableName';
  }
  if (/[-+*/<>=&:.]/.test(c)) return 'operator';
  return 'punctuation';
}

export const newtonScript = StreamLanguage.define({
  name: 'newtonscript',
  startState: () => ({ inComment: false, inString: false }),
  token,
  copyState: (s) => ({ ...s }),
  languageData: { commentTokens: { line: '//', block: { open: '/*', close: '*/' } } },
});
