// The script debugger's page: one tab per debugged line, the statement trees of the main
// script (left) and of the functions (right) with the current statement and breakpoints,
// the variable grids below them, and the commands step (F8), run (F9), refresh (F5),
// breakpoint (F6), call stack (F4) and close page (F2). Everything comes from the
// console's /api/debug routes; "debugger.html?line=N" opens line N's page.

const CAPTIONS = {
  en: {
    title: 'Debugger', open: 'Open Page...', openLabel: 'Line', step: 'Step(F8)',
    run: 'Run(F9)', refresh: 'Flush(F5)', breakpoint: 'Breakpoint(F6)',
    callstack: 'Call Stack(F4)', close: 'ClosePage(F2)', closeall: 'Close All Pages',
    auto: 'Auto Flush', paused: 'Paused', running: 'Running', pending: 'refresh pending',
    none: 'No debugger page is open. Choose a line and "Open Page...".',
    off: 'The debugger is off: IS_DISP_SENTE is not 1.',
    columns: ['No.', 'Name', 'Value', 'Note'], stmtVars: 'Statement variables',
    queryLeft: 'Mian Var Display', queryRight: 'Function Var Display',
    queryStack: '函数内变量查询', queryRefresh: 'Refresh', nested: 'nested script: ',
  },
  zh: {
    title: '调试器', open: '开启...', openLabel: '线路', step: '单步(F8)', run: '运行(F9)',
    refresh: '刷新(F5)', breakpoint: '设置(取消)断点(F6)', callstack: '显示调用堆栈(F4)',
    close: '关闭当前页(F2)', closeall: '关闭全部页', auto: '动态刷新',
    paused: '已暂停', running: '运行中', pending: '等待刷新',
    none: '没有打开的调试页. 选择线路, 然后 "开启...".',
    off: '调试器未启用: IS_DISP_SENTE 不是 1.',
    columns: ['No.', 'Name', 'Value', 'Note'], stmtVars: '相关变量...',
    queryLeft: 'Mian Var Display', queryRight: 'Function Var Display',
    queryStack: '函数内变量查询', queryRefresh: '刷新', nested: '嵌套脚本: ',
  },
};

const $ = (id) => document.getElementById(id);

let T = CAPTIONS.en;
let current = -1;        // the line of the tab shown
let pages = [];          // open lines, in opening order
let trees = null;        // the current page's trees
let state = null;        // the current page's last state
let shownSeq = -1;       // snapshot shown in the grids
let focusedTree = 'left';
let selected = { left: -1, right: -1 };
let stack = null;        // the call stack window's entries
let stackEntry = 0;
let stackSort = { column: -1, up: true };  // -1: the grid's own order
let csrf = '';           // the console's request token, which every POST carries

// ---- requests
// The access token, when the console has one, travels as the cookie the console set when
// it was opened; commands carry the request token of /api/state.

function url(path, params = {}) {
  const text = new URLSearchParams(params).toString();
  return text ? `${path}?${text}` : path;
}

async function loadCsrf() {
  const response = await fetch('/api/state', { credentials: 'same-origin' });
  if (response.ok) csrf = (await response.json()).csrf || '';
}

async function request(method, path, params = {}, retry = true) {
  const headers = {};
  if (method === 'POST') {
    if (!csrf) await loadCsrf();
    headers['X-Windrelle-Csrf'] = csrf;
  }
  const response = await fetch(url(path, params), { method, headers, credentials: 'same-origin' });
  let body = {};
  try { body = await response.json(); } catch { body = { error: response.statusText }; }
  // A console started again since has another request token.
  if (retry && method === 'POST' && response.status === 403 &&
      String(body.error).includes('request token')) {
    await loadCsrf();
    return request(method, path, params, false);
  }
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}
const get = (path, params) => request('GET', path, params);
const post = (path, params) => request('POST', path, params);

function report(error) {
  const alert = $('alert');
  alert.textContent = String(error.message || error);
  alert.hidden = false;
}

