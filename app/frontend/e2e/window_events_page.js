// Injected into the vesk-app window by its test hook: once the page has
// loaded and listens, the window is resized, moved, left and taken back (by
// the shell's test hook, as a user or window manager would), and the page
// must hear each as the shell's window event with the new size or place.
(() => {
  // The page checks for updates when it starts: in a test its source is a
  // loopback port where nothing listens, so the core never looks the real host up.
  if (localStorage.getItem('vesk.remoteUpdate.settings.v1') === null)
    localStorage.setItem('vesk.remoteUpdate.settings.v1', JSON.stringify({ manifest_url: 'http://127.0.0.1:1/', auto_check: true }))
  const say = (line) => window.webkit.messageHandlers.veskTest.postMessage(line)
  const received = []
  const waiters = new Set()
  let pageDeliver = null
  // Sees every batch the shell delivers, then hands it to the page.
  Object.defineProperty(window, '__veskDeliver', {
    configurable: true,
    get() {
      return (batch) => {
        received.push(...batch)
        if (pageDeliver) pageDeliver(batch)
        for (const w of [...waiters]) w()
      }
    },
    set(fn) {
      pageDeliver = fn
    },
  })
  const call = async (cmd, args = {}) => {
    const r = JSON.parse(await window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({ cmd, args })))
    if ('err' in r) throw new Error(`${cmd}: ${r.err}`)
    return r.ok
  }
  // A guard against a hang only; every step waits for what it expects.
  const until = (what, pred) =>
    new Promise((resolve, reject) => {
      const test = () => {
        const found = pred()
        if (!found) return
        clearTimeout(timer)
        waiters.delete(test)
        resolve(found)
      }
      const timer = setTimeout(() => {
        waiters.delete(test)
        reject(new Error(`timed out waiting for ${what}`))
      }, 120000)
      waiters.add(test)
      test()
    })
  // The first event named `name` after position `from` that `fits`.
  const eventAfter = (from, name, fits = () => true) =>
    until(name, () => received.slice(from).find((e) => e.event === name && fits(e.payload)))
  const pageLoaded = () =>
    new Promise((resolve) => {
      const tick = () => (document.querySelector('[data-testid="go-to-connection"]') ? resolve() : setTimeout(tick, 100))
      tick()
    })

  async function run() {
    await pageLoaded()
    for (const event of ['window:resize', 'window:move', 'window:focus', 'window:blur'])
      await call('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 0 })
    say('check listening ok')

    const size = await call('plugin:window|inner_size')
    const wanted = { width: size.width - 120, height: size.height - 90 }
    let from = received.length
    say(`window size ${wanted.width} ${wanted.height}`)
    const resized = await eventAfter(from, 'window:resize', (p) => p.width === wanted.width && p.height === wanted.height)
    const now = await call('plugin:window|inner_size')
    say(`check resize ok ${resized.payload.width}x${resized.payload.height} inner ${now.width}x${now.height}`)

    from = received.length
    say('window move 37 41')
    const moved = await eventAfter(from, 'window:move', (p) => p.x === 37 && p.y === 41)
    say(`check move ok ${moved.payload.x},${moved.payload.y}`)

    // Focus: from whatever the window has now, to the other state and back.
    if (!(await call('plugin:window|is_focused'))) {
      from = received.length
      say('window focus')
      await eventAfter(from, 'window:focus')
    }
    from = received.length
    say('window blur')
    await eventAfter(from, 'window:blur')
    const blurred = await call('plugin:window|is_focused')
    from = received.length
    say('window focus')
    await eventAfter(from, 'window:focus')
    const focused = await call('plugin:window|is_focused')
    say(`check focus ok blurred=${!blurred} focused=${focused}`)
    say('exit 0')
  }
  run().catch((e) => {
    say(`check FAIL ${e.message} ${JSON.stringify(received.filter((x) => x.event.startsWith('window:')))}`)
    say('exit 1')
  })
})()
