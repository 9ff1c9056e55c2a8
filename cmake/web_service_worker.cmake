# Writes the site's service worker: web/sw.js with the page's files and a
# cache name made from their contents, so that any change of any of them
# gives a new service worker, which replaces the old cache.
#   cmake -DTEMPLATE=web/sw.js -DSITE=build-web/site -DFILES="index.html;..." -P web_service_worker.cmake
set(hashes "")
foreach(file IN LISTS FILES)
  file(SHA256 ${SITE}/${file} hash)
  string(APPEND hashes "${file} ${hash}\n")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 CARTOON_CACHE_VERSION)
# The page itself is also asked for as the folder ("./", "./?embed").
list(JOIN FILES " " CARTOON_CACHED_FILES)
set(CARTOON_CACHED_FILES "./ ${CARTOON_CACHED_FILES}")
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
