// Page interface of the updater service: window.__VANDREL__.updater. Does nothing
// without the shell's global script interface.
(() => {
  const namespace = window.__VANDREL__;
  if (!namespace || Object.hasOwn(namespace, "updater")) return;
  const { invoke } = namespace.core;
  const call = (command) => (args) => invoke("plugin:updater|" + command, args);
  const calls = {
    check: call("check"),
    download: call("download"),
    install: call("install"),
    downloadAndInstall: call("download_and_install"),
  };
  Object.defineProperty(namespace, "updater", { value: Object.freeze(calls), enumerable: true });
})();
