// The page's static file server: files, the folder's index, requests outside
// the folder and malformed addresses, which must not stop it.
//   node tests/web/serve_test.mjs
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { serveSite } from "./serve.mjs";

const scratch = mkdtempSync(join(tmpdir(), "cartoon-serve-test-"));
let site;

before(async () => {
  writeFileSync(join(scratch, "index.html"), "<p>page</p>");
  writeFileSync(join(scratch, "cartoon.wasm"), "wasm");
  site = await serveSite(scratch);
});
after(() => {
  site?.server.close();
  rmSync(scratch, { recursive: true, force: true });
});

// The raw path goes out as written: fetch() would mend a broken escape.
function get(path) {
  return new Promise((resolve, reject) => {
    const url = new URL(site.url);
    const req = request({ host: url.hostname, port: url.port, path, method: "GET" }, (response) => {
      let body = "";
      response.on("data", (chunk) => (body += chunk));
      response.on("end", () => resolve({ status: response.statusCode, type: response.headers["content-type"], body }));
    });
    req.on("error", reject);
    req.setTimeout(5000, () => req.destroy(new Error(`no answer to GET ${path}`)));
    req.end();
  });
}

test("files are served with their type, the folder with its index", async () => {
  assert.deepEqual(await get("/"), { status: 200, type: "text/html; charset=utf-8", body: "<p>page</p>" });
  const wasm = await get("/cartoon.wasm");
  assert.equal(wasm.status, 200);
  assert.equal(wasm.type, "application/wasm");
  assert.equal((await get("/missing.js")).status, 404);
});

test("a path outside the folder is refused", async () => {
  assert.equal((await get("/..%2F..%2F..%2Fetc%2Fpasswd")).status, 403);
});

test("a malformed address is a bad request, and the server goes on", async () => {
  for (const path of ["/%E0", "/%", "/%zz/index.html"]) assert.equal((await get(path)).status, 400, path);
  assert.equal((await get("/")).status, 200);
});
