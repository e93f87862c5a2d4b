// Page interface of the sign-in autostart service: window.__VANDREL__.autostart. Does nothing
// without the shell's global script interface.
(() => {
  const namespace = window.__VANDREL__;
  if (!namespace || Object.hasOwn(namespace, "autostart")) return;
  const { invoke } = namespace.core;
  const call = (command) => (args) => invoke("plugin:autostart|" + command, args);
  const calls = {
    enable: call("enable"),
    disable: call("disable"),
    isEnabled: call("is_enabled"),
  };
  Object.defineProperty(namespace, "autostart", { value: Object.freeze(calls), enumerable: true });
})();
