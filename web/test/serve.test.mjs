// web/serve.mjs against raw requests: malformed addresses, paths outside
// the site, methods other than GET and HEAD, gzip, 304s on a reload, and a
// busy port. Runs on a small site of its own, with node's test runner.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';
import { serve } from '../serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), 'zvr-serve-'));
const site = join(scratch, 'site');
const secret = 'a file beside the site\n';
const page = '<!doctype html><title>t</title>' + 'x'.repeat(4000);
const script = 'console.log(1);\n'.repeat(500);
let server;
let port;

before(async () => {
  mkdirSync(join(site, 'sub'), { recursive: true });
  writeFileSync(join(site, 'index.html'), page);
  writeFileSync(join(site, 'main.js'), script);
  writeFileSync(join(site, 'sub', 'index.html'), 'sub');
  writeFileSync(join(scratch, 'secret.txt'), secret);
  server = await serve({ dir: site, port: 0 });
  port = server.address().port;
});
after(() => {
  server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// Sends the request line as given (no client normalizes it) and returns the
// status and the whole answer.
function raw(target, method = 'GET') {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1', () => {
      socket.write(`${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
    });
    let answer = '';
    socket.setEncoding('latin1');
    socket.on('data', (d) => { answer += d; });
    socket.on('end', () => resolve({ status: Number(answer.split(' ')[1]), answer }));
    socket.on('error', reject);
  });
}

function get(path, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: '127.0.0.1', port, path, method, headers }, (response) => {
      const parts = [];
      response.on('data', (d) => parts.push(d));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(parts) }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('the server answers 400 to a malformed escape and keeps serving', async () => {
  for (const target of ['/%', '/%zz', '/100%', '/%E0%A4%A', '/a%2', '/%C0%AF', '/%00', '/index.html%00.js']) {
    const { status } = await raw(target);
    assert.equal(status, 400, target);
  }
  assert.equal((await get('/')).status, 200);
});

test('the server refuses every path outside the site', async () => {
  const tries = [
    '/../secret.txt', '/../../secret.txt', '/sub/../../secret.txt', '/%2e%2e/secret.txt', '/%2E%2E/secret.txt',
    '/..%2fsecret.txt', '/..%2Fsecret.txt', '/%2e%2e%2fsecret.txt', '/sub/..%2f..%2fsecret.txt', '/..%5csecret.txt',
    '/.%2e/secret.txt', '/%2e./secret.txt', '//../secret.txt', '/sub/%2e%2e/%2e%2e/secret.txt',
    '/%252e%252e/secret.txt', '/..;/secret.txt', '/....//secret.txt', '/sub/./../../secret.txt',
  ];
  for (const target of tries) {
    const { status, answer } = await raw(target);
    assert.ok(status === 403 || status === 404 || status === 400, `${target}: ${status}`);
    assert.ok(!answer.includes(secret.trim()), target);
  }
});

test('the server allows GET and HEAD only', async () => {
  for (const method of ['POST', 'PUT', 'DELETE', 'OPTIONS', 'PATCH']) {
    const { status, headers } = await get('/', { method });
    assert.equal(status, 405, method);
    assert.equal(headers.allow, 'GET, HEAD', method);
  }
  const head = await get('/main.js', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.body.length, 0);
  assert.equal(Number(head.headers['content-length']), script.length);
});

test('the server gzips text for a client that takes it', async () => {
  const zipped = await get('/main.js', { headers: { 'Accept-Encoding': 'gzip, deflate, br' } });
  assert.equal(zipped.headers['content-encoding'], 'gzip');
  assert.equal(zipped.headers.vary, 'Accept-Encoding');
  assert.ok(zipped.body.length < script.length / 10, `${zipped.body.length} bytes`);
  assert.equal(gunzipSync(zipped.body).toString(), script);
  for (const accept of [undefined, 'identity', 'gzip;q=0']) {
    const plain = await get('/main.js', { headers: accept ? { 'Accept-Encoding': accept } : {} });
    assert.equal(plain.headers['content-encoding'], undefined, String(accept));
    assert.equal(plain.body.toString(), script, String(accept));
  }
});

test('a reload gets 304s by ETag and by Last-Modified', async () => {
  const accept = { 'Accept-Encoding': 'gzip' };
  let transferred = 0;
  for (const path of ['/', '/main.js']) {
    const first = await get(path, { headers: accept });
    assert.equal(first.status, 200);
    assert.ok(first.headers.etag && first.headers['last-modified'], path);
    const again = await get(path, { headers: { ...accept, 'If-None-Match': first.headers.etag } });
    assert.equal(again.status, 304, path);
    assert.equal(again.headers.etag, first.headers.etag);
    transferred += again.body.length;
    const dated = await get(path, { headers: { 'If-Modified-Since': first.headers['last-modified'] } });
    assert.equal(dated.status, 304, path);
    // A tag of another version, or the plain body's tag for the gzipped one, is not fresh.
    assert.equal((await get(path, { headers: { ...accept, 'If-None-Match': '"0-0"' } })).status, 200);
    const plainTag = (await get(path)).headers.etag;
    assert.notEqual(plainTag, first.headers.etag);
    assert.equal((await get(path, { headers: { ...accept, 'If-None-Match': plainTag } })).status, 200);
  }
  assert.equal(transferred, 0);
  // A changed file is sent again.
  const before = await get('/main.js', { headers: accept });
  writeFileSync(join(site, 'main.js'), script + '// changed\n');
  const after = await get('/main.js', { headers: { ...accept, 'If-None-Match': before.headers.etag } });
  assert.equal(after.status, 200);
  assert.equal(gunzipSync(after.body).toString(), script + '// changed\n');
  writeFileSync(join(site, 'main.js'), script);
});

test('a busy port gives a one-line message that says to set PORT', () => {
  const run = spawnSync(process.execPath, [join(here, '..', 'serve.mjs'), '--dir', site], {
    env: { ...process.env, PORT: String(port) }, encoding: 'utf8', timeout: 10000,
  });
  assert.equal(run.status, 1);
  assert.equal(run.stdout, '');
  assert.match(run.stderr, new RegExp(`^playground: port ${port} on 127\\.0\\.0\\.1 is in use; set PORT to another one.*\\n$`));
  assert.equal(run.stderr.split('\n').length, 2, run.stderr);
});

test('the server listens on 127.0.0.1 only', () => {
  assert.equal(server.address().address, '127.0.0.1');
});
