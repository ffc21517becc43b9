// Drives vesk-app's development host from headless Chromium: the page loads
// with the run's secret, carries commands and events over the bridge, and a
// wrong secret or a foreign Origin is refused.
//   node bridge.mjs /path/to/vesk-app
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const app = process.argv[2];
const home = mkdtempSync(join(tmpdir(), 'vesk-devhost-'));
const failures = [];
const check = (name, ok, detail) => {
  console.log(`check ${name} ${ok ? 'ok' : 'FAIL ' + JSON.stringify(detail)}`);
  if (!ok) failures.push(name);
};

function startHost() {
  const child = spawn(app, ['--dev-host', '0'], {
    env: {
      ...process.env,
      VESK_APP_TEST_HOOKS: '1',
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_STATE_HOME: join(home, 'state'),
      DISPLAY: '',
      WAYLAND_DISPLAY: '',
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('exit', (code) => reject(new Error(`dev host exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/dev host: (http:\/\/127\.0\.0\.1:(\d+)\/\?secret=([0-9a-f]+))/);
      if (m) resolve({ child, url: m[1], port: Number(m[2]), secret: m[3] });
    });
  });
}

function foreignSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function statusOf(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (res) => { res.resume(); resolve(res.statusCode); }).on('error', reject);
  });
}

// In the page: open the bridge, send calls, gather answers and `want` events.
async function bridgeRun(page, wsUrl, calls, want) {
  return page.evaluate(({ wsUrl, calls, want }) => new Promise((resolve) => {
    const answers = {};
    const events = [];
    const ws = new WebSocket(wsUrl);
    const finish = (how) => { ws.close(); resolve({ how, answers, events }); };
    const timer = setTimeout(() => finish('timeout'), 60000);
    ws.onopen = () => calls.forEach((c, i) => ws.send(JSON.stringify({ id: i + 1, ...c })));
    ws.onclose = (e) => { clearTimeout(timer); resolve({ how: `closed ${e.code}`, answers, events }); };
    ws.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      if (msg.events) events.push(...msg.events);
      else answers[msg.id] = msg;
      if (Object.keys(answers).length === calls.length && events.length >= want) {
        clearTimeout(timer);
        finish('done');
      }
    };
  }), { wsUrl, calls, want });
}

const host = await startHost();
const foreign = await foreignSite();
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
    // Chromium's own services look their hosts up even so: no name but loopback resolves.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
});
try {
  const origin = `http://127.0.0.1:${host.port}`;
  const context = await browser.newContext();
  // The page checks for updates when it starts: its update source is a
  // loopback port where nothing listens, so the core never looks the real host up.
  await context.addInitScript(() =>
    localStorage.setItem('vesk.remoteUpdate.settings.v1', JSON.stringify({ manifest_url: 'http://127.0.0.1:1/', auto_check: true })));
  const page = await context.newPage();
  const loaded = await page.goto(host.url);
  check('page loads with the secret', loaded.status() === 200 && (await page.title()).endsWith('Vesk'),
    [loaded.status(), await page.title()]);
  const route = await page.evaluate(async () => {
    const res = await fetch('/workspace/route');
    return [res.status, res.headers.get('content-type'), (await res.text()).includes('</html>')];
  });
  check('a route is answered with the entry page', route[0] === 200 && route[1] === 'text/html' && route[2], route);

  const run = await bridgeRun(page, `ws://127.0.0.1:${host.port}/bridge?secret=${host.secret}`, [
    { cmd: 'get_app_version' },
    { cmd: 'plugin:window|set_title', args: { value: 'x' } },
    { cmd: 'bridge_ready' },
    { cmd: 'test_emit', args: { event: 'vesk:test-ping', count: 20 } },
    { cmd: 'plugin:window|is_focused' },
  ], 20);
  check('bridge run completes', run.how === 'done', run.how);
  check('command answered by the core', run.answers[1]?.ok === '1.14.2', run.answers[1]);
  check('shell command refused', run.answers[2]?.err === 'Command plugin:window|set_title not allowed by ACL',
    run.answers[2]);
  check('bridge_ready answered by the host', run.answers[3] && run.answers[3].ok === null && !('err' in run.answers[3]),
    run.answers[3]);
  check('window command without a window says so',
    run.answers[5]?.err === 'Command plugin:window|is_focused needs a desktop window; the development host has none',
    run.answers[5]);
  const seqs = run.events.filter((e) => e.event === 'vesk:test-ping').map((e) => e.payload);
  check('events delivered in order', JSON.stringify(seqs) === JSON.stringify([...Array(20).keys()]), seqs);

  const wrong = await bridgeRun(page, `ws://127.0.0.1:${host.port}/bridge?secret=${'0'.repeat(64)}`,
    [{ cmd: 'get_app_version' }], 0);
  check('bridge with a wrong secret is refused', wrong.how.startsWith('closed') && !wrong.answers[1], wrong);
  const none = await bridgeRun(page, `ws://127.0.0.1:${host.port}/bridge`, [{ cmd: 'get_app_version' }], 0);
  check('bridge without a secret is refused', none.how.startsWith('closed') && !none.answers[1], none);

  const stranger = await (await browser.newContext()).newPage();
  const refused = await stranger.goto(`${origin}/?secret=wrong`);
  check('page with a wrong secret is refused', refused.status() === 403, refused.status());
  const bare = await stranger.goto(`${origin}/assets/x.js`);
  check('file without secret or cookie is refused', bare.status() === 403, bare.status());

  await stranger.goto(`http://127.0.0.1:${foreign.address().port}/`);
  const fromElsewhere = await bridgeRun(stranger, `ws://127.0.0.1:${host.port}/bridge?secret=${host.secret}`,
    [{ cmd: 'get_app_version' }], 0);
  check('bridge from a foreign Origin is refused', fromElsewhere.how.startsWith('closed') && !fromElsewhere.answers[1],
    fromElsewhere);
  check('file request from a foreign Origin is refused',
    (await statusOf(host.url, { Origin: `http://127.0.0.1:${foreign.address().port}` })) === 403, 'status');
  check('file request with the secret and no Origin is served', (await statusOf(host.url)) === 200, 'status');
} finally {
  await browser.close();
  foreign.close();
  host.child.removeAllListeners('exit');
  host.child.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
}
console.log(failures.length ? `${failures.length} check(s) failed` : 'all checks passed');
process.exit(failures.length ? 1 : 0);
