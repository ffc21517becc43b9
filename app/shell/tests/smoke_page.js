// Injected into vesk-app's page by the test hook (VESK_APP_TEST_SCRIPT): walks
// the bridge from the page's side and reports each check to standard output.
(() => {
  const say = (line) => window.webkit.messageHandlers.veskTest.postMessage(line);
  const received = [];
  const waiters = new Set();
  let failed = false;
  let pageDeliver = null;
  // Sees every batch first, then hands it to the page's own deliver function.
  Object.defineProperty(window, '__veskDeliver', {
    configurable: true,
    get() {
      return (batch) => {
        received.push(...batch);
        if (pageDeliver) pageDeliver(batch);
        for (const w of waiters) w();
      };
    },
    set(fn) { pageDeliver = fn; },
  });
  const call = async (cmd, args = {}) =>
    JSON.parse(await window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({ cmd, args })));
  const check = (name, ok, detail) => {
    if (!ok) failed = true;
    say(`check ${name} ${ok ? 'ok' : 'FAIL ' + JSON.stringify(detail)}`);
  };
  const until = (what, pred) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => { waiters.delete(test); reject(new Error(`timed out waiting for ${what}`)); }, 60000);
    const test = () => { if (pred()) { clearTimeout(timer); waiters.delete(test); resolve(); } };
    waiters.add(test);
    test();
  });
  const events = (name) => received.filter((e) => e.event === name);

  async function run() {
    const key = 'vesk-smoke';
    if (localStorage.getItem(key) === null) {
      localStorage.setItem(key, 'kept');
      say('first load stored a value');
      location.reload();
      return;
    }
    check(`origin ${location.origin}`, location.href.startsWith('vesk-app://app/'), location.href);
    check('local storage survives a reload', localStorage.getItem(key) === 'kept', localStorage.getItem(key));

    let r = await call('get_app_version');
    check('core command get_app_version', r.ok === '1.14.2', r);
    r = await call('plugin:window|set_title', { value: 'x' });
    check('refused command', r.err === 'Command plugin:window|set_title not allowed by ACL', r);
    r = await call('plugin:app|version');
    check('shell command plugin:app|version', r.ok === '1.14.2', r);
    r = await call('no_such_command');
    check('unknown command', r.err === 'command no_such_command not found', r);
    await call('plugin:clipboard|write_text', { text: 'vesk clip \u2713' });
    r = await call('plugin:clipboard|read_text');
    check('clipboard round trip', r.ok === 'vesk clip \u2713', r);

    // A plain click on a link to a new window goes to the system's handler.
    const link = document.createElement('a');
    link.href = 'https://example.invalid/vesk-smoke-link';
    link.target = '_blank';
    document.body.appendChild(link);
    const before = location.href;
    link.click();
    check('link left in the page', location.href === before, [before, location.href]);

    let res = await fetch('/workspace/some/route');
    let body = await res.text();
    check('route served as the entry page',
      res.ok && (res.headers.get('content-type') || '').startsWith('text/html') && body.includes('</html>'),
      [res.status, res.headers.get('content-type')]);
    const src = document.querySelector('script[type=module][src]')?.src;
    res = src ? await fetch(src) : null;
    check('script served as javascript',
      res && res.ok && (res.headers.get('content-type') || '').startsWith('text/javascript'),
      [src, res && res.status, res && res.headers.get('content-type')]);

    await call('bridge_ready');
    r = await call('test_emit', { event: 'vesk:test-ping', count: 50 });
    await until('50 events', () => events('vesk:test-ping').length >= 50);
    const seqs = events('vesk:test-ping').map((e) => e.payload);
    check('events in order', JSON.stringify(seqs) === JSON.stringify([...Array(50).keys()]), seqs);

    say('ready for second start');
    await until('the second start', () => events('vesk:test-second-start').length > 0);
    const args = events('vesk:test-second-start')[0].payload;
    check('second start reached the page', JSON.stringify(args) === JSON.stringify(['vesk://open/session/42', '--flag']), args);
    say(`exit ${failed ? 1 : 0}`);
  }

  window.addEventListener('DOMContentLoaded', () => {
    run().catch((e) => { say(`check run FAIL ${e}`); say('exit 1'); });
  });
})();