// ---- captions

function applyCaptions(english) {
  T = english ? CAPTIONS.en : CAPTIONS.zh;
  document.documentElement.lang = english ? 'en' : 'zh';
  for (const id of ['title', 'open', 'step', 'run', 'refresh', 'breakpoint', 'callstack',
                    'close', 'closeall']) {
    $(id).textContent = T[id];
  }
  $('open-label').textContent = T.openLabel;
  $('auto-label').textContent = T.auto;
  $('vars-caption').textContent = T.stmtVars;
  $('query-refresh').textContent = T.queryRefresh;
}

// ---- tabs and pages

function drawTabs() {
  const tabs = $('tabs');
  tabs.replaceChildren();
  for (const line of pages) {
    const tab = document.createElement('button');
    tab.type = 'button';
    tab.textContent = String(line);
    tab.dataset.line = String(line);
    if (line === current) tab.className = 'current';
    tab.addEventListener('click', () => selectPage(line));
    tabs.append(tab);
  }
  $('page').hidden = current < 0;
  $('empty').hidden = current >= 0;
}

async function loadController() {
  const controller = await get('/api/debug');
  applyCaptions(controller.english);
  // The check box is the browser's until a page is open; then it mirrors the server,
  // which clears it when a page is closed.
  if (controller.pages.length) $('auto').checked = controller.autoRefresh;
  pages = controller.pages;
  if (!controller.enabled) $('empty').textContent = T.off;
  else $('empty').textContent = T.none;
  for (const id of ['open', 'open-line']) $(id).disabled = !controller.enabled;
  if (!pages.includes(current)) {
    current = pages.includes(controller.current) ? controller.current
      : pages.length ? pages[pages.length - 1] : -1;
    trees = null;
  }
  drawTabs();
  return controller;
}

async function selectPage(line) {
  current = line;
  trees = null;
  shownSeq = -1;
  selected = { left: -1, right: -1 };
  drawTabs();
  await post(`/api/debug/${line}/select`).catch(report);
  await loadTrees();
  await poll();
}

async function openPage(line) {
  if (!Number.isInteger(line) || line < 0) return;
  await post(`/api/debug/${line}/open`, { auto: $('auto').checked ? '1' : '0' });
  await loadController();
  await selectPage(line);
}

async function closePage() {
  if (current < 0) return;
  await post(`/api/debug/${current}/close`);
  $('auto').checked = false;  // closing clears the check box
  current = -1;
  await loadController();
  if (current >= 0) await selectPage(current);
}

async function closeAll() {
  await post('/api/debug/closeall');
  $('auto').checked = false;
  current = -1;
  await loadController();
}

// ---- trees

function nodeClasses(tree, index) {
  const node = trees[tree][index];
  const classes = ['node'];
  if (node.breakpoint) classes.push('bp');
  const cur = state && (tree === 'left' ? state.leftCurrent : state.rightCurrent);
  if (cur === index) {
    classes.push('cur');
    if (tree === 'right' && state.rightAfterCall) classes.push('aftercall');
  }
  if (selected[tree] === index) classes.push('sel');
  return classes.join(' ');
}

function drawTree(tree) {
  const box = $(`${tree}-tree`);
  box.replaceChildren();
  if (!trees) return;
  const groups = tree === 'right' ? trees.functions : [];
  let group = 0;
  trees[tree].forEach((node, index) => {
    while (group < groups.length && groups[group].base === index) {
      const heading = document.createElement('div');
      heading.className = 'group';
      heading.textContent = groups[group].definition || groups[group].name;
      box.append(heading);
      group += 1;
    }
    const row = document.createElement('div');
    row.className = nodeClasses(tree, index);
    row.dataset.node = String(index);
    row.style.paddingLeft = `${4 + node.level * 16}px`;
    const mark = document.createElement('span');
    mark.className = 'mark';
    const text = document.createElement('span');
    text.textContent = node.text;
    row.append(mark, text);
    mark.addEventListener('click', (event) => {
      event.stopPropagation();
      toggleBreakpoint(tree, index).catch(report);
    });
    row.addEventListener('click', () => selectNode(tree, index));
    row.addEventListener('dblclick', () => statementVariables(tree, index).catch(report));
    box.append(row);
  });
}

