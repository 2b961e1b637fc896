// Placeholder client: the real client build replaces this folder.
document.getElementById("app").dataset.ready = "1";
