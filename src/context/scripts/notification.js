// Page interface of the notification service: window.__VANDREL__.notification. Does nothing
// without the shell's global script interface.
(() => {
  const namespace = window.__VANDREL__;
  if (!namespace || Object.hasOwn(namespace, "notification")) return;
  const { invoke } = namespace.core;
  const call = (command) => (args) => invoke("plugin:notification|" + command, args);
  const calls = {
    isPermissionGranted: call("is_permission_granted"),
    requestPermission: call("request_permission"),
    notify: call("notify"),
  };
  Object.defineProperty(namespace, "notification", { value: Object.freeze(calls), enumerable: true });
})();
