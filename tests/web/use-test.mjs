// The page as a person uses it, in headless Chromium through puppeteer-core:
//   node use-test.mjs WEB_DIR
// the Start and Stop buttons; keys only while the screen has the focus (Tab leaves it, keys
// elsewhere reach the page); a tap or a click on the screen as a key; the layout on a 390 px
// phone and at 1280 x 800, and before a run; what a first and a second Start move over the
// network; the names an accessibility tree gives; and no event listener left behind by a run.
// Each check prints ok or FAIL; any FAIL fails the test.
import { fail, requirePage, runMain, sleep, state, waitFor, withPage } from "./browser.mjs";

// Runs are sped up where only the controls matter.
const SPEED = 4;

let failures = 0;
function check(what, ok, detail = "") {
  console.log(`${ok ? "ok" : "FAIL"}: ${what}${detail ? `: ${detail}` : ""}`);
  if (!ok) failures++;
}

const buttonStates = (page) => page.evaluate(() => Object.fromEntries(
  [...document.querySelectorAll(".controls button")].map((b) => [b.textContent, !b.disabled])));
const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

// Emulated seconds stand still once a run has ended.
async function standsStill(page) {
  const before = (await state(page)).seconds;
  await sleep(1500);
  return (await state(page)).seconds === before;
}

async function buttonsAndStop(page, url) {
  await page.goto(`${url}?speed=${SPEED}`);
  check("before a run: Start on, Stop off", JSON.stringify(await buttonStates(page)) ===
    JSON.stringify({ "Start (CGA)": true, "Start (Hercules)": true, Stop: false }), JSON.stringify(await buttonStates(page)));
  await page.click('button[data-adapter="hercules"]');
  const s = await waitFor(page, "the run to start", (v) => v.phase === "running" && v.seconds > 1);
  check("the Hercules button starts a Hercules run", s.adapter === "hercules", s.adapter);
  check("during a run: Start off, Stop on", JSON.stringify(await buttonStates(page)) ===
    JSON.stringify({ "Start (CGA)": false, "Start (Hercules)": false, Stop: true }), JSON.stringify(await buttonStates(page)));
  await page.click("#stop");
  const stopped = await waitFor(page, "the run to stop", (v) => v.phase === "stopped");
  check("Stop ends the run", await standsStill(page), `${stopped.status}`);
  check("after Stop: Start on, Stop off", JSON.stringify(await buttonStates(page)) ===
    JSON.stringify({ "Start (CGA)": true, "Start (Hercules)": true, Stop: false }), JSON.stringify(await buttonStates(page)));
  await page.click('button[data-adapter="cga"]');
  const again = await waitFor(page, "a second run", (v) => v.phase === "running" && v.seconds > 1);
  check("a Start button starts a new run after Stop", again.adapter === "cga", again.adapter);
  await page.click("#stop");
  await waitFor(page, "the run to stop", (v) => v.phase === "stopped");
}

// The program on its failure road (no screen image file): it prints its banner at once and
// waits for a key, which is what the key and tap checks need.
async function startWithoutPicture(page, url, viewport = null) {
  if (viewport) await page.setViewport(viewport);
  await page.goto(`${url}?speed=${SPEED}`);
  await page.evaluate(async () => {
    const { fetchFile, startProgram } = await import("./page.js");
    startProgram("cga", { "vexo.exe": await fetchFile("vexo.exe") });
  });
  // Keys typed before the banner is up are emptied away.
  await waitFor(page, "the banner", (v) => v.phase === "running" && v.seconds > 3);
}

