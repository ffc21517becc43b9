// Injected into vesk-app's page by the test hook (VESK_APP_TEST_SCRIPT): walks
// the bridge from the page's side and reports each check to standard output.
(() => {
  // The page checks for updates when it starts: in a test its source is a
  // loopback port where nothing listens, so the core never looks the real host up.
  if (localStorage.getItem('vesk.remoteUpdate.settings.v1') === null)
    localStorage.setItem('vesk.remoteUpdate.settings.v1', JSON.stringify({ manifest_url: 'http://127.0.0.1:1/', auto_check: true }));
  const say = (line) => window.webkit.messageHandlers.veskTest.postMessage(line);
  const received = [];
  const waiters = new Set();
  let failed = false;
  let pageDeliver = null;
  // While set, batches stay unsettled until their resolvers here are called.
  let held = null;
  // Sees every batch first, then hands it to the page's own deliver function.
  Object.defineProperty(window, '__veskDeliver', {
    configurable: true,
    get() {
      return (batch) => {
        received.push(...batch);
        if (pageDeliver) pageDeliver(batch);
        const settled = held ? new Promise((resolve) => held.push(resolve)) : undefined;
        for (const w of waiters) w();
        return settled;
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

    r = await call('plugin:clipboard|write_files', { paths: ['/tmp/vesk smoke/a.txt', '/etc/hostname'] });
    const files = await call('plugin:clipboard|read_files');
    check('clipboard file list round trip',
      r.ok === null && JSON.stringify(files.ok) === JSON.stringify(['/tmp/vesk smoke/a.txt', '/etc/hostname']), [r, files]);

    // The window's live state, as the system reports it (no window manager here).
    r = await call('plugin:window|inner_size');
    check('window inner size', r.ok && r.ok.width === 1200 && r.ok.height === 800, r);
    r = await call('plugin:window|scale_factor');
    check('window scale factor', r.ok === 1, r);
    r = await call('plugin:window|is_minimized');
    check('window not minimized', r.ok === false, r);
    r = await call('plugin:window|is_fullscreen');
    check('window not fullscreen', r.ok === false, r);
    r = await call('plugin:window|available_monitors');
    check('one monitor of the virtual screen',
      r.ok && r.ok.length === 1 && r.ok[0].size.width === 1600 && r.ok[0].size.height === 1200, r);
    r = await call('plugin:window|current_monitor');
    check('the window is on it', r.ok && r.ok.size.width === 1600, r);
    r = await call('plugin:window|cursor_position');
    check('cursor position', r.ok && Number.isInteger(r.ok.x) && Number.isInteger(r.ok.y), r);
    r = await call('plugin:window|theme');
    check('theme', r.ok === 'light' || r.ok === 'dark', r);
    r = await call('plugin:webview|webview_size');
    check('web view fills the window', r.ok && r.ok.width === 1200 && r.ok.height === 800, r);

    // An image the page drew, read by the shell.
    const canvas = document.createElement('canvas');
    canvas.width = 3;
    canvas.height = 2;
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const bytes = Array.from(new Uint8Array(await blob.arrayBuffer()));
    r = await call('plugin:image|from_bytes', { bytes });
    const image = r.ok;
    r = await call('plugin:image|size', { rid: image });
    check('image read from PNG bytes', r.ok && r.ok.width === 3 && r.ok.height === 2, r);

    // A menu bar above the page, a popup menu and a tray icon.
    const item = (await call('plugin:menu|new', { kind: 'MenuItem', options: { id: 'smoke-open', text: 'Open', accelerator: 'CmdOrCtrl+O' } })).ok;
    const sub = (await call('plugin:menu|new', { kind: 'Submenu', options: { text: 'File', items: [[item[0], 'MenuItem']] } })).ok;
    const bar = (await call('plugin:menu|new', { kind: 'Menu', options: { items: [[sub[0], 'Submenu']] } })).ok;
    r = await call('plugin:menu|set_as_window_menu', { rid: bar[0], kind: 'Menu' });
    check('menu bar set', r.ok === null, r);
    let view = null;
    for (let i = 0; i < 600; i++) {
      view = (await call('plugin:webview|webview_size')).ok;
      if (view && view.height < 800) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const place = (await call('plugin:webview|webview_position')).ok;
    check('menu bar above the web view', view && view.height < 800 && place && place.y === 800 - view.height, [view, place]);
    r = await call('plugin:menu|popup', { rid: sub[0], kind: 'Submenu', at: { x: 10, y: 10 } });
    check('popup menu shown', r.ok === null, r);
    r = await call('plugin:tray|new', { options: { id: 'smoke-tray', icon: image, tooltip: 'Vesk', menu: [sub[0], 'Submenu'] } });
    check('tray icon made', JSON.stringify(r.ok) === JSON.stringify([r.ok && r.ok[0], 'smoke-tray']), r);
    r = await call('plugin:tray|remove_by_id', { id: 'smoke-tray' });
    check('tray icon removed', r.ok === null, r);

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

    // Files are answered from worker threads: many asked at once are each
    // answered, with their own bytes, however the answers interleave.
    const urls = [...new Set([src, location.href, `${location.origin}/workspace/some/route`,
      ...[...document.querySelectorAll('script[src], link[href]')].map((e) => e.src || e.href)
        .filter((u) => u.startsWith(location.origin))])]
      .filter(Boolean);
    const answers = await Promise.all([0, 1, 2, 3].flatMap(() => urls.map(async (u) => {
      const a = await fetch(u, { cache: 'no-store' });
      return { u, ok: a.ok, type: a.headers.get('content-type'), text: await a.text() };
    })));
    const first = new Map();
    for (const a of answers) if (!first.has(a.u)) first.set(a.u, a);
    const mixed = answers.filter((a) => !a.ok || a.type !== first.get(a.u).type || a.text !== first.get(a.u).text);
    const scripts = answers.filter((a) => a.u === src);
    check('many files at once answered with their own bytes',
      urls.length >= 3 && mixed.length === 0 && scripts.length === 4 && scripts[0].text.length > 0 &&
        !scripts[0].text.includes('</html>'),
      [urls.length, mixed.map((a) => [a.u, a.ok, a.type])]);
    // Every file the program carries (window.__veskTestAssets, from its
    // table) comes back whole, with its type and its very bytes: the
    // entry page and the files it names from memory, the rest from workers,
    // the largest in many reads.
    const assets = window.__veskTestAssets || [];
    const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const wrongFiles = [];
    for (let i = 0; i < assets.length; i += 16) {
      await Promise.all(assets.slice(i, i + 16).map(async (a) => {
        const got = await fetch(encodeURI(a.key), { cache: 'no-store' });
        const bytes = await got.arrayBuffer();
        const type = got.headers.get('content-type');
        const digest = hex(await crypto.subtle.digest('SHA-256', bytes));
        if (!got.ok || type !== a.type || bytes.byteLength !== a.size || digest !== a.sha256)
          wrongFiles.push([a.key, got.status, type, bytes.byteLength]);
      }));
    }
    const largest = Math.max(0, ...assets.map((a) => a.size));
    check('every embedded file served with its type and bytes', assets.length > 0 && wrongFiles.length === 0,
      [assets.length, largest, wrongFiles.slice(0, 5)]);
    // Another host of the scheme is refused, not served.
    const refused = await new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = src.replace(`//${location.host}/`, '//elsewhere/');
      s.onload = () => resolve(false);
      s.onerror = () => resolve(true);
      document.head.appendChild(s);
    });
    check('another host refused', refused, src)

    await call('bridge_ready');
    r = await call('test_emit', { event: 'vesk:test-ping', count: 50 });
    await until('50 events', () => events('vesk:test-ping').length >= 50);
    const seqs = events('vesk:test-ping').map((e) => e.payload);
    check('events in order', JSON.stringify(seqs) === JSON.stringify([...Array(50).keys()]), seqs);

    // A flood reaches the page a few batches at a time: no more than four
    // unsettled, and nothing lost or reordered once they settle.
    held = [];
    const paced = 20000;
    await call('test_emit', { event: 'vesk:test-pace', count: paced });
    await until('four unsettled batches', () => held.length >= 4);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const most = held.length;
    const delivered = events('vesk:test-pace').length;
    const release = held;
    held = null;
    release.forEach((resolve) => resolve());
    await until(`${paced} paced events`, () => events('vesk:test-pace').length >= paced);
    check('at most four batches unsettled', most === 4 && delivered < paced, [most, delivered]);
    const order = events('vesk:test-pace').map((e) => e.payload);
    check('paced events in order', order.length === paced && order.every((v, i) => v === i), order.length);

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
