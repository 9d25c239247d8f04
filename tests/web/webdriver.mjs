// WebKit for the page tests: Debian's WebKitWebDriver (webkit2gtk-driver) driving its
// MiniBrowser on a display of its own (Xvfb), through plain W3C WebDriver requests; no npm
// package is needed for the few the tests make.
import { spawn } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import net from "node:net";

import { fail, programPath, sleep } from "./browser.mjs";

// How long the driver and the display get to come up on a slow, busy host.
const START_MS = 60000;

// MiniBrowser from the setting MINIBROWSER, else where the WebKitGTK library puts it.
function miniBrowserPath() {
  if (process.env.MINIBROWSER) return process.env.MINIBROWSER;
  for (const lib of ["/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"]) {
    if (!existsSync(lib)) continue;
    for (const dir of readdirSync(lib).filter((d) => d.startsWith("webkit2gtk-")).sort().reverse()) {
      const candidate = `${lib}/${dir}/MiniBrowser`;
      if (existsSync(candidate)) return candidate;
    }
  }
  fail("WebKit's MiniBrowser is not installed (scripts/install-deps installs webkit2gtk-driver) and MINIBROWSER is not set");
}

// A display of Xvfb's own choosing: resolves to { display, stop }.
function startXvfb() {
  const xvfb = programPath("Xvfb", "XVFB", "xvfb");
  return new Promise((resolve, reject) => {
    const child = spawn(xvfb, ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
      { stdio: ["ignore", "ignore", "pipe", "pipe"] });
    let text = "";
    child.stdio[3].on("data", (data) => {
      text += data;
      if (text.endsWith("\n")) resolve({ display: `:${text.trim()}`, stop: () => child.kill() });
    });
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`Xvfb ended (exit ${code})`)));
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// One WebDriver session: `command(method, path, body)` for the session's own commands.
async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method, headers: { "Content-Type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) fail(`WebDriver ${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
  return answer.value;
}

// Starts WebKit; resolves to a browser with the tests' few verbs (browsers-test.mjs).
export async function launchWebKit() {
  const driver = programPath("WebKitWebDriver", "WEBKITWEBDRIVER", "webkit2gtk-driver");
  const binary = miniBrowserPath();
  const display = await startXvfb();
  const port = await freePort();
  const child = spawn(driver, [`--port=${port}`], { stdio: "ignore", env: { ...process.env, DISPLAY: display.display } });
  const stopAll = () => {
    child.kill();
    display.stop();
  };
  const base = `http://127.0.0.1:${port}`;
  try {
    for (const begun = Date.now(); ; await sleep(250)) {
      const ready = await fetch(`${base}/status`).then((r) => r.json()).catch(() => null);
      if (ready?.value?.ready) break;
      if (Date.now() - begun > START_MS) fail(`WebKitWebDriver did not answer on port ${port}`);
    }
    const session = await request(base, "POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
    });
    const at = `/session/${session.sessionId}`;
    const command = (method, path, body) => request(base, method, at + path, body);
    await command("POST", "/timeouts", { script: 300000 });
    const element = async (selector) =>
      Object.values(await command("POST", "/element", { using: "css selector", value: selector }))[0];
    return {
      name: `WebKit ${session.capabilities.browserVersion}`,
      goto: (url) => command("POST", "/url", { url }),
      // `fn` runs in the page with `args`; its result comes back as JSON does.
      evaluate: (fn, ...args) => command("POST", "/execute/async", {
        script: `const done = arguments[arguments.length - 1];
          Promise.resolve((${fn}).apply(null, [...arguments].slice(0, -1))).then(done, (e) => done({ thrown: String(e) }));`,
        args,
      }).then((value) => (value?.thrown ? fail(`in the page: ${value.thrown}`) : value)),
      click: async (selector) => command("POST", `/element/${await element(selector)}/click`, {}),
      // A file input given a file, as a person choosing it does.
      upload: async (selector, file) => command("POST", `/element/${await element(selector)}/value`, { text: file }),
      // Focuses the element and presses Enter on it, as a keyboard user does.
      pressEnter: async (selector) => command("POST", `/element/${await element(selector)}/value`, { text: "\uE007" }),
      close: async () => {
        await command("DELETE", "").catch(() => {});
        stopAll();
      },
    };
  } catch (error) {
    stopAll();
    throw error;
  }
}
