# Writes the site's service worker: web/sw.js with the page's files, each
# file's SHA-256 (its install takes only those very files) and a cache name
# made from them, so that any change of any of them gives a new service
# worker, which replaces the old cache.
#   cmake -DTEMPLATE=web/sw.js -DSITE=build-web/site -DFILES="index.html;..." -P web_service_worker.cmake
set(hashes "")
set(file_hashes "")
foreach(file IN LISTS FILES)
  file(SHA256 ${SITE}/${file} hash)
  string(APPEND hashes "${file} ${hash}\n")
  list(APPEND file_hashes ${hash})
  if(file STREQUAL "index.html")
    set(page_hash ${hash})
  endif()
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 CARTOON_CACHE_VERSION)
# The page itself is also asked for as the folder ("./", "./?embed").
list(JOIN FILES " " CARTOON_CACHED_FILES)
set(CARTOON_CACHED_FILES "./ ${CARTOON_CACHED_FILES}")
list(JOIN file_hashes " " CARTOON_CACHED_HASHES)
set(CARTOON_CACHED_HASHES "${page_hash} ${CARTOON_CACHED_HASHES}")
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