function refreshNodes(tree, follow) {
  const box = $(`${tree}-tree`);
  for (const row of box.querySelectorAll('.node')) {
    row.className = nodeClasses(tree, Number(row.dataset.node));
  }
  if (follow) {
    const cur = box.querySelector('.node.cur');
    if (cur) cur.scrollIntoView({ block: 'nearest' });
  }
}

async function loadTrees() {
  if (current < 0) { trees = null; drawTree('left'); drawTree('right'); return; }
  trees = await get(`/api/debug/${current}/tree`);
  drawTree('left');
  drawTree('right');
}

function selectNode(tree, index) {
  focusedTree = tree;
  selected[tree] = index;
  $(`${tree}-tree`).focus();
  refreshNodes(tree, false);
}

async function toggleBreakpoint(tree, index) {
  if (current < 0 || index < 0) return;
  const answer = await post(`/api/debug/${current}/breakpoint`, { tree, node: String(index) });
  trees[tree][index].breakpoint = answer.breakpoint;
  refreshNodes(tree, false);
}

async function statementVariables(tree, index) {
  if (current < 0 || !state || !state.paused) return;
  const answer = await get(`/api/debug/${current}/statement`, { tree, node: String(index) });
  $('vars-text').textContent = answer.text;
  $('vars-dialog').showModal();
}

// ---- grids

function drawGrid(table, vars, onQuery, sort) {
  table.replaceChildren();
  const head = table.insertRow();
  T.columns.forEach((name, column) => {
    const th = document.createElement('th');
    th.textContent = name;
    if (sort && sort.column === column) th.textContent += sort.up ? ' ▲' : ' ▼';
    if (sort && column < 2) th.addEventListener('click', () => sort.onClick(column));
    head.append(th);
  });
  if (!vars) return;
  let rows = vars.rows.slice();
  if (sort && sort.column >= 0) {
    const key = sort.column === 0 ? 'no' : 'name';
    rows.sort((a, b) => a[key].localeCompare(b[key], undefined, { numeric: true }) *
                        (sort.up ? 1 : -1));
  }
  for (const row of rows) {
    const tr = table.insertRow();
    for (const value of [row.no, row.name, row.value, row.note]) tr.insertCell().textContent = value;
    tr.addEventListener('dblclick', () => onQuery(row.name));
  }
}

function drawGrids() {
  const vars = state && state.vars;
  drawGrid($('left-grid'), vars && vars.main, (name) => openQuery('left', name));
  drawGrid($('right-grid'), vars && vars.function, (name) => openQuery('right', name));
}

// ---- variable query

let queryGrid = 'left';
async function runQuery() {
  const params = { grid: queryGrid, name: $('query-name').value };
  if (queryGrid === 'stack') params.entry = String(stackEntry);
  const answer = await post(`/api/debug/${current}/query`, params);
  $('query-kind').textContent = answer.kind;
  $('query-note').textContent = answer.note;
  $('query-value').textContent = answer.value;
}

function openQuery(grid, name) {
  queryGrid = grid;
  $('query-caption').textContent =
    grid === 'left' ? T.queryLeft : grid === 'right' ? T.queryRight : T.queryStack;
  $('query-name').value = name;
  if (!$('query-dialog').open) $('query-dialog').showModal();
  runQuery().catch(report);
}

// ---- call stack

function drawStackEntry() {
  const list = $('stack-list');
  [...list.children].forEach((li, i) => li.classList.toggle('sel', i === stackEntry));
  const entry = stack[stackEntry];
  $('stack-definition').textContent = entry ? entry.definition : '';
  drawGrid($('stack-grid'), entry, (name) => openQuery('stack', name), {
    ...stackSort,
    onClick: (column) => {
      stackSort = { column, up: stackSort.column === column ? !stackSort.up : true };
      drawStackEntry();
    },
  });
}

