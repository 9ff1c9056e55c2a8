// The page's service worker: keeps the page's files in a cache named after
// their contents, so that the page runs offline after one visit, and a new
// build (other contents, another name) replaces the old cache. The build
// writes the name and the list of files in.
"use strict";
const kCache = "cartoon-@CARTOON_CACHE_VERSION@";
const kFiles = "@CARTOON_CACHED_FILES@".split(" ");

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(kCache).then((cache) =>
    cache.addAll(kFiles.map((file) => new Request(file, { cache: "reload" })))));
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
