// Shared by the browser tests: named checks counted for the summary, and bounded waits.
'use strict';

const WAIT_MS = 30000;  // bound of every wait (sanitizer builds on a busy machine)
let passed = 0, failed = 0;

function check(name, ok, detail = '') {
  if (ok) { passed++; console.log(`ok   ${name}`); }
  else { failed++; console.log(`FAIL ${name} ${detail}`); }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, ms = WAIT_MS) {
  const start = Date.now();
  let last;
  while (Date.now() - start < ms) {
    try { last = await fn(); if (last) return last; } catch (e) { last = e.message; }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// A test that stopped on an exception counts as one failure.
function failWith(e) {
  failed++;
  console.log(`FAIL ${e.stack || e}`);
}

// Prints the summary and ends the process: status 0 only when nothing failed.
function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

module.exports = { check, sleep, until, failWith, finish };
