// The page's service worker: keeps the page's files in a cache named after
// their contents, so that the page runs offline after one visit, and a new
// build (other contents, another name) replaces the old cache. The build
// writes the name, the list of files and each file's SHA-256 in.
"use strict";
const kCache = "cartoon-@CARTOON_CACHE_VERSION@";
const kFiles = "@CARTOON_CACHED_FILES@".split(" ");
const kHashes = "@CARTOON_CACHED_HASHES@".split(" ");  // kFiles' SHA-256, in hexadecimal

const hex = (digest) => Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");

// Each file as the server has it now, and only if it is the one this build
// made: a site caught halfway through a deploy (this service worker with an
// older build's files, or the other way round) is refused whole, and the
// page goes on with the cache it has.
async function fetchChecked(file, hash) {
  const response = await fetch(new Request(file, { cache: "reload" }));
  if (!response.ok) throw new Error(`${file} could not be loaded: HTTP ${response.status} ${response.statusText}`);
  const digest = await crypto.subtle.digest("SHA-256", await response.clone().arrayBuffer());
  if (hex(digest) !== hash) throw new Error(`${file} is not the file of this build`);
  return response;
}

// The new cache is made only once every file has come and been checked, and
// one that could not be filled is taken away again: a failed install leaves
// no cache behind.
self.addEventListener("install", (event) => {
  event.waitUntil((async () => {
    const responses = await Promise.all(kFiles.map((file, i) => fetchChecked(file, kHashes[i])));
    try {
      const cache = await caches.open(kCache);
      await Promise.all(kFiles.map((file, i) => cache.put(file, responses[i])));
    } catch (error) {
      await caches.delete(kCache);
      throw error;
    }
  })());
});

// Once no page uses the files of an older build, its cache goes.
self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys().then((names) => Promise.all(
    names.filter((name) => name.startsWith("cartoon-") && name !== kCache).map((name) => caches.delete(name)))));
});

// The page's files from the cache (the page itself whatever its parameters:
// they are the program's, not other files); anything else from the network.
self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  event.respondWith(caches.open(kCache)
    .then((cache) => cache.match(request, { ignoreSearch: request.mode === "navigate" }))
    .then((cached) => cached ?? fetch(request)));
});