async function showCallStack() {
  if (current < 0) return;
  const answer = await post(`/api/debug/${current}/callstack`);
  stack = answer.entries;
  stackEntry = 0;
  const list = $('stack-list');
  list.replaceChildren();
  stack.forEach((entry, i) => {
    const li = document.createElement('li');
    li.textContent = entry.name;
    li.addEventListener('click', () => { stackEntry = i; drawStackEntry(); });
    list.append(li);
  });
  drawStackEntry();
  if (!$('stack-dialog').open) $('stack-dialog').showModal();
}

// ---- state

function drawStatus() {
  const status = $('status');
  if (!state) { status.textContent = ''; return; }
  let text = `${state.caption}: ${state.script} — ${state.paused ? T.paused : T.running}`;
  if (state.refreshPending) text += ` (${T.pending})`;
  if (state.nested) text += ` — ${T.nested}${state.nested}`;
  status.textContent = text;
  status.classList.toggle('paused', state.paused);
  const alert = $('alert');
  if (state.alert) { alert.textContent = state.alert; alert.hidden = false; }
}

let polling = false;
async function poll() {
  if (polling) return;
  polling = true;
  try { await pollOnce(); } finally { polling = false; }
}

async function pollOnce() {
  if (current < 0) { state = null; drawStatus(); return; }
  const line = current;
  let next;
  try {
    next = await get(`/api/debug/${line}`);
  } catch (error) {
    // The page went (closed elsewhere, or the line was reloaded).
    await loadController();
    return;
  }
  if (line !== current) return;
  const moved = !state || state.leftCurrent !== next.leftCurrent ||
                state.rightCurrent !== next.rightCurrent || state.paused !== next.paused;
  state = next;
  drawStatus();
  if (!trees) await loadTrees();
  if (moved) {
    refreshNodes('left', true);
    refreshNodes('right', true);
  }
  if (state.snapshotSeq !== shownSeq) {
    shownSeq = state.snapshotSeq;
    drawGrids();
  }
}

// ---- commands

const commands = {
  step: () => current >= 0 && post(`/api/debug/${current}/step`).then(poll),
  run: () => current >= 0 && post(`/api/debug/${current}/run`).then(poll),
  refresh: () => current >= 0 && post(`/api/debug/${current}/refresh`).then(poll),
  breakpoint: () => toggleBreakpoint(focusedTree, selected[focusedTree]),
  callstack: showCallStack,
  close: closePage,
  closeall: closeAll,
  open: () => openPage(Number($('open-line').value)),
};
const keys = { F2: 'close', F4: 'callstack', F5: 'refresh', F6: 'breakpoint', F8: 'step',
               F9: 'run' };

function run(name) {
  Promise.resolve(commands[name]()).catch(report);
}

function start() {
  for (const name of Object.keys(commands)) $(name).addEventListener('click', () => run(name));
  document.addEventListener('keydown', (event) => {
    const name = keys[event.key];
    if (!name) return;
    event.preventDefault();
    run(name);
  });
  $('auto').addEventListener('change', () =>
    post('/api/debug/auto', { on: $('auto').checked ? '1' : '0' }).catch(report));
  $('query-refresh').addEventListener('click', () => runQuery().catch(report));
  $('alert').addEventListener('click', () => { $('alert').hidden = true; });

  const asked = new URLSearchParams(location.search).get('line');
  loadController()
    .then(async () => {
      if (asked !== null && asked !== '') await openPage(Number(asked));
      else if (current >= 0) await selectPage(current);
    })
    .catch(report);
  // The state of the page shown follows the line; the tab list follows other consoles.
  setInterval(() => { poll().catch(() => {}); }, 300);
  setInterval(() => { loadController().catch(() => {}); }, 3000);
  setInterval(() => { if (current >= 0 && !document.hidden) loadTrees().catch(() => {}); }, 5000);
}

start();
