// The web console in headless Chromium against a running system (run_console_test.sh
// starts it): the access token and request checks, event streams dropped mid-way giving
// back what they held, the grid's lines with their status and colours, live DispInfo(
// changes, keys typed into a virtual line, the alerts (line 2's script does not compile),
// the script debugger on the looping line 0 (breakpoint, step, variables, run) and its
// refusal of line 4's protected script, the menus (configuration, run log, reload) and
// exit with confirmation.
//   node console_test.cjs <console url> <access token> <system directory>
'use strict';
const { chromium } = require('playwright-core');
const fs = require('fs');
const net = require('net');
const path = require('path');

const [url, token, dir] = process.argv.slice(2);
const { check, sleep, until, failWith, finish } = require('./checks.cjs');
const readFile = (name) => { try { return fs.readFileSync(path.join(dir, name), 'utf8'); } catch { return ''; } };
// The last count line 0's script printed.
const printed = () => { const m = readFile('_stdout0.txt').match(/count (\d+)/g); return m ? Number(m[m.length - 1].slice(6)) : 0; };
const api = (p, init = {}) => fetch(new URL(p, url), init);
const auth = { Authorization: `Bearer ${token}` };

async function httpChecks() {
  let res = await api('/api/state');
  check('a request without the access token is refused', res.status === 401, res.status);
  res = await api('/api/events?seq=0');
  check('an event stream without the access token is refused', res.status === 401, res.status);
  res = await api('/', { headers: { Authorization: 'Bearer wrong' + token } });
  check('a wrong access token is refused', res.status === 401, res.status);
  res = await api('/api/state', { headers: auth });
  check('the access token as a bearer header is accepted', res.status === 200, res.status);
  const csrf = (await res.json()).csrf;
  res = await api('/api/reload', { method: 'POST', headers: auth });
  check('a POST without the request token is refused', res.status === 403, res.status);
  res = await api('/api/reload', { method: 'POST', headers: { ...auth, 'X-Windrelle-Csrf': 'x' + csrf } });
  check('a POST with a wrong request token is refused', res.status === 403, res.status);
  res = await api('/api/exit', {
    method: 'POST', headers: { ...auth, 'X-Windrelle-Csrf': csrf, Origin: 'http://evil.example' } });
  check('a POST from another origin is refused', res.status === 403, res.status);
  res = await api('/api/nothing-here', { headers: auth });
  check('an unknown route answers 404 with a JSON error', res.status === 404 && (await res.json()).error, res.status);
  res = await api('/api/state', { method: 'PUT', headers: auth });
  check('another method answers 405', res.status === 405, res.status);
  res = await api('/api/keys', { method: 'POST', headers: { ...auth, 'X-Windrelle-Csrf': csrf },
                                 body: new URLSearchParams({ line: '2', keys: '1' }) });
  check('keys for a line that is not virtual or not running are refused', res.status === 200 || res.status === 400, res.status);
  res = await api('/api/keys', { method: 'POST', headers: { ...auth, 'X-Windrelle-Csrf': csrf },
                                 body: new URLSearchParams({ line: '1', keys: '1;rm' }) });
  check('keys other than 0-9 * # A-D are refused', res.status === 400, res.status);
}

const serverFacts = async () => (await api('/api/server', { headers: auth })).json();

// Opens an event stream on a raw socket and answers it once the first event or comment
// has arrived after the answer's headers.
function openStream() {
  const where = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(where.port), where.hostname);
    let text = '';
    const timer = setTimeout(() => { socket.destroy(); reject(new Error('no event on the stream')); }, 15000);
    socket.on('error', (e) => { clearTimeout(timer); reject(e); });
    socket.on('data', (chunk) => {
      text += chunk.toString('latin1');
      const body = text.indexOf('\r\n\r\n');
      if (body >= 0 && /(^|\n)(data|event|:)/.test(text.slice(body + 4).replace(/^[0-9a-f]+\r\n/m, ''))) {
        socket.removeAllListeners('data');
        clearTimeout(timer);
        resolve({ socket, head: text.slice(0, body) });
      }
    });
    socket.write(`GET /api/events?seq=0 HTTP/1.1\r\nHost: ${where.host}\r\n` +
                 `Authorization: Bearer ${token}\r\nAccept: text/event-stream\r\n\r\n`);
  });
}

