// A small static server for the playground during development and in the
// browser tests, on 127.0.0.1 only. It sends the cross-origin isolation
// headers, so that the page can share its break flag with the worker
// (--no-isolation leaves them out, to try the fallback that ends the worker).
// GET and HEAD only; text and wasm gzipped for a client that takes it; an
// ETag and Last-Modified on every file, so that a reload gets 304s.
//   node web/serve.mjs [--dir DIR] [--port N] [--no-isolation]   (PORT: the default port)
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { gzip } from 'node:zlib';

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm', '.png': 'image/png', '.json': 'application/json',
};
// Types worth compressing (png is compressed already).
const kCompressible = /^(text\/|application\/(wasm|json|javascript))/;
const gzipped = promisify(gzip);

// Whether an Accept-Encoding header takes gzip (a q of 0 refuses it).
function acceptsGzip(header) {
  return String(header || '').split(',').some((item) => {
    const [coding, ...params] = item.trim().toLowerCase().split(';').map((p) => p.trim());
    if (coding !== 'gzip' && coding !== '*') return false;
    const q = params.find((p) => p.startsWith('q='));
    return !q || Number(q.slice(2)) > 0;
  });
}

// Whether the client's copy, named by If-None-Match or dated by
// If-Modified-Since, is the one it would get.
function isFresh(request, etag, modified) {
  const match = request.headers['if-none-match'];
  if (match !== undefined) return match.split(',').some((tag) => tag.trim() === etag || tag.trim() === '*');
  const since = Date.parse(request.headers['if-modified-since'] || '');
  return !Number.isNaN(since) && Math.floor(modified / 1000) * 1000 <= since;
}

export function serve({ dir, port = 8000, isolation = true, host = '127.0.0.1' }) {
  const root = resolve(dir);
  // Compressed bodies, kept while their file is unchanged: file -> {key, body}.
  const compressed = new Map();
  const server = createServer(async (request, response) => {
    const plain = (status, text, headers = {}) => {
      response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', ...headers });
      response.end(request.method === 'HEAD' ? undefined : text + '\n');
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      plain(405, 'method not allowed', { Allow: 'GET, HEAD' });
      return;
    }
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    } catch {
      plain(400, 'bad request');
      return;
    }
    if (path.includes('\0')) {
      plain(400, 'bad request');
      return;
    }
    const file = normalize(join(root, path.endsWith('/') ? path + 'index.html' : path));
    if (file !== root && !file.startsWith(root + sep)) {
      plain(403, 'forbidden');
      return;
    }
    try {
      const info = await stat(file);
      if (!info.isFile()) throw new Error('not a file');
      const type = kTypes[extname(file)] || 'application/octet-stream';
      const zipped = kCompressible.test(type) && acceptsGzip(request.headers['accept-encoding']);
      const etag = `"${info.size.toString(16)}-${Math.floor(info.mtimeMs).toString(16)}${zipped ? '-gz' : ''}"`;
      const headers = {
        'Content-Type': type, 'Cache-Control': 'no-cache', ETag: etag, 'Last-Modified': info.mtime.toUTCString(),
      };
      if (kCompressible.test(type)) headers.Vary = 'Accept-Encoding';
      if (isolation) {
        headers['Cross-Origin-Opener-Policy'] = 'same-origin';
        headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
        headers['Cross-Origin-Resource-Policy'] = 'same-origin';
      }
      if (isFresh(request, etag, info.mtimeMs)) {
        response.writeHead(304, headers).end();
        return;
      }
      let body;
      if (zipped) {
        const key = etag;
        let kept = compressed.get(file);
        if (!kept || kept.key !== key) {
          kept = { key, body: await gzipped(await readFile(file)) };
          compressed.set(file, kept);
        }
        body = kept.body;
        headers['Content-Encoding'] = 'gzip';
      } else {
        body = await readFile(file);
      }
      headers['Content-Length'] = body.length;
      response.writeHead(200, headers).end(request.method === 'HEAD' ? undefined : body);
    } catch {
      if (!response.headersSent) plain(404, 'not found');
    }
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, host, () => {
      server.off('error', fail);
      done(server);
    });
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const option = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? process.argv[at + 1] : fallback;
  };
  const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
  const dir = option('--dir', join(top, 'build-wasm', 'site'));
  const isolation = !process.argv.includes('--no-isolation');
  const wanted = Number(option('--port', process.env.PORT || 8000));
  try {
    const server = await serve({ dir, port: wanted, isolation });
    const { port } = server.address();
    console.log(`playground: http://127.0.0.1:${port}/ (${isolation ? 'cross-origin isolated' : 'not isolated'}), serving ${dir}`);
  } catch (error) {
    if (error.code === 'EADDRINUSE') {
      console.error(`playground: port ${wanted} on 127.0.0.1 is in use; set PORT to another one (PORT=8001 web/run-playground)`);
    } else {
      console.error(`playground: cannot serve on 127.0.0.1:${wanted}: ${error.message}`);
    }
    process.exit(1);
  }
}
