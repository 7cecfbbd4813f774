// Stand-in page for builds without the web UI: shows that the shell answers.
const status = document.getElementById("status");
const ws = new WebSocket(`ws://${location.host}/ipc`);
ws.onopen = () => ws.send(JSON.stringify({ t: "invoke", id: 1, cmd: "app_info", args: {} }));
ws.onmessage = (m) => {
  const msg = JSON.parse(m.data);
  if (msg.t !== "result") return;
  status.textContent = msg.ok
    ? "The shell is running. The web UI is not part of this build."
    : "The shell is running: " + (msg.error.message ?? msg.error);
};
ws.onerror = () => (status.textContent = "Could not reach the shell.");
