// The web console's main page: loads the state, follows the event stream, draws the status
// area, the alerts and the line grid, and sends the operator's commands as POSTs that carry
// the console's request token.
import { captions } from './captions.js';

const $ = (id) => document.getElementById(id);
const state = { csrf: '', seq: 0, facts: null, grid: null, groups: 1, virtual: new Set(),
                selected: { row: 1, column: 0 }, statusShown: true, alerts: new Map() };
let text = captions(false);
let source = null;

const hex = (rgb) => '#' + rgb.toString(16).padStart(6, '0');

async function post(path, params = {}) {
  const res = await fetch(path, {
    method: 'POST',
    headers: { 'X-Windrelle-Csrf': state.csrf, 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(params),
  });
  if (!res.ok) throw new Error((await res.json().catch(() => ({}))).error || res.statusText);
  return res.json();
}

// --- The grid ---

function lineOf(row, column) {
  return (row - 1) * state.groups + Math.floor(column / 8);
}

function paintCell(td, cell) {
  td.textContent = cell[0];
  td.title = cell[0];
  td.style.color = hex(cell[1]);
  td.style.backgroundColor = hex(cell[2]);
}

function drawGrid(grid) {
  state.grid = grid;
  state.groups = Math.max(1, Math.floor(grid.columns / 8));
  const table = $('grid');
  const cols = table.querySelector('colgroup');
  cols.replaceChildren(...grid.widths.map((w) => {
    const col = document.createElement('col');
    col.style.width = w + 'px';
    return col;
  }));
  const head = document.createElement('tr');
  const body = document.createDocumentFragment();
  for (let r = 0; r < grid.rows; r++) {
    const tr = document.createElement('tr');
    for (let c = 0; c < grid.columns; c++) {
      const cell = grid.cells[r * grid.columns + c];
      if (r === 0) {
        const th = document.createElement('th');
        th.textContent = cell[0];
        head.appendChild(th);
        continue;
      }
      const td = document.createElement('td');
      td.id = `c-${r}-${c}`;
      const line = lineOf(r, c);
      td.dataset.line = line;
      td.dataset.cell = c % 8;
      if (c % 8 === 3 && state.virtual.has(line)) td.classList.add('editable');
      paintCell(td, cell);
      tr.appendChild(td);
    }
    if (r > 0) body.appendChild(tr);
  }
  table.querySelector('thead').replaceChildren(head);
  table.querySelector('tbody').replaceChildren(body);
  select(state.selected.row, state.selected.column);
}

function applyCells(cells) {
  for (const [r, c, t, fg, bg] of cells) {
    if (r === 0) {
      const th = $('grid').querySelector(`thead th:nth-child(${c + 1})`);
      if (th) th.textContent = t;
      continue;
    }
    const td = $(`c-${r}-${c}`);
    if (td) paintCell(td, [t, fg, bg]);
  }
}

function select(row, column) {
  document.querySelectorAll('#grid .selected').forEach((e) => e.classList.remove('selected'));
  document.querySelectorAll('#grid tr.selected-line').forEach((e) => e.classList.remove('selected-line'));
  const td = $(`c-${row}-${column}`);
  if (!td) return;
  state.selected = { row, column };
  td.classList.add('selected');
  td.parentElement.classList.add('selected-line');
}

function selectedLine() {
  return lineOf(state.selected.row, state.selected.column);
}

// --- Status area and alerts ---

function drawStatus(s) {
  $('info').textContent = s.info;
  $('clock').textContent = s.clock;
  $('monitor').textContent = s.monitor;
  $('lines').textContent = s.lines;
  $('counts').textContent = s.counts;
  $('warning').hidden = !s.warning;
  $('warning').textContent = s.warningText;
  document.body.classList.toggle('warning', s.warning);
  document.title = (s.warning ? '! ' : '') + state.facts.title;
}

function addAlerts(alerts) {
  for (const a of alerts) {
    if (state.alerts.has(a.id)) continue;
    state.alerts.set(a.id, a);
    const li = document.createElement('li');
    li.dataset.id = a.id;
    const time = document.createElement('time');
    const d = new Date(a.time * 1000);
    time.dateTime = d.toISOString();
    time.textContent = d.toLocaleString();
    li.append(time, `${a.title}: ${a.text}`);
    $('alert-list').prepend(li);
  }
  while (state.alerts.size > 200) {
    const oldest = state.alerts.keys().next().value;
    state.alerts.delete(oldest);
    $('alert-list').querySelector(`li[data-id="${oldest}"]`)?.remove();
  }
  $('alerts').hidden = state.alerts.size === 0;
}

// --- Menus ---

function menuItem(label, action, enabled = true) {
  const li = document.createElement('li');
  li.textContent = label;
  li.dataset.action = action.name || label;
  if (!enabled) li.classList.add('disabled');
  else li.addEventListener('click', () => { closeMenus(); action(); });
  return li;
}

function closeMenus() {
  document.querySelectorAll('#menubar .top').forEach((e) => e.classList.remove('open'));
  document.querySelectorAll('#menubar .menu').forEach((e) => { e.hidden = true; });
  $('popup').hidden = true;
}

function buildMenus() {
  const debugOn = state.facts.dispSente;
  const menus = [
    ['menu-file', text.file, [
      [text.configure, showConfig], [text.viewLog, showRunLog], [text.exit, askExit]]],
    ['menu-operation', text.operation, [
      [text.reset, () => {}, false], [text.reload, reload],
      [state.statusShown ? text.hideStatus : text.showStatus, toggleStatus],
      [text.dashboard, openDashboard]]],
    ['menu-debug', text.debug, [[text.openDebug, openDebug, debugOn]]],
    ['menu-help', text.help, [[text.about, showAbout]]],
  ];
  const bar = $('menubar');
  bar.replaceChildren();
  for (const [id, label, items] of menus) {
    const top = document.createElement('div');
    top.className = 'top';
    top.id = id;
    const button = document.createElement('button');
    button.className = 'top-button';
    button.textContent = label;
    const list = document.createElement('ul');
    list.className = 'menu';
    list.hidden = true;
    for (const [l, a, e] of items) list.appendChild(menuItem(l, a, e !== false));
    button.addEventListener('click', (ev) => {
      ev.stopPropagation();
      const open = !list.hidden;
      closeMenus();
      if (!open) { list.hidden = false; top.classList.add('open'); }
    });
    top.append(button, list);
    bar.appendChild(top);
  }
}

function showPopup(x, y) {
  const line = selectedLine();
  const popup = $('popup');
  popup.replaceChildren(
    menuItem(text.reload, reload),
    menuItem(state.statusShown ? text.hideStatus : text.showStatus, toggleStatus),
    menuItem(text.configure, showConfig),
    menuItem(text.viewLog, showRunLog),
    menuItem(text.openDebugPopup, openDebug, state.facts.dispSente),
    menuItem(text.callTrace, () => openCallTrace(line)),
    menuItem(text.hangup, () => post('/api/hangup', { line }).catch(alertError)),
    menuItem(text.typeKeys, () => askKeys(line), state.virtual.has(line)),
    menuItem(text.about, showAbout),
    menuItem(text.exit, askExit));
  popup.style.left = x + 'px';
  popup.style.top = y + 'px';
  popup.hidden = false;
}

function alertError(e) {
  addAlerts([{ id: `page-${Date.now()}`, time: Date.now() / 1000, title: 'Console', text: e.message }]);
}

async function showFile(path) {
  const res = await fetch(path);
  const file = await res.json();
  $('viewer-title').textContent = file.name || file.error;
  $('viewer-text').textContent = (file.cut ? text.truncated + '\n' : '') + (file.text ?? '');
  $('viewer').showModal();
}
function showConfig() { showFile('/api/config').catch(alertError); }
function showRunLog() { showFile('/api/runlog').catch(alertError); }

function confirmBox(message) {
  return new Promise((resolve) => {
    const box = $('confirm');
    $('confirm-text').textContent = message;
    box.returnValue = '';
    box.addEventListener('close', () => resolve(box.returnValue === 'yes'), { once: true });
    box.showModal();
  });
}

async function askExit() {
  if (await confirmBox(text.exitConfirm)) post('/api/exit').catch(alertError);
}
function reload() { post('/api/reload').catch(alertError); }

function toggleStatus() {
  state.statusShown = !state.statusShown;
  $('status').hidden = !state.statusShown;
  buildMenus();
}

function openDebug() {
  if (!state.facts.dispSente) return;
  window.open(`debugger.html?line=${selectedLine()}`, `debug-${selectedLine()}`);
}

function openDashboard() {
  window.open('dashboard.html', 'dashboard');
}

// The service dashboard with the line's call in progress (else its last call).
function openCallTrace(line) {
  window.open(`dashboard.html?line=${line}`, `call-${line}`);
}

function showAbout() {
  $('about-product').textContent = state.facts.title;
  $('about-version').textContent = state.facts.version;
  $('about').showModal();
}

function askKeys(line) {
  if (!state.virtual.has(line)) return;
  $('keys-label').textContent = text.keysFor.replace('%d', line);
  $('keys-input').value = '';
  const box = $('keys');
  box.returnValue = '';
  box.addEventListener('close', () => {
    const keys = $('keys-input').value;
    if (box.returnValue === 'send' && keys) post('/api/keys', { line, keys }).catch(alertError);
  }, { once: true });
  box.showModal();
}

// --- Loading and following ---

async function load() {
  const res = await fetch('/api/state');
  if (!res.ok) throw new Error((await res.json().catch(() => ({}))).error || res.statusText);
  const s = await res.json();
  state.csrf = s.csrf;
  state.seq = s.seq;
  state.facts = s.facts;
  state.virtual = new Set(s.facts.virtualLines);
  text = captions(s.facts.english);
  document.documentElement.lang = s.facts.english ? 'en' : 'zh-CN';
  $('version').textContent = s.facts.version;
  buildMenus();
  drawStatus(s.status);
  drawGrid(s.grid);
  addAlerts(s.alerts);
  follow();
}

function follow() {
  if (source) source.close();
  source = new EventSource(`/api/events?seq=${state.seq}`);
  source.onopen = () => { $('connection').hidden = true; };
  source.onmessage = (ev) => {
    const e = JSON.parse(ev.data);
    if (e.seq <= state.seq) return;
    state.seq = e.seq;
    if (e.reset) { restart(); return; }
    if (e.cells) applyCells(e.cells);
    if (e.status) drawStatus(e.status);
    if (e.alerts) addAlerts(e.alerts);
  };
  source.addEventListener('reset', restart);
  source.onerror = () => {
    $('connection').textContent = text.disconnected;
    $('connection').hidden = false;
  };
}

function restart() {
  if (source) { source.close(); source = null; }
  load().catch(() => setTimeout(restart, 2000));
}

document.addEventListener('click', (ev) => {
  if (!ev.target.closest('.menu')) closeMenus();
  const td = ev.target.closest('#grid td');
  if (td) select(td.parentElement.rowIndex, td.cellIndex);
});
document.addEventListener('dblclick', (ev) => {
  const td = ev.target.closest('#grid td.editable');
  if (td) askKeys(Number(td.dataset.line));
});
document.addEventListener('contextmenu', (ev) => {
  const td = ev.target.closest('#grid td');
  if (!td) return;
  ev.preventDefault();
  select(td.parentElement.rowIndex, td.cellIndex);
  showPopup(ev.clientX, ev.clientY);
});
document.addEventListener('keydown', (ev) => {
  if (ev.key === 'Escape') closeMenus();
});

window.windrelleConsole = { state, post, select };
load().catch((e) => {
  $('connection').textContent = e.message;
  $('connection').hidden = false;
});
