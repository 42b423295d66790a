// The service dashboard in headless Chromium against a running system whose virtual lines
// take call after call (run_dashboard_test.sh starts it): its charts are drawn and move,
// the recent calls are listed and filtered, a call's trace opens from the list, and the
// console's popup menu opens the trace of a line's call. No content comes from another
// host and the page's security policy raises no complaint.
//   node dashboard_test.cjs <console url> <access token>
'use strict';
const { chromium } = require('playwright-core');

const [url, token] = process.argv.slice(2);
const { check, sleep, until, failWith, finish } = require('./checks.cjs');

(async () => {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  try {
    const context = await browser.newContext();
    const complaints = [];
    const foreign = [];
    // The console's own page has no icon: the browser's look for /favicon.ico is not ours.
    context.on('console', (m) => {
      if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) complaints.push(`${m.text()} ${m.location().url}`);
    });
    context.on('request', (r) => { if (!r.url().startsWith(new URL(url).origin)) foreign.push(r.url()); });
    context.on('response', (r) => { if (r.status() >= 400) complaints.push(`${r.status()} ${r.url()}`); });
    const page = await context.newPage();
    page.on('pageerror', (e) => complaints.push(e.message));
    await page.goto(`${url}?token=${token}`);  // the token becomes the console's cookie
    await page.goto(new URL('dashboard.html?interval=300', url).href);

    check('the four charts are drawn', (await until('charts', async () =>
      (await page.$$('#charts canvas')).length >= 4)) !== undefined);
    // Calls per minute: the ended calls between looks, by result.
    const callsSeries = () => page.evaluate(() => window.dashboard.charts.calls.data[1].slice());
    await until('completed calls on the chart', async () => (await callsSeries()).some((v) => v > 0));
    const before = await page.evaluate(() => window.dashboard.charts.calls.data[0].length);
    await until('the chart to move on', async () =>
      (await page.evaluate(() => window.dashboard.charts.calls.data[0].length)) >= before + 3);
    check('the calls chart moves while calls run', (await callsSeries()).filter((v) => v > 0).length >= 2);
    const lines = await page.evaluate(() => window.dashboard.charts.lines.data.slice(1).map((s) => s[s.length - 1]));
    check('the lines chart counts the three lines', lines.reduce((a, b) => a + (b || 0), 0) === 3, lines);
    const latency = await page.evaluate(() => window.dashboard.charts.latency.data[1].filter((v) => v !== null).length);
    check('database latency is charted', latency > 0, latency);

    // The recent calls, a filter, and a trace opened from the list.
    await until('calls listed', async () => (await page.$$('#calls tbody tr')).length >= 3);
    await page.fill('#f-line', '2');
    await page.dispatchEvent('#f-line', 'change');
    await until('only line 2', async () => {
      const cells = await page.$$eval('#calls tbody tr td:nth-child(2)', (tds) => tds.map((t) => t.textContent));
      return cells.length > 0 && cells.every((c) => c === '2');
    });
    check('the line filter keeps line 2\'s calls only', true);
    await page.selectOption('#f-cause', 'completed');
    // The list is redrawn at every look: a row may go between finding and clicking it.
    await until('the trace', async () => {
      await page.click('#calls tbody tr:not(.active)', { timeout: 2000 });
      await sleep(300);
      return (await page.$$('#trace li')).length >= 3;
    });
    const types = await page.$$eval('#trace li .type', (s) => s.map((e) => e.textContent));
    check('a listed call\'s trace shows its steps in order',
      types[0] === 'ring' && types.includes('answer') && types.includes('db') && types[types.length - 1] === 'hangup',
      types.join(','));
    check('the trace names the call\'s result',
      (await page.textContent('#trace-summary')).includes('completed'), await page.textContent('#trace-summary'));

    // From the console's grid: the popup menu opens the line's call.
    const console_ = await context.newPage();
    await console_.goto(url);
    await until('the grid', async () => (await console_.$$('td[data-line="1"]')).length > 0);
    await console_.click('td[data-line="1"][data-cell="1"]', { button: 'right' });
    const [trace] = await Promise.all([
      context.waitForEvent('page'),
      console_.click('#popup li:text-is("Call trace...")'),
    ]);
    await until('line 1\'s call', async () => (await trace.textContent('#trace-title')).includes('on line 1'));
    check('the popup menu opens the trace of the line\'s call', true);
    check('the line\'s call shows its steps',
      (await until('steps', async () => (await trace.$$('#trace li')).length >= 2)) !== undefined);

    check('nothing was fetched from another host', foreign.length === 0, foreign.join(' '));
    check('no script error or security-policy complaint', complaints.length === 0, complaints.join('; '));
  } catch (e) {
    failWith(e);
  } finally {
    await browser.close();
  }
  finish();
})();