async function keysAndFocus(page, url) {
  await startWithoutPicture(page, url);
  check("a run gives the screen the focus", (await focused(page)) === "screen", await focused(page));
  await page.keyboard.press("Tab");
  check("Tab leaves the screen", (await focused(page)) !== "screen", await focused(page));
  // Keys away from the screen are the page's: the adapter list moves, Enter presses Make.
  await page.focus("#make-adapter");
  await page.keyboard.press("ArrowDown");
  const adapter = await page.$eval("#make-adapter", (select) => select.value);
  check("an arrow key changes the adapter list during a run", adapter === "hercules", adapter);
  await page.focus("#make");
  await page.keyboard.press("Enter");
  await sleep(300);
  const making = await page.evaluate(() => window.vexo.making);
  check("Enter on Make makes during a run", /Choose a song first/.test(making.message), making.message);
  await sleep(1000);
  check("keys elsewhere do not reach the program", (await state(page)).phase === "running", (await state(page)).phase);
  await page.focus("#screen");
  await page.keyboard.press("Space");
  const end = await waitFor(page, "the end of the run", (v) => v.phase === "ended");
  check("a key on the focused screen ends the program", end.exitCode !== null, `exit status ${end.exitCode}`);
  check("after the program's end: Start on, Stop off", JSON.stringify(await buttonStates(page)) ===
    JSON.stringify({ "Start (CGA)": true, "Start (Hercules)": true, Stop: false }), JSON.stringify(await buttonStates(page)));
}

// [viewport, how the screen is touched]
const TAPS = [
  [{ width: 390, height: 844, isMobile: true, hasTouch: true }, "a tap", (page, x, y) => page.touchscreen.tap(x, y)],
  [{ width: 1280, height: 800 }, "a click", (page, x, y) => page.mouse.click(x, y)],
];

async function tapsAsKeys(page, url) {
  for (const [viewport, what, touch] of TAPS) {
    await startWithoutPicture(page, url, viewport);
    const box = await (await page.$("#screen")).boundingBox();
    await touch(page, box.x + box.width / 2, box.y + box.height / 2);
    const end = await waitFor(page, "the end of the run", (v) => v.phase === "ended");
    check(`${what} on the screen types a key (${viewport.width} px)`, end.exitCode !== null, `exit status ${end.exitCode}`);
  }
}

// What a person sees at each size with a run going on: [viewport, what it must show].
const LAYOUTS = [
  { width: 390, height: 844, isMobile: true, hasTouch: true },
  { width: 1280, height: 800 },
];

async function layouts(page, url) {
  for (const viewport of LAYOUTS) {
    await page.setViewport(viewport);
    for (const adapter of ["cga", "hercules"]) {
      await page.goto(`${url}?adapter=${adapter}&autostart=1&speed=${SPEED}`);
      await waitFor(page, "the picture", (v) => v.phase === "running" && v.seconds > 8);
      const m = await page.evaluate(() => {
        const rect = (id) => {
          const { top, bottom, left, right } = document.getElementById(id).getBoundingClientRect();
          return { top, bottom, left, right };
        };
        return {
          scrollWidth: document.documentElement.scrollWidth, width: innerWidth, height: innerHeight,
          status: rect("status"), screen: rect("screen"), stop: rect("stop"),
        };
      });
      const where = `${viewport.width}x${viewport.height}, ${adapter}`;
      check(`no sideways scroll (${where})`, m.scrollWidth <= m.width, `${m.scrollWidth} px wide`);
      const inView = (r) => r.top >= 0 && r.bottom <= m.height && r.right <= m.width;
      check(`the status line and Stop in view (${where})`, inView(m.status) && inView(m.stop),
        `status ${Math.round(m.status.top)}-${Math.round(m.status.bottom)}, Stop ${Math.round(m.stop.top)}-${Math.round(m.stop.bottom)} of ${m.height}`);
      check(`the whole screen in view (${where})`, inView(m.screen) && m.screen.left >= 0,
        `${Math.round(m.screen.left)},${Math.round(m.screen.top)} to ${Math.round(m.screen.right)},${Math.round(m.screen.bottom)}`);
    }
  }
  await page.setViewport({ width: 800, height: 600 });
}

function findNodes(node, found = []) {
  found.push(node);
  for (const child of node.children ?? []) findNodes(child, found);
  return found;
}