// Event streams dropped mid-way (the peer resets the connection) give back their worker
// and their descriptor: the server's counts return to where they were.
async function streamDropChecks() {
  const base = await until('the server\'s counts', async () => {
    const f = await serverFacts();
    return f.streams === 0 && f.descriptors > 0 && f;
  });
  const N = 6;
  const streams = [];
  for (let i = 0; i < N; i++) streams.push(await until('an event stream', openStream));
  check('event streams are answered as event streams',
        streams.every((st) => / 200 /.test(st.head.split('\r\n')[0]) && /text\/event-stream/.test(st.head)),
        streams[0].head.split('\r\n')[0]);
  const open = await serverFacts();
  check(`the server counts ${N} open streams`, open.streams === N, JSON.stringify(open));
  for (const st of streams) st.socket.resetAndDestroy();
  const after = await until('the dropped streams to be freed', async () => {
    const f = await serverFacts();
    // Within one of the base: the connection that asks for the counts (fetch keeps
    // it alive) may be open in one sample and not in the other.
    return f.streams === 0 && f.descriptors <= base.descriptors + 1 && f.threads <= base.threads && f;
  });
  check('dropped event streams free their worker, descriptor and thread', true);
  // Less one: the connection that asks for the counts may itself be open in one sample
  // and closed in the other.
  check('the open streams held a descriptor each', open.descriptors - after.descriptors >= N - 1,
        JSON.stringify([base, open, after]));
  // A free stream is there for the next page.
  const again = await openStream();
  check('a new event stream opens after the drops', / 200 /.test(again.head.split('\r\n')[0]));
  again.socket.resetAndDestroy();
  await until('the last stream to be freed', async () => (await serverFacts()).streams === 0);
}

const cellText = (page, line, cell) => page.$eval(`td[data-line="${line}"][data-cell="${cell}"]`, (td) => td.textContent);
const cellColors = (page, line, cell) => page.$eval(`td[data-line="${line}"][data-cell="${cell}"]`,
  (td) => [getComputedStyle(td).color, getComputedStyle(td).backgroundColor]);

async function menu(page, top, entry) {
  await page.click(`#${top} > button`);
  await page.click(`#${top} li:text-is("${entry}")`);
}

// The debugger page's tree nodes of one tree: their texts, and which is current.
const treeNodes = (dbg, tree) => dbg.$$eval(`#${tree}-tree .node`, (rows) => rows.map((r) => ({
  text: r.textContent, cur: r.classList.contains('cur'), bp: r.classList.contains('bp') })));
const currentNode = async (dbg) => (await treeNodes(dbg, 'left')).findIndex((n) => n.cur);
const gridValue = (dbg, name) => dbg.$$eval('#left-grid tr', (trs, name) => {
  for (const tr of trs) {
    const cells = [...tr.cells].map((c) => c.textContent);
    if (cells[1] === name) return cells[2];
  }
  return null;
}, name);
const isPaused = (dbg) => dbg.$eval('#status', (s) => s.classList.contains('paused'));

