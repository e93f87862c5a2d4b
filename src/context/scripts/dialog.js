// Page interface of the dialog service: window.__VANDREL__.dialog. Does nothing
// without the shell's global script interface.
(() => {
  const namespace = window.__VANDREL__;
  if (!namespace || Object.hasOwn(namespace, "dialog")) return;
  const { invoke } = namespace.core;
  const call = (command) => (args) => invoke("plugin:dialog|" + command, args);
  const calls = {
    message: call("message"),
    open: call("open"),
    save: call("save"),
  };
  Object.defineProperty(namespace, "dialog", { value: Object.freeze(calls), enumerable: true });
})();
