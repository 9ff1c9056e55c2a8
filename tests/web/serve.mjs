// A static file server for the web page on 127.0.0.1: what the browser tests
// and `./setup.sh --web` use to show build-web/site/.
//   node tests/web/serve.mjs SITE_DIR [PORT]
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const kTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".png": "image/png",
  ".webmanifest": "application/manifest+json",
};

// Serves `root` on 127.0.0.1; port 0 picks a free one. Resolves to
// {server, url}. Addresses up to 64 KB are taken, so that the page itself
// can be seen to refuse a query too long for it.
export function serveSite(root, port = 0) {
  const base = resolve(root);
  const server = createServer({ maxHeaderSize: 65536 }, async (request, response) => {
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
    } catch {
      // A broken %-escape ("/%E0"): the request's fault, not the server's end.
      response.writeHead(400, { "Content-Type": "text/plain" }).end("bad request\n");
      return;
    }
    const file = normalize(join(base, path.endsWith("/") ? path + "index.html" : path));
    if (file !== base && !file.startsWith(base + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { "Content-Type": kTypes[extname(file)] ?? "application/octet-stream",
                                "Cache-Control": "no-store" });
      response.end(body);
    } catch {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found\n");
    }
  });
  return new Promise((resolvePromise, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      resolvePromise({ server, url: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [root, port] = process.argv.slice(2);
  if (!root) {
    console.error("usage: node tests/web/serve.mjs SITE_DIR [PORT]");
    process.exit(2);
  }
  const { url } = await serveSite(root, Number(port ?? 8080));
  console.log(`The cartoon is at ${url} (Ctrl-C stops the server)`);
}
