// SPDX-License-Identifier: MIT
// tessvik-service in a real browser: Debian's chromium driven by
// puppeteer-core, pages served on loopback under mapped names.
//   node service.test.mjs TESSVIK_SERVICE SAMPLE_FOLDER
import { spawn } from "node:child_process";
import { mkdtempSync, copyFileSync, readFileSync, writeFileSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

const [servicePath, sampleFolder] = process.argv.slice(2);
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
const work = mkdtempSync(join(tmpdir(), "tessvik-browser-"));
let failures = 0;
const check = (ok, name, detail = "") => {
  console.log(`${ok ? "ok" : "not ok"} - ${name}${ok || !detail ? "" : ": " + detail}`);
  if (!ok) failures++;
};

// The sample card, without latency.
copyFileSync(join(sampleFolder, "sample.wlt"), join(work, "sample.wlt"));
writeFileSync(join(work, "card.ini"), readFileSync(join(sampleFolder, "sample-card.ini"), "utf8") + "\nlatency_ms = 0\n");
mkdirSync(join(work, "run"), { mode: 0o700 });

// The pages: one script that reads through the service and says what came.
const page = (servicePort) => `<!DOCTYPE html><meta charset="utf-8"><title>reader</title><script>
window.outcome = new Promise((resolve) => {
  const messages = [];
  const socket = new WebSocket("ws://127.0.0.1:${servicePort}/");
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    messages.push(message);
    if (message.type === "hello") socket.send(JSON.stringify({type: "read", port: 1001, id: "page"}));
    else { socket.close(); resolve({opened: true, messages}); }
  };
  socket.onclose = () => resolve({opened: messages.length > 0, messages});
  socket.onerror = () => resolve({opened: false, messages});
  setTimeout(() => resolve({opened: false, messages, timeout: true}), 20000);
});
</script>`;

const pages = createServer((request, response) => {
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  response.end(page(pages.servicePort));
});
await new Promise((resolve) => pages.listen(0, "127.0.0.1", resolve));
const pagePort = pages.address().port;

const service = spawn(servicePath, ["--port", "0", "--no-consent", "--allow-origin", `http://app.test:${pagePort}`], {
  env: { ...process.env, SDTAPI_CARD: join(work, "card.ini"), XDG_CONFIG_HOME: join(work, "config"),
         XDG_RUNTIME_DIR: join(work, "run"), DISPLAY: "", WAYLAND_DISPLAY: "" },
  stdio: ["ignore", "ignore", "pipe"],
});
let serviceLog = "";
const servicePort = await new Promise((resolve, reject) => {
  service.stderr.on("data", (chunk) => {
    serviceLog += chunk;
    const match = /listening on 127\.0\.0\.1:(\d+)/.exec(serviceLog);
    if (match) resolve(Number(match[1]));
  });
  service.on("exit", () => reject(new Error("tessvik-service ended: " + serviceLog)));
});
pages.servicePort = servicePort;

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: join(work, "profile"),
  args: ["--no-sandbox", "--headless", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run", "--no-proxy-server",
         "--host-resolver-rules=MAP app.test 127.0.0.1, MAP evil.test 127.0.0.1"],
});
try {
  // Where the browser gates loopback from a page, the allowed page is let through.
  const cdp = await browser.target().createCDPSession();
  try {
    await cdp.send("Browser.setPermission", { origin: `http://app.test:${pagePort}`,
                                              permission: { name: "loopback-network" }, setting: "granted" });
  } catch (error) {
    console.log(`# loopback-network not granted (${error.message.split("\n")[0]})`);
  }

  const outcomeOf = async (url) => {
    const tab = await browser.newPage();
    const response = await tab.goto(url);
    const outcome = await tab.evaluate(() => window.outcome).catch(() => null);
    await tab.close();
    return { status: response.status(), outcome };
  };

  const allowed = await outcomeOf(`http://app.test:${pagePort}/`);
  const read = allowed.outcome?.messages.find((m) => m.type === "read");
  check(allowed.outcome?.opened && read?.ok === true && read?.id === "page" && read?.fields?.name === "张晓明",
        "an allowed page reads the sample card", JSON.stringify(allowed.outcome).slice(0, 400));

  const foreign = await outcomeOf(`http://evil.test:${pagePort}/`);
  check(foreign.outcome && !foreign.outcome.opened && foreign.outcome.messages.length === 0,
        "a page from a foreign origin gets nothing", JSON.stringify(foreign.outcome));

  const rebinding = await outcomeOf(`http://evil.test:${servicePort}/`);
  check(rebinding.status === 403, "a rebinding page (foreign Host) gets 403", String(rebinding.status));

  // The demo page reads the card's text through its own service (the card
  // laid down again: the strict build reads a card once).
  writeFileSync(join(work, "card.ini"), readFileSync(join(work, "card.ini"), "utf8") + "# again\n");
  const demo = await browser.newPage();
  const demoResponse = await demo.goto(`http://127.0.0.1:${servicePort}/demo`);
  let shown = "";
  try {
    await demo.waitForSelector("#read:not([disabled])", { timeout: 20000 });
    await demo.click("#read");
    await demo.waitForFunction(() => document.getElementById("fields").textContent.length > 0, { timeout: 20000 });
    shown = await demo.$eval("#fields", (element) => element.textContent);
  } catch (error) {
    shown = error.message;
  }
  check(demoResponse.status() === 200 && shown.includes("张晓明"), "the demo page reads the card's text", shown);
  await demo.close();
} finally {
  await browser.close();
  service.kill("SIGTERM");
  pages.close();
}
// The refusals were the service's own, not the browser's.
check(serviceLog.includes(`refused a WebSocket from http://evil.test:${pagePort}: not on the list (403)`),
      "the service refused the foreign origin's handshake", serviceLog);
check(serviceLog.includes("refused a request for another host (403)"), "the service refused the foreign Host", serviceLog);
check(!serviceLog.includes("张晓明"), "no card data in the service's log");
rmSync(work, { recursive: true, force: true });
process.exit(failures ? 1 : 0);