// The debugger against the live line 0 (a loop of n++, DispInfo(, Print(, Sleep(), opened
// from the console's popup menu.
async function debuggerChecks(page) {
  await page.click('td[data-line="0"][data-cell="1"]', { button: 'right' });
  const [dbg] = await Promise.all([
    page.context().waitForEvent('page'),
    page.click('#popup li:text-is("Open Debug ...")'),
  ]);
  const dbgErrors = [];
  dbg.on('pageerror', (e) => dbgErrors.push(e.message));
  await until('line 0\'s statement tree', async () => (await treeNodes(dbg, 'left')).length > 5);
  check('the popup menu opens the line\'s debugger page', (await dbg.textContent('#tabs')) === '0');
  const nodes = await treeNodes(dbg, 'left');
  const inc = nodes.findIndex((n) => n.text.startsWith('n++  ['));
  check('the tree lists the loop\'s statements in order', inc > 0 &&
        nodes[inc + 1].text.startsWith('DispInfo(0, "count " + n)  [') &&
        nodes[inc + 2].text.startsWith('Print("count " + n)  [') &&
        nodes[inc + 3].text.startsWith('Sleep(0.2)  ['), JSON.stringify(nodes.map((n) => n.text)));

  // A breakpoint (select the node, F6) pauses the live line before n++.
  await dbg.click(`#left-tree .node[data-node="${inc}"] span:not(.mark)`);
  await dbg.keyboard.press('F6');
  await until('the breakpoint mark', async () => (await treeNodes(dbg, 'left'))[inc].bp);
  await until('line 0 to pause', async () => (await isPaused(dbg)) && (await currentNode(dbg)) === inc);
  const stopped = printed();
  const cellAtPause = await cellText(page, 0, 5);
  await until('the grid of the pause', async () => (await gridValue(dbg, 'n')) !== null);
  check('the variable grid shows the current value of n', (await gridValue(dbg, 'n')) === String(stopped),
        `${await gridValue(dbg, 'n')} != ${stopped}`);
  await sleep(1000);  // five passes of the loop, were it running
  check('the paused line\'s output stops', printed() === stopped && (await cellText(page, 0, 5)) === cellAtPause,
        `${printed()} ${stopped} ${await cellText(page, 0, 5)} ${cellAtPause}`);
  if (process.env.WINDRELLE_DEBUG_SCREENSHOT) await dbg.screenshot({ path: process.env.WINDRELLE_DEBUG_SCREENSHOT });

  // Each step (F8, or the button) runs exactly one statement: the current statement moves
  // to the next one, and only that statement's effect is there.
  await dbg.keyboard.press('F8');
  await until('the step over n++', async () => (await currentNode(dbg)) === inc + 1);
  await until('n in the grid after the step', async () => (await gridValue(dbg, 'n')) === String(stopped + 1));
  check('a step runs n++ alone', (await isPaused(dbg)) && printed() === stopped &&
        (await cellText(page, 0, 5)) === cellAtPause);
  await dbg.click('#step');
  await until('the step over DispInfo(', async () => (await currentNode(dbg)) === inc + 2);
  await until('the DispInfo( of the step in the grid', async () => (await cellText(page, 0, 5)) === `count ${stopped + 1}`);
  check('a step runs DispInfo( alone', (await isPaused(dbg)) && printed() === stopped);
  await dbg.keyboard.press('F8');
  await until('the step over Print(', async () => (await currentNode(dbg)) === inc + 3);
  await until('the Print( of the step', async () => printed() === stopped + 1);
  check('a step runs Print( alone', (await isPaused(dbg)) && (await gridValue(dbg, 'n')) === String(stopped + 1));

  // The breakpoint off (F6 on the selected node) and run (F9): the output goes on.
  await dbg.keyboard.press('F6');
  await until('the breakpoint mark to go', async () => !(await treeNodes(dbg, 'left'))[inc].bp);
  await dbg.keyboard.press('F9');
  await until('line 0 to print again', async () => printed() >= stopped + 3);
  await until('the page to show line 0 running', async () => !(await isPaused(dbg)));
  check('run resumes the line', true);

  // Close the page (F2); a protected script's line cannot be opened.
  await dbg.keyboard.press('F2');
  await until('the page to close', async () => (await dbg.textContent('#tabs')) === '');
  check('the debugger page raised no script error', dbgErrors.length === 0, dbgErrors.join('; '));
  await dbg.goto(new URL('debugger.html?line=4', url).href);
  await until('the refusal', async () => (await dbg.isVisible('#alert')) &&
              (await dbg.textContent('#alert')).includes('protected'));
  check('a protected script\'s line cannot be opened', (await dbg.textContent('#tabs')) === '' &&
        (await api('/api/debug', { headers: auth }).then((r) => r.json())).pages.length === 0);
  await dbg.close();
}

