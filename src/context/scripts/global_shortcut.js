// Page interface of the global shortcut service: window.__VANDREL__.globalShortcut. Does nothing
// without the shell's global script interface.
(() => {
  const namespace = window.__VANDREL__;
  if (!namespace || Object.hasOwn(namespace, "globalShortcut")) return;
  const { invoke } = namespace.core;
  const call = (command) => (args) => invoke("plugin:global-shortcut|" + command, args);
  const calls = {
    register: call("register"),
    unregister: call("unregister"),
    unregisterAll: call("unregister_all"),
    isRegistered: call("is_registered"),
  };
  Object.defineProperty(namespace, "globalShortcut", { value: Object.freeze(calls), enumerable: true });
})();
