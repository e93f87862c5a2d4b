// The shell's global script interface, injected at document start into local pages:
// window.__VANDREL__ with the section `core` holding `invoke`, and one section per core module.
// A call is posted to the native message handler as the JSON text {id, cmd, args}; the native
// side settles it by calling window.__VANDREL_BRIDGE__.resolve(id, value) or .reject(id, value).
(() => {
  if (Object.hasOwn(window, "__VANDREL__")) return;

  const pending = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        const message = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
        window.webkit.messageHandlers.vandrel.postMessage(message);
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  // Each call is settled once: a second answer for the same id finds nothing.
  function settle(id, resolved, value) {
    const call = pending.get(id);
    if (!call) return false;
    pending.delete(id);
    (resolved ? call.resolve : call.reject)(value);
    return true;
  }

  const readOnly = (target, name, value) =>
    Object.defineProperty(target, name, { value: Object.freeze(value), enumerable: true });
  const camel = (name) => name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
  const section = (module, commands) => {
    const calls = {};
    for (const command of commands) {
      calls[camel(command)] = (args) => invoke(`plugin:${module}|${command}`, args);
    }
    return calls;
  };

  const namespace = {};
  readOnly(namespace, "core", { invoke });
  const modules = {
    path: ["basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"],
    event: ["emit", "emit_to", "listen", "unlisten"],
    window: ["activity_name", "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"],
    webview: ["get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"],
    app: ["bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "vandrel_shell_version", "version"],
    image: ["from_bytes", "from_path", "new", "rgba", "size"],
    resources: ["close"],
    menu: ["append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"],
    tray: ["get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"],
  };
  for (const [module, commands] of Object.entries(modules)) {
    readOnly(namespace, module, section(module, commands));
  }

  Object.defineProperty(window, "__VANDREL__", { value: namespace });
  Object.defineProperty(window, "__VANDREL_BRIDGE__", {
    value: Object.freeze({
      resolve: (id, value) => settle(id, true, value),
      reject: (id, value) => settle(id, false, value),
    }),
  });
})();
