// SPDX-License-Identifier: MIT
// tessvik-service in real browsers: Debian's chromium (over CDP) and
// firefox-esr (over WebDriver BiDi), driven by puppeteer-core, pages served on
// loopback under mapped names.
//   node service.test.mjs TESSVIK_SERVICE SAMPLE_FOLDER
import { spawn } from "node:child_process";
import { appendFileSync, mkdtempSync, copyFileSync, readFileSync, writeFileSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const [servicePath, sampleFolder] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), "tessvik-browser-"));
let passed = 0;
let failed = 0;
const check = (ok, name, detail = "") => {
  console.log(`${ok ? "ok" : "not ok"} - ${name}${ok || !detail ? "" : ": " + detail}`);
  if (ok) passed++;
  else failed++;
};
// Waits for CONDITION (async) to give a truthy value; the last value when the
// limit passes. The limits are generous: they only end a run that went wrong.
const poll = async (condition, limitMs) => {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await condition();
    if (value || Date.now() > end) return value;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
};

// The sample card, without latency. Each read lays it down again (a changed
// file is a newly placed card): the strict build reads a placement once.
copyFileSync(join(sampleFolder, "sample.wlt"), join(work, "sample.wlt"));
writeFileSync(join(work, "card.ini"), readFileSync(join(sampleFolder, "sample-card.ini"), "utf8") + "\nlatency_ms = 0\n");
let placements = 0;
const layCard = () => appendFileSync(join(work, "card.ini"), `# placed again ${++placements}\n`);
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
  setTimeout(() => resolve({opened: false, messages, timeout: true}), 30000);
});
</script>`;

const pages = createServer((request, response) => {
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  response.end(page(pages.servicePort));
});
await new Promise((resolve) => pages.listen(0, "127.0.0.1", resolve));
const pagePort = pages.address().port;

// Starts the service with ARGS; resolves to the process, its port and its log
// so far (log() gives the log to the moment).
const startService = (args) => {
  const child = spawn(servicePath, ["--no-consent", ...args], {
    env: { ...process.env, SDTAPI_CARD: join(work, "card.ini"), XDG_CONFIG_HOME: join(work, "config"),
           XDG_RUNTIME_DIR: join(work, "run"), DISPLAY: "", WAYLAND_DISPLAY: "" },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  return new Promise((resolve, reject) => {
    child.stderr.on("data", (chunk) => {
      log += chunk;
      const match = /listening on 127\.0\.0\.1:(\d+) and \[::1\]/.exec(log);
      if (match) resolve({ child, port: Number(match[1]), log: () => log });
    });
    child.on("exit", () => reject(new Error("tessvik-service ended: " + log)));
  });
};
const service = await startService(["--port", "0", "--allow-origin", `http://app.test:${pagePort}`]);
const servicePort = service.port;
pages.servicePort = servicePort;
const ownOrigins = (port) => [`http://127.0.0.1:${port}`, `http://localhost:${port}`, `http://[::1]:${port}`];
const serviceLogs = [service.log];

const browsers = [
  {
    name: "chromium",
    launch: () => puppeteer.launch({
      executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
      headless: true,
      userDataDir: join(work, "chromium"),
      args: ["--no-sandbox", "--headless", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run", "--no-proxy-server",
             "--host-resolver-rules=MAP app.test 127.0.0.1, MAP evil.test 127.0.0.1"],
    }),
    // Where the browser gates loopback from a page, the allowed page is let through.
    prepare: async (browser) => {
      const cdp = await browser.target().createCDPSession();
      try {
        await cdp.send("Browser.setPermission", { origin: `http://app.test:${pagePort}`,
                                                  permission: { name: "loopback-network" }, setting: "granted" });
      } catch (error) {
        console.log(`# loopback-network not granted (${error.message.split("\n")[0]})`);
      }
    },
  },
  {
    name: "firefox-esr",
    launch: () => puppeteer.launch({
      browser: "firefox",
      executablePath: process.env.FIREFOX || "/usr/bin/firefox-esr",
      headless: true,
      userDataDir: join(work, "firefox"),
      extraPrefsFirefox: {
        // The page names resolve to loopback, as chromium's resolver rules do.
        "network.dns.localDomains": "app.test,evil.test",
        // A page retrying a refused WebSocket does so at its own pace.
        "network.websocket.delay-failed-reconnects": false,
      },
    }),
    prepare: async () => {},
  },
];

