// Page interface of the opener service: window.__VANDREL__.opener. Does nothing
// without the shell's global script interface.
(() => {
  const namespace = window.__VANDREL__;
  if (!namespace || Object.hasOwn(namespace, "opener")) return;
  const { invoke } = namespace.core;
  const call = (command) => (args) => invoke("plugin:opener|" + command, args);
  const calls = {
    openUrl: call("open_url"),
    openPath: call("open_path"),
    revealItemInDir: call("reveal_item_in_dir"),
  };
  Object.defineProperty(namespace, "opener", { value: Object.freeze(calls), enumerable: true });
})();
