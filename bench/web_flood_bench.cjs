// The console under floods (web_flood_bench.sh): for each attack, CLIENTS connections from
// 127.0.0.2-9 that stay open, then ten authenticated requests from 127.0.0.1, each timed;
// and kept-alive requests a second on one connection.
//   node web_flood_bench.cjs <console url> <token> <clients>
'use strict';
const net = require('net');

const [url, token, clientsText] = process.argv.slice(2);
const where = new URL(url);
const port = Number(where.port);
const CLIENTS = Number(clientsText);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const request = (path) => `GET ${path} HTTP/1.1\r\nHost: ${where.host}\r\nAuthorization: Bearer ${token}\r\n\r\n`;

function open(i, first) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1', localAddress: `127.0.0.${2 + (i % 8)}` });
    socket.on('error', () => resolve(null));
    socket.on('data', () => {});
    socket.on('connect', () => { if (first) socket.write(first); resolve(socket); });
  });
}

// One authenticated request on a new connection: milliseconds until its whole answer.
function timed(path = '/api/state') {
  return new Promise((resolve) => {
    const start = process.hrtime.bigint();
    const socket = net.connect({ port, host: '127.0.0.1' });
    let text = '';
    const timer = setTimeout(() => { socket.destroy(); resolve(Infinity); }, 30000);
    socket.on('error', () => { clearTimeout(timer); resolve(Infinity); });
    socket.on('connect', () => socket.write(request(path).replace('\r\n\r\n', '\r\nConnection: close\r\n\r\n')));
    socket.on('data', (d) => { text += d; });
    socket.on('end', () => {
      clearTimeout(timer);
      resolve(/^HTTP\/1\.1 200/.test(text) ? Number(process.hrtime.bigint() - start) / 1e6 : Infinity);
    });
  });
}

async function measure(name, first, trickle) {
  const sockets = (await Promise.all(Array.from({ length: CLIENTS }, (_, i) => open(i, first)))).filter(Boolean);
  let ticking = true;
  const trickler = trickle ? (async () => {
    while (ticking) { for (const s of sockets) if (!s.destroyed) s.write('a'); await sleep(1000); }
  })() : null;
  await sleep(500);
  const times = [];
  for (let i = 0; i < 10; i++) { times.push(await timed()); await sleep(100); }
  ticking = false;
  if (trickler) await trickler;
  const stillOpen = sockets.filter((s) => !s.destroyed).length;
  for (const s of sockets) s.destroy();
  times.sort((a, b) => a - b);
  console.log(`${name}: ${sockets.length} connected, ${stillOpen} still open; authenticated request ` +
              `median ${times[5].toFixed(1)} ms, worst ${times[9].toFixed(1)} ms`);
  await sleep(1000);
}

// Requests one after another, each sent when the last answer is in, on a kept-alive
// connection (a new one when the server closes it).
async function keepAlive() {
  const seconds = 3;
  const end = Date.now() + seconds * 1000;
  let answers = 0;
  let connections = 0;
  while (Date.now() < end) {
    const socket = await open(0, null);
    if (!socket) break;
    connections++;
    let text = '';
    await new Promise((resolve) => {
      socket.on('close', resolve);
      socket.on('data', (d) => {
        text += d.toString('latin1');
        let at;
        while ((at = text.indexOf('\r\n\r\n')) >= 0) {
          const length = Number((/Content-Length: (\d+)/i.exec(text.slice(0, at)) || [0, 0])[1]);
          if (text.length < at + 4 + length) break;
          text = text.slice(at + 4 + length);
          answers++;
          if (Date.now() < end) socket.write(request('/api/server')); else socket.destroy();
        }
      });
      socket.write(request('/api/server'));
    });
  }
  console.log(`keep-alive: ${(answers / seconds).toFixed(0)} requests a second (${connections} connections)`);
}

(async () => {
  await keepAlive();
  await measure('idle connections', null, false);
  await measure('slow heads', `GET / HTTP/1.1\r\nHost: ${where.host}\r\nX-Slow: `, true);
  await measure('event streams', request('/api/events?seq=0'), false);
})();