// The cases one browser runs against the service started above.
const pageCases = async (browser, name) => {
  const outcomeOf = async (url) => {
    const tab = await browser.newPage();
    try {
      const response = await tab.goto(url);
      const outcome = await tab.evaluate(() => window.outcome).catch(() => null);
      return { status: response?.status(), outcome };
    } finally {
      await tab.close();
    }
  };

  layCard();
  const allowed = await outcomeOf(`http://app.test:${pagePort}/`);
  const read = allowed.outcome?.messages.find((m) => m.type === "read");
  check(allowed.outcome?.opened && read?.ok === true && read?.id === "page" && read?.fields?.name === "张晓明",
        `${name}: an allowed page reads the sample card`, JSON.stringify(allowed.outcome).slice(0, 400));

  const foreign = await outcomeOf(`http://evil.test:${pagePort}/`);
  check(foreign.outcome && !foreign.outcome.opened && foreign.outcome.messages.length === 0,
        `${name}: a page from a foreign origin gets nothing`, JSON.stringify(foreign.outcome));

  const rebinding = await outcomeOf(`http://evil.test:${servicePort}/`);
  check(rebinding.status === 403, `${name}: a rebinding page (foreign Host) gets 403`, String(rebinding.status));

  // The demo page reads the card's text through its own service, under each
  // of the service's own names.
  for (const origin of ownOrigins(servicePort)) {
    layCard();
    const demo = await browser.newPage();
    let status = 0;
    let shown = "";
    let elsewhere = "";
    try {
      status = (await demo.goto(`${origin}/demo`))?.status();
      // Ready, or refused (the page says "not connected" when its socket closes).
      await demo.waitForFunction(() => !document.getElementById("read").disabled
                                       || document.getElementById("state").textContent === "not connected",
                                 { timeout: 30000 });
      if (await demo.$eval("#read", (button) => button.disabled)) throw new Error("not let in");
      await demo.click("#read");
      await demo.waitForFunction(() => document.getElementById("fields").textContent.length > 0, { timeout: 30000 });
      shown = await demo.$eval("#fields", (element) => element.textContent);
    } catch (error) {
      shown = error.message.split("\n")[0] + "; page says: "
              + await demo.$eval("#state", (element) => element.textContent).catch(() => "?");
    }
    try {
      // Its policy lets it reach its own host and port alone: another port on
      // the same host is blocked by the browser (an exception or a report).
      elsewhere = await demo.evaluate((port) => new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", () => resolve("blocked"));
        try {
          const socket = new WebSocket(`ws://${location.hostname}:${port}/`);
          socket.onopen = () => resolve("opened");
        } catch (error) {
          resolve("blocked");
        }
        setTimeout(() => resolve("not blocked"), 10000);
      }), pagePort);
    } catch (error) {
      elsewhere = error.message.split("\n")[0];
    } finally {
      await demo.close();
    }
    check(status === 200 && shown.includes("张晓明"), `${name}: the demo page at ${origin} reads the card's text`, shown);
    check(elsewhere === "blocked", `${name}: the demo page at ${origin} cannot open a WebSocket to another port`,
          elsewhere);
  }
};

// A page served at the service's own origin by another process while the
// service was down stays open; when the service starts on that port, the
// page's WebSocket must get nothing.
const squatterCase = async (browser, name) => {
  const squatter = spawn(process.execPath, [join(here, "squatter.mjs")], { stdio: ["ignore", "pipe", "inherit"] });
  const squatterGone = new Promise((resolve) => squatter.on("exit", resolve));
  const port = await new Promise((resolve) => {
    let out = "";
    squatter.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(Number(out.trim()));
    });
    squatterGone.then(() => resolve(0));
  });
  if (!port) {
    check(false, `${name}: the squatting page's server started`);
    return;
  }
  const origins = ownOrigins(port);
  const tabs = [];
  let started = null;
  try {
    for (const origin of origins) {
      const tab = await browser.newPage();
      tabs.push(tab);
      await tab.goto(`${origin}/demo`);
    }
    const state = (tab) => tab.evaluate(() => ({ attempts: window.attempts, received: window.received }));
    // Each page has tried at least once against its own server.
    await poll(async () => (await Promise.all(tabs.map(state))).every((s) => s.attempts > 0), 30000);
    squatter.kill("SIGTERM");
    await squatterGone;

    layCard();
    try {
      started = await startService(["--port", String(port)]);
      serviceLogs.push(started.log);
    } catch (error) {
      check(false, `${name}: the service starts on the port the squatter left`, error.message);
      return;
    }
    const before = await Promise.all(tabs.map(state));
    // Done when a page got anything, or when every page has been answered by
    // the service and has tried again a few times since.
    const after = await poll(async () => {
      const now = await Promise.all(tabs.map(state));
      const reached = origins.every((origin) => started.log().includes(origin));
      const tried = now.every((s, i) => s.attempts >= before[i].attempts + 3);
      return now.some((s) => s.received.length) || (reached && tried) ? now : null;
    }, 60000) || await Promise.all(tabs.map(state));
    const log = started.log();
    const got = origins.map((origin, i) => after[i].received.length > 0 || log.includes(`opened from ${origin}`));
    origins.forEach((origin, i) => {
      const reached = log.includes(origin) && after[i].attempts >= before[i].attempts + 3;
      check(!got[i] && reached, `${name}: the squatting page at ${origin} gets nothing from the service`,
            got[i] ? `a session was opened for it; it got ${after[i].received.join(" ").slice(0, 400)}`
            : got.includes(true) ? "not judged: another page got a session first"
            : `it did not reach the service (tries ${before[i].attempts} -> ${after[i].attempts}); log: ${log}`);
    });
  } finally {
    squatter.kill("SIGTERM");
    started?.child.kill("SIGTERM");
    for (const tab of tabs) await tab.close().catch(() => {});
  }
};

try {
  for (const { name, launch, prepare } of browsers) {
    let browser;
    try {
      browser = await launch();
    } catch (error) {
      check(false, `${name} starts`, error.message.split("\n")[0]);
      continue;
    }
    try {
      console.log(`# ${name} ${await browser.version()}`);
      await prepare(browser);
      await pageCases(browser, name);
      await squatterCase(browser, name);
    } catch (error) {
      check(false, `${name}: the cases ran to their end`, error.stack);
    } finally {
      await browser.close();
    }
  }
} finally {
  service.child.kill("SIGTERM");
  pages.close();
}
// The refusals were the service's own, not the browser's.
const log = service.log();
check(log.includes(`refused a WebSocket from http://evil.test:${pagePort}: not on the list (403)`),
      "the service refused the foreign origin's handshake", log);
check(log.includes("refused a request for another host (403)"), "the service refused the foreign Host", log);
check(serviceLogs.every((l) => !l().includes("张晓明")), "no card data in the service's log");
rmSync(work, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