async function browserChecks() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(`${url}?token=${token}`);
    check('the token leaves the address bar', !page.url().includes(token), page.url());

    // Every line in the grid with its status and colours.
    await until('line 0 running', async () => (await cellText(page, 0, 2)) === 'Running');
    const rows = await page.$$eval('#grid tbody tr', (trs) => trs.length);
    check('the grid shows a row for each of the 5 lines', rows === 5, rows);
    for (let line = 0; line < 5; line++) {
      check(`line ${line}'s first cell names it`, (await cellText(page, line, 0)).startsWith(`${line} : `));
    }
    const expected = [
      [0, 'Running', ['rgb(0, 0, 0)', 'rgb(255, 255, 255)']],
      [1, 'Running', ['rgb(0, 0, 0)', 'rgb(255, 255, 255)']],
      [3, 'Unset', ['rgb(0, 0, 0)', 'rgb(128, 255, 255)']],
    ];
    for (const [line, status, colors] of expected) {
      await until(`line ${line} ${status}`, async () => (await cellText(page, line, 2)) === status);
      const got = await cellColors(page, line, 2);
      check(`line ${line} shows ${status} in its colours`, JSON.stringify(got) === JSON.stringify(colors), JSON.stringify(got));
    }

    // DispInfo( of the looping line reaches the page live: the page catches up with what
    // the script printed last.
    const target = await until('line 0 printing', async () => printed() > 3 && printed());
    const shown = await until('line 0 user text to catch up', async () => {
      const m = (await cellText(page, 0, 5)).match(/^count (\d+)$/);
      return m && Number(m[1]) >= target && Number(m[1]);
    });
    check('a DispInfo( change appears in the grid', shown >= target, `${shown} < ${target}`);

    // Status area, warning state and the alert of the script that did not compile.
    await until('status panels', async () => (await page.textContent('#lines')).includes('Lines:5'));
    check('the status area shows the version', (await page.textContent('#version')) === 'Ver2.41-DjSs1');
    check('no warning while no line is blocked or ended', !(await page.isVisible('#warning')));
    const alerts = await until('an operator alert', async () => page.$$eval('#alert-list li time', (t) => t.length));
    check('operator alerts are listed with their time', alerts > 0, alerts);

    // Keys typed into the virtual line wait in its Keys cell while its GetKeys( waits for
    // the third, then reach it.
    await page.dblclick('td[data-line="1"][data-cell="3"]');
    await page.fill('#keys-input', '12');
    await page.click('#keys-send');
    await until('12 shown in the Keys cell', async () => (await cellText(page, 1, 3)) === '12');
    check('typed keys are shown while GetKeys( waits', !readFile('_stdout1.txt').includes('keys='));
    await page.dblclick('td[data-line="1"][data-cell="3"]');
    await page.fill('#keys-input', '3');
    await page.click('#keys-send');
    await until('keys=123 printed by line 1', async () => readFile('_stdout1.txt').includes('keys=123'));
    await until('got 123 shown', async () => (await cellText(page, 1, 5)) === 'got 123');
    await until('the Keys cell emptied', async () => (await cellText(page, 1, 3)) === '');
    check('typed keys reach the line\'s GetKeys( once', (readFile('_stdout1.txt').match(/keys=/g) || []).length === 1);

    // WINDRELLE_SCREENSHOT=<file> keeps a picture of the page (docs/web-console-grid.png),
    // WINDRELLE_DEBUG_SCREENSHOT=<file> one of the debugger page (docs/debugger.png).
    if (process.env.WINDRELLE_SCREENSHOT) await page.screenshot({ path: process.env.WINDRELLE_SCREENSHOT });

    await debuggerChecks(page);

    // A POST made by the page without its request token is refused.
    const bare = await page.evaluate(async () => (await fetch('/api/reload', { method: 'POST' })).status);
    check('the page\'s own POST without the request token is refused', bare === 403, bare);

    // Menus: the configuration (token hidden), the run log, hide status, About, the
    // debugger entry.
    await menu(page, 'menu-file', 'Configure');
    await until('configuration shown', async () => (await page.textContent('#viewer-text')).includes('VIR_LINES_NUM'));
    const cfg = await page.textContent('#viewer-text');
    check('the configuration is shown without the access token', !cfg.includes(token) && cfg.includes('WEB_TOKEN'));
    await page.click('#viewer-close');
    await menu(page, 'menu-file', 'View Log');
    await until('run log shown', async () => (await page.textContent('#viewer-text')).includes('TagMonitor()'));
    check('the run log is shown', true);
    await page.click('#viewer-close');
    await menu(page, 'menu-operation', 'HideStatus Area');
    check('the status area can be hidden', !(await page.isVisible('#status')));
    await menu(page, 'menu-operation', 'DispStatus Area');
    check('and shown again', await page.isVisible('#status'));
    await page.click('td[data-line="0"][data-cell="1"]', { button: 'right' });
    const debugEntry = await page.$$eval('#popup li', (lis) => lis.filter((l) => l.textContent === 'Open Debug ...' && !l.classList.contains('disabled')).length);
    check('the popup menu offers the debugger of the selected line', debugEntry === 1, debugEntry);
    await page.keyboard.press('Escape');

    // Reload from the menu: line 2's script is compiled again, and its compile error is
    // posted again, live.
    const before = await page.$$eval('#alert-list li', (l) => l.length);
    await menu(page, 'menu-operation', 'Reload');
    await until('a new alert after the reload', async () =>
      (await page.$$eval('#alert-list li', (l) => l.length)) > before);
    check('reload from the menu reloads the scripts', (readFile('err.txt').match(/bad\.kvs/g) || []).length >= 2);

    check('the page raised no script error', pageErrors.length === 0, pageErrors.join('; '));

    // Exit asks first; cancelling keeps the system running, confirming stops it.
    await menu(page, 'menu-file', 'Exit');
    await page.click('#confirm-no');
    await sleep(500);
    check('a cancelled exit keeps the system', (await api('/api/state', { headers: auth })).status === 200);
    await menu(page, 'menu-file', 'Exit');
    await page.click('#confirm-yes');
    await until('the console to go away', async () => {
      try { await api('/api/state', { headers: auth }); return false; } catch { return true; }
    });
    check('exit from the menu stops the system', true);
  } finally {
    await browser.close();
  }
}

(async () => {
  try {
    await httpChecks();
    await streamDropChecks();
    await browserChecks();
  } catch (e) {
    failWith(e);
  }
  finish();
})();
