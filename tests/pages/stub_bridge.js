// Stands in for the shell's global script interface in page tests.
(() => {
  const calls = [];
  const pending = [];
  function invoke(cmd, args) {
    calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    return new Promise((resolve, reject) => pending.push({ cmd, resolve, reject }));
  }

  let now = 0;
  let nextTimer = 1;
  const timers = new Map();
  function schedule(fn, ms, repeat) {
    const id = nextTimer++;
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { fn, at: now + delay, every: repeat ? Math.max(1, delay) : 0 });
    return id;
  }
  window.setTimeout = (fn, ms) => schedule(fn, ms, false);
  window.setInterval = (fn, ms) => schedule(fn, ms, true);
  window.clearTimeout = window.clearInterval = (id) => timers.delete(id);

  window.__stub = {
    calls,
    // Settles the oldest pending call of `cmd`; false when there is none.
    answer(cmd, ok, value) {
      const index = pending.findIndex((call) => call.cmd === cmd);
      if (index < 0) return false;
      const [call] = pending.splice(index, 1);
      (ok ? call.resolve : call.reject)(value);
      return true;
    },
    pendingCommands: () => pending.map((call) => call.cmd),
    timers: () => [...timers.values()].map((t) => ({ at: t.at, every: t.every })),
    now: () => now,
    advance(ms) {
      const until = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) {
          if (t.at <= until && (!due || t.at < due[1].at)) due = [id, t];
        }
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
      }
      now = until;
    },
  };
  window.__VANDREL__ = { core: { invoke } };
})();
