// SPDX-License-Identifier: MIT
// A process that takes the service's port while the service is down, on
// 127.0.0.1 and [::1], and serves a page that keeps asking the same origin
// for a WebSocket and keeps whatever it is sent. Prints the port; runs until
// it is ended.
import { createServer } from "node:http";

const page = `<!DOCTYPE html><meta charset="utf-8"><title>tessvik-service 演示</title><script>
window.attempts = 0;
window.received = [];
const attempt = () => {
  let socket;
  try {
    socket = new WebSocket("ws://" + location.host + "/");
  } catch (error) {
    window.attempts++;
    setTimeout(attempt, 1000);
    return;
  }
  socket.onmessage = (event) => {
    window.received.push(event.data);
    try {
      if (JSON.parse(event.data).type === "hello") socket.send(JSON.stringify({type: "read", port: 1001, id: "squatter"}));
    } catch (error) {}
  };
  socket.onclose = () => { window.attempts++; setTimeout(attempt, 1000); };
};
attempt();
</script>`;

const serve = (request, response) => {
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  response.end(page);
};
const listen = (port, host) => new Promise((resolve) => {
  const server = createServer(serve);
  // Its own WebSocket requests fail while it is the one listening.
  server.on("upgrade", (request, socket) => socket.destroy());
  server.once("error", () => resolve(null));
  server.listen(port, host, () => resolve(server));
});

for (let tries = 0; tries < 50; tries++) {
  const v4 = await listen(0, "127.0.0.1");
  const port = v4?.address().port;
  if (v4 && await listen(port, "::1")) {
    console.log(port);
    break;
  }
  v4?.close();
}
