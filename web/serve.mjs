// A small static server for the playground during development and in the
// browser tests. It sends the cross-origin isolation headers, so that the
// page can share its break flag with the worker (--no-isolation leaves them
// out, to try the fallback that ends the worker).
//   node web/serve.mjs [--dir DIR] [--port N] [--no-isolation]
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm', '.png': 'image/png', '.json': 'application/json',
};

export function serve({ dir, port = 8000, isolation = true, host = '127.0.0.1' }) {
  const root = resolve(dir);
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = normalize(join(root, path.endsWith('/') ? path + 'index.html' : path));
    if (file !== root && !file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      const headers = { 'Content-Type': kTypes[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-cache' };
      if (isolation) {
        headers['Cross-Origin-Opener-Policy'] = 'same-origin';
        headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
        headers['Cross-Origin-Resource-Policy'] = 'same-origin';
      }
      response.writeHead(200, headers).end(body);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
    }
  });
  return new Promise((done) => server.listen(port, host, () => done(server)));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const option = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? process.argv[at + 1] : fallback;
  };
  const top = resolve(dirname(fileURLToPath(import.meta.url)), '..');
  const dir = option('--dir', join(top, 'build-wasm', 'site'));
  const isolation = !process.argv.includes('--no-isolation');
  const server = await serve({ dir, port: Number(option('--port', 8000)), isolation });
  const { port } = server.address();
  console.log(`playground: http://127.0.0.1:${port}/ (${isolation ? 'cross-origin isolated' : 'not isolated'}), serving ${dir}`);
}
