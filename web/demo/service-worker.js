// The placeholder client caches nothing.
self.addEventListener("fetch", () => {});
