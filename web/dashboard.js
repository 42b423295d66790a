// The service dashboard: reads the service figures (/metrics) every few seconds and charts
// what changed since the last look (calls per minute by result, lines by state, queue
// waits and service level, database and HTTP latency), lists the recent calls with their
// filters (/api/calls) and shows a call's trace as a timeline (/api/call). Opened with
// ?line=N (from the console's grid) it shows line N's call in progress. The charts are
// drawn by uPlot (uplot.iife.min.js, served from here like every file of the page).
'use strict';

const params = new URLSearchParams(location.search);
const INTERVAL_MS = Math.max(200, Number(params.get('interval')) || 3000);
const KEEP = 400;  // points per chart
const $ = (id) => document.getElementById(id);

// Prometheus text: { name: [{ labels: {k: v}, value }] }.
export function parseMetrics(text) {
  const out = {};
  for (const line of text.split('\n')) {
    if (!line || line[0] === '#') continue;
    const m = line.match(/^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})?\s+(\S+)/);
    if (!m) continue;
    const labels = {};
    for (const l of (m[2] || '').matchAll(/([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"/g)) labels[l[1]] = l[2];
    (out[m[1]] ||= []).push({ labels, value: Number(m[3]) });
  }
  return out;
}

// The sum of name's samples whose labels include where.
function sum(metrics, name, where = {}) {
  let total = 0;
  for (const s of metrics[name] || []) {
    if (Object.entries(where).every(([k, v]) => s.labels[k] === v)) total += s.value;
  }
  return total;
}

const CAUSES = ['completed', 'abandoned', 'unanswered', 'dial_failed'];
const STATES = ['idle', 'ringing', 'dialling', 'connected', 'released', 'failed'];
const COLOURS = ['#2a7', '#d33', '#e90', '#777', '#36c', '#a3a'];

function makeChart(id, names, yLabel) {
  const data = [[], ...names.map(() => [])];
  const opts = {
    width: Math.max(380, $(id).clientWidth || 420), height: 200,
    series: [{}, ...names.map((n, i) => ({ label: n, stroke: COLOURS[i % COLOURS.length], width: 1.5 }))],
    axes: [{}, { label: yLabel, size: 50 }],
    scales: { x: { time: true } },
  };
  return { plot: new uPlot(opts, data, $(id)), data };
}

const charts = {
  calls: makeChart('chart-calls', CAUSES, 'calls/min'),
  lines: makeChart('chart-lines', STATES, 'lines'),
  queues: makeChart('chart-queues', ['wait s', 'service level %'], ''),
  latency: makeChart('chart-latency', ['db ms', 'http ms'], 'ms'),
};
let last = null;  // the previous look: { t, metrics }
let looks = 0;

function push(chart, t, values) {
  chart.data[0].push(t);
  values.forEach((v, i) => chart.data[i + 1].push(v));
  if (chart.data[0].length > KEEP) chart.data.forEach((a) => a.shift());
  chart.plot.setData(chart.data);
}

// The mean of a histogram between two looks, in the histogram's unit; null when none.
function meanSince(now, before, name) {
  const count = sum(now, name + '_count') - sum(before, name + '_count');
  return count > 0 ? (sum(now, name + '_sum') - sum(before, name + '_sum')) / count : null;
}

async function look() {
  const res = await fetch('/metrics');
  if (!res.ok) throw new Error(`/metrics: ${res.status}`);
  const metrics = parseMetrics(await res.text());
  const t = Date.now() / 1000;
  push(charts.lines, t, STATES.map((s) => sum(metrics, 'windrelle_lines', { state: s })));
  if (last) {
    const minutes = (t - last.t) / 60;
    push(charts.calls, t, CAUSES.map((c) =>
      (sum(metrics, 'windrelle_calls_ended_total', { cause: c }) -
       sum(last.metrics, 'windrelle_calls_ended_total', { cause: c })) / minutes));
    const answered = sum(metrics, 'windrelle_queue_answered_total');
    const served = answered + sum(metrics, 'windrelle_queue_abandoned_total');
    const level = served > 0 ? 100 * sum(metrics, 'windrelle_queue_answered_within_threshold_total') / served : null;
    push(charts.queues, t, [meanSince(metrics, last.metrics, 'windrelle_queue_wait_seconds'), level]);
    const ms = (v) => (v === null ? null : v * 1000);
    push(charts.latency, t, [ms(meanSince(metrics, last.metrics, 'windrelle_db_statement_seconds')),
                             ms(meanSince(metrics, last.metrics, 'windrelle_http_request_seconds'))]);
  }
  last = { t, metrics };
  looks++;
  $('updated').textContent = new Date().toLocaleTimeString();
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text ?? '';
  row.appendChild(td);
}

async function listCalls() {
  const q = new URLSearchParams({ limit: '50' });
  if ($('f-line').value.trim()) q.set('line', $('f-line').value.trim());
  if ($('f-cause').value) q.set('cause', $('f-cause').value);
  if ($('f-kind').value) q.set('kind', $('f-kind').value);
  if ($('f-q').value.trim()) q.set('q', $('f-q').value.trim());
  const res = await fetch('/api/calls?' + q);
  if (!res.ok) return;
  const { calls } = await res.json();
  const rows = calls.map((c) => {
    const tr = document.createElement('tr');
    tr.dataset.callId = c.callId;
    if (!c.end) tr.classList.add('active');
    for (const v of [c.callId, c.line, c.lineKind, c.caller, c.called,
                     c.start.slice(11, 19), c.talkSeconds, c.endCause || 'in progress', c.hungUpBy]) cell(tr, v);
    tr.addEventListener('click', () => { showTrace({ id: c.callId }); });
    return tr;
  });
  $('calls').tBodies[0].replaceChildren(...rows);
}

let shown = null;  // what the trace box shows: { id } or { line }

async function showTrace(which) {
  shown = which;
  const q = which.id ? 'id=' + encodeURIComponent(which.id) : 'line=' + which.line;
  const res = await fetch('/api/call?' + q);
  const box = $('trace-box');
  box.hidden = false;
  if (!res.ok) {
    $('trace-title').textContent = which.id ? `No call ${which.id}` : `No call on line ${which.line}`;
    $('trace-summary').textContent = '';
    $('trace').replaceChildren();
    return;
  }
  const { record: r, trace } = await res.json();
  $('trace-title').textContent = `Call ${r.callId} on line ${r.line} (${r.lineKind} ${r.lineName})`;
  const fields = Object.entries(r.fields).map(([k, v]) => `${k}=${v}`).join(', ');
  $('trace-summary').textContent =
    `${r.direction} from ${r.caller || '?'} to ${r.called || '?'}, ${r.script}; ` +
    (r.end ? `${r.endCause}, hung up by ${r.hungUpBy}, talk ${r.talkSeconds} s` : 'in progress') +
    (fields ? `; ${fields}` : '');
  const first = trace.events.length ? trace.events[0].ms : 0;
  $('trace').replaceChildren(...trace.events.map((e) => {
    const li = document.createElement('li');
    li.className = e.type;
    const offset = document.createElement('span');
    offset.className = 'offset';
    offset.textContent = `+${((e.ms - first) / 1000).toFixed(3)} s`;
    const type = document.createElement('span');
    type.className = 'type';
    type.textContent = e.type;
    const what = document.createElement('span');
    what.textContent = [e.name, e.detail && `[${e.detail}]`, e.elapsedMs !== undefined && `${e.elapsedMs} ms`]
      .filter(Boolean).join('  ');
    li.append(offset, type, what);
    return li;
  }));
}

async function tick() {
  try {
    await look();
    await listCalls();
    if (shown && shown.line !== undefined) await showTrace(shown);
  } catch (e) {
    $('updated').textContent = e.message;
  }
  setTimeout(tick, INTERVAL_MS);
}

for (const id of ['f-line', 'f-cause', 'f-kind', 'f-q']) $(id).addEventListener('change', () => listCalls());
$('filters').addEventListener('submit', (e) => { e.preventDefault(); listCalls(); });
if (params.has('line')) showTrace({ line: Number(params.get('line')) });
// What the browser test reads: how many looks, and the charts' data.
window.dashboard = { charts, looks: () => looks };
tick();