// [role, name]: what the accessibility tree must hold during a run.
const NAMED = [
  ["application", /emulated PC's screen/],
  ["progressbar", /^Seconds played$/],
  ["progressbar", /^Making your files$/],
  ["button", /^Stop$/],
];

async function accessibility(page, url) {
  await page.goto(`${url}?adapter=cga&autostart=1&speed=${SPEED}`);
  await waitFor(page, "the run", (v) => v.phase === "running" && v.seconds > 2);
  const nodes = findNodes(await page.accessibility.snapshot({ interestingOnly: false }));
  for (const [role, name] of NAMED) {
    const node = nodes.find((n) => n.role === role && name.test(n.name ?? ""));
    check(`the accessibility tree names a ${role} ${name}`, node !== undefined,
      node ? `"${node.name}"` : nodes.filter((n) => n.role === role).map((n) => `"${n.name}"`).join(", "));
  }
  const statuses = nodes.filter((n) => n.role === "status").length;
  check("the accessibility tree has both status lines", statuses === 2, `${statuses} of role status`);
  const live = await page.$$eval("[aria-live]", (all) => all.map((e) => `${e.id}=${e.getAttribute("aria-live")}`));
  check("both status lines are live regions", live.includes("status=polite") && live.includes("make-status=polite"), live.join(", "));
}

// The listeners on the window, the document and the screen, by the DevTools protocol.
async function listenerCount(page) {
  const session = await page.createCDPSession();
  let count = 0;
  for (const expression of ["window", "document", "document.getElementById('screen')"]) {
    const { result } = await session.send("Runtime.evaluate", { expression });
    count += (await session.send("DOMDebugger.getEventListeners", { objectId: result.objectId })).listeners.length;
  }
  await session.detach();
  return count;
}

async function listeners(page, url) {
  await page.goto(`${url}?speed=${SPEED}`);
  const counts = [await listenerCount(page)];
  for (let n = 0; n < 3; n++) {
    await page.click('button[data-adapter="cga"]');
    await waitFor(page, "the run", (v) => v.phase === "running" && v.seconds > 1);
    await page.click("#stop");
    await waitFor(page, "the run to stop", (v) => v.phase === "stopped");
    counts.push(await listenerCount(page));
  }
  check("no event listener is left behind by a run", counts.every((c) => c === counts[0]), `before any run and after each of 3: ${counts.join(", ")}`);
}

// Before any run, at 1280 x 800: the still a smaller screen, so that Make your own and what it
// does show without scrolling; the speed list; the adapters' names as written.
async function firstSight(page, url) {
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(url);
  await page.waitForFunction(() => !document.getElementById("still-start").hidden, { timeout: 0 });
  const seen = await page.evaluate(() => {
    const inView = (element) => {
      const r = element.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight && r.height > 0;
    };
    return {
      hidden: ["#make-your-own h2", "#make-your-own h2 + p"].filter((s) => !inView(document.querySelector(s))),
      speeds: [...document.querySelectorAll("#speed option")].map((o) => o.textContent),
      starts: [...document.querySelectorAll("button[data-adapter]")].map((b) => b.textContent),
    };
  });
  check("at 1280 x 800 Make your own shows without scrolling", seen.hidden.length === 0, `out of view: ${seen.hidden.join(", ")}`);
  check("a speed list of 1x, 2x, 4x and 16x", seen.speeds.join() === "1x,2x,4x,16x", seen.speeds.join(", "));
  check("the adapters named CGA and Hercules", seen.starts.join() === "Start (CGA),Start (Hercules)", seen.starts.join(", "));
  await page.select("#speed", "16");
  await page.click("#still-start");
  const s = await waitFor(page, "a run from the still", (v) => v.phase === "running" && v.picture);
  check("Start on the still starts a CGA run at the speed list's choice", s.adapter === "cga" && s.speed === 16, `${s.adapter} at ${s.speed}x`);
  check("the status names the adapter as written", /\bCGA\b/.test(s.status), `"${s.status}"`);
  await page.click("#stop");
  await waitFor(page, "the run to stop", (v) => v.phase === "stopped");
  await page.setViewport({ width: 800, height: 600 });
}

// What the first Start and a second one (the page loaded again) move over the network, by
// the DevTools protocol: every file once, compressed where it has a compressed copy, the
// unchanged ones answered 304 or taken from the browser's cache.
const FIRST_START_BYTES = 1 << 20;
const SECOND_START_BYTES = 20 << 10;
const HEADERS_BYTES = 1024;
async function weight(shared, url) {
  // A browser context of its own starts with an empty cache.
  const context = await shared.browser().createBrowserContext();
  const page = await context.newPage();
  const session = await page.createCDPSession();
  await session.send("Network.enable");
  let loads = [];
  const urls = new Map();
  session.on("Network.requestWillBeSent", (e) => urls.set(e.requestId, e.request.url));
  session.on("Network.responseReceived", (e) => {
    const { status, headers, fromDiskCache, fromServiceWorker } = e.response;
    const coding = Object.entries(headers).find(([name]) => name.toLowerCase() === "content-encoding")?.[1];
    loads.push({ id: e.requestId, url: e.response.url, status, coding, cached: fromDiskCache || fromServiceWorker, bytes: 0 });
  });
  session.on("Network.requestServedFromCache", (e) => loads.push({ id: e.requestId, url: urls.get(e.requestId), cached: true, bytes: 0 }));
  session.on("Network.loadingFinished", (e) => {
    const load = loads.findLast((l) => l.id === e.requestId);
    if (load) load.bytes = e.encodedDataLength;
  });
  const start = async () => {
    loads = [];
    await page.goto(`${url}?speed=${SPEED}`);
    await page.click('button[data-adapter="cga"]');
    await waitFor(page, "the picture", (v) => v.phase === "running" && v.picture);
    await page.click("#stop");
    await waitFor(page, "the run to stop", (v) => v.phase === "stopped");
    return loads;
  };
  const first = await start();
  const sum = (all) => all.reduce((total, l) => total + l.bytes, 0);
  const fetched = first.filter((l) => !l.cached);
  const twice = [...new Set(fetched.map((l) => l.url))].filter((u) => fetched.filter((l) => l.url === u).length > 1);
  check("the first Start fetches each file once", twice.length === 0, twice.join(", "));
  check(`the first Start moves at most ${FIRST_START_BYTES >> 10} KB`, sum(first) <= FIRST_START_BYTES, `${sum(first)} bytes in ${first.length} loads`);
  const plain = fetched.filter((l) => l.status === 200 && l.coding !== "br" && /(\.wasm|\.exe|\.cga|emulators\.js|wdosbox\.js)$/.test(new URL(l.url).pathname));
  check("the big files come compressed (Brotli)", plain.length === 0, plain.map((l) => l.url).join(", "));
  const second = await start();
  // A 304 moves its headers alone (DevTools reports some such answers to fetch() as 200).
  const again = second.filter((l) => l.bytes > HEADERS_BYTES && !new URL(l.url).pathname.endsWith("/"));
  check(`a second Start moves at most ${SECOND_START_BYTES >> 10} KB`, sum(second) <= SECOND_START_BYTES, `${sum(second)} bytes`);
  check("a second Start gets every file but the page itself as 304 or from the cache", again.length === 0,
    again.map((l) => `${l.url} ${l.status} ${l.bytes}`).join(", "));
  const revalidated = second.filter((l) => l.status === 304).map((l) => new URL(l.url).pathname);
  check("the page's scripts answered 304 the second time", revalidated.includes("/page.js") && revalidated.includes("/style.css"),
    revalidated.join(", "));
  await context.close();
}

async function use(webDir) {
  requirePage(webDir);
  await withPage(webDir, async (page, url) => {
    for (const part of [firstSight, weight, buttonsAndStop, keysAndFocus, tapsAsKeys, layouts, accessibility, listeners]) await part(page, url);
  });
  if (failures > 0) fail(`${failures} check(s) failed`);
}

runMain({ use: ([webDir]) => use(webDir) });
