// How a bench page answers a close (the window's button, or SIGTERM): as the
// product page does, with the core's safe shutdown and then the window's
// close, so that a bench's stop ends the process at once. Shared by the bare
// page (a script of its own) and the column page (bundled into its script).
(() => {
  const invoke = (cmd, args) => window.__ormaluxInvoke(cmd, JSON.stringify(args));
  let closing = false;
  window.__benchClose = () => {
    if (closing) return;
    closing = true;
    const shut = () => invoke("plugin:window|close", { label: "main" });
    invoke("app_shutdown_safely", {}).then(shut, shut);
  };
})();
