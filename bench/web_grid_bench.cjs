// The measuring side of web_grid_bench.sh against a running system whose lines
// 0 .. changing-1 write "t=<GetTick>" into their user text cell once a second.
//   node web_grid_bench.cjs <console url> <windrelle pid> <changing> <disp delay ms> <seconds>
//
// 1. Waits until every changing line's cell has been seen in a headless Chromium page.
// 2. CPU of the windrelle process (utime + stime of /proc/PID/stat) over the measured time
//    with no console open (the page is closed for it).
// 3. Opens 5 consoles: the console page in headless Chromium, and 4 plain event-stream
//    clients (Node sockets that read /api/events as a page's EventSource would and parse
//    nothing). The process's CPU over the measured time again, while the page records, for
//    every user text cell that changes, the time it changed in the page's grid (a
//    MutationObserver on the grid, Date.now()) and the tick the script wrote.
// 4. The delay of each change: arrival minus the moment the script wrote the tick. GetTick
//    is CLOCK_MONOTONIC in milliseconds, as Node's process.hrtime, so the moment is the
//    tick moved to the wall clock by the difference of the two clocks taken here.
'use strict';
const { chromium } = require('playwright-core');
const fs = require('fs');
const http = require('http');

const [url, pidText, changingText, delayText, secondsText] = process.argv.slice(2);
const pid = Number(pidText);
const changing = Number(changingText);
const dispDelay = Number(delayText);
const seconds = Number(secondsText);
const TICK = 1 / 100;  // seconds per clock tick of /proc (CLK_TCK is 100 on Linux)

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuSeconds() {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK;
}

async function cpuOver(ms) {
  const c0 = cpuSeconds();
  const t0 = Date.now();
  await sleep(ms);
  return (100 * (cpuSeconds() - c0)) / ((Date.now() - t0) / 1000);
}

// A plain event-stream client; counts the bytes it reads.
function streamClient() {
  const client = { bytes: 0, request: null };
  const where = new URL('api/events?seq=0', url);
  // The address printed at start carries the console's token when it made one.
  const token = new URL(url).searchParams.get('token');
  const headers = { Accept: 'text/event-stream' };
  if (token) headers.Authorization = `Bearer ${token}`;
  client.request = http.get(where, { headers }, (res) => {
    res.on('data', (chunk) => { client.bytes += chunk.length; });
    res.on('error', () => {});
  });
  client.request.on('error', () => {});
  return client;
}

// The wall-clock moment of a tick written by a script: GetTick is the low 32 bits of the
// monotonic clock in milliseconds, as a signed number.
function tickToWall(tick) {
  const mono = Number(process.hrtime.bigint() / 1000000n);
  const wallMinusMono = Date.now() - mono;
  const wrap = 2 ** 32;
  let full = mono - (mono % wrap) + (tick >>> 0);
  if (full > mono + wrap / 2) full -= wrap;
  return full + wallMinusMono;
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

(async () => {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  try {
    let page = await browser.newPage();
    const started = Date.now();
    await page.goto(url);
    await page.waitForFunction((n) => {
      let seen = 0;
      for (const td of document.querySelectorAll('td[data-cell="5"]')) {
        if (td.textContent.startsWith('t=')) seen++;
      }
      return seen >= n;
    }, changing, { timeout: 600000, polling: 1000 });
    console.log(`all ${changing} changing cells shown after ${((Date.now() - started) / 1000).toFixed(1)} s`);
    await page.close();
    await sleep(3000);

    const idleCpu = await cpuOver(seconds * 1000);
    console.log(`windrelle CPU, no console open: ${idleCpu.toFixed(1)} % of one core`);

    page = await browser.newPage();
    await page.goto(url);
    await page.waitForSelector('td[data-cell="5"]');
    await page.evaluate(() => {
      window.arrivals = [];
      new MutationObserver((records) => {
        const now = Date.now();
        for (const r of records) {
          const td = r.target;
          if (td.nodeName !== 'TD' || td.dataset.cell !== '5') continue;
          const m = /^t=(-?\d+)$/.exec(td.textContent);
          if (m) window.arrivals.push([Number(m[1]), now]);
        }
      }).observe(document.getElementById('grid'), { childList: true, subtree: true });
    });
    const clients = [1, 2, 3, 4].map(streamClient);
    await sleep(3000);  // the page and the clients have caught up
    await page.evaluate(() => { window.arrivals = []; });
    const consoleCpu = await cpuOver(seconds * 1000);
    const arrivals = await page.evaluate(() => window.arrivals);
    const streamed = clients.map((c) => c.bytes);
    for (const c of clients) c.request.destroy();
    console.log(`windrelle CPU, 5 consoles open (1 Chromium page, 4 event-stream clients): ` +
                `${consoleCpu.toFixed(1)} % of one core`);
    console.log(`event-stream clients read ${streamed.map((b) => (b / 1024).toFixed(0)).join(', ')} KiB ` +
                `(after ${seconds + 3} s)`);

    const delays = arrivals.map(([tick, at]) => at - tickToWall(tick)).sort((a, b) => a - b);
    if (delays.length === 0) {
      console.log('no cell change reached the page');
      process.exitCode = 1;
      return;
    }
    const target = dispDelay + 100;
    const p50 = percentile(delays, 50);
    const p99 = percentile(delays, 99);
    console.log(`cell changes seen in the page: ${delays.length} in ${seconds} s ` +
                `(${(delays.length / seconds).toFixed(0)}/s)`);
    console.log(`change to page: p50 ${p50.toFixed(0)} ms, p99 ${p99.toFixed(0)} ms, ` +
                `max ${delays[delays.length - 1].toFixed(0)} ms; target p99 <= ${target} ms: ` +
                `${p99 <= target ? 'met' : 'NOT met'}`);
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.log(`failed: ${e.stack || e}`);
  process.exitCode = 1;
});
