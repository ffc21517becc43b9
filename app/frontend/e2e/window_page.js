// Injected into the vesk-app window by its test hook, after
// window_prelude.js: the page starts on its own origin, the connect gate
// offers the connection view, and it opens.
(() => {
  const q = (id) => document.querySelector(`[data-testid="${id}"]`)
  // What the app mounts adds no style sheet to the host page's: WebKit holds
  // a page's first paint while a style sheet added to it still loads.
  const hostSheets = () => [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname)
  let before = null
  const mounted = new MutationObserver(() => {
    if (document.body && !before) before = hostSheets()
    if (!document.getElementById('app')?.firstChild) return
    mounted.disconnect()
    const now = hostSheets()
    say(`check sheets at mount ${now.length === before.length ? 'ok' : 'FAIL'} ${now.join(' ')}`)
  })
  mounted.observe(document, { childList: true, subtree: true })
  step('connect gate', () => q('go-to-connection'), () => {
    say(`check origin ${location.origin === 'vesk-app://app' ? 'ok' : 'FAIL ' + location.href}`)
    q('go-to-connection').click()
    step('connect view', () => q('connect-view') && /Connect to a Vesk daemon instance\./.test(q('connect-view').textContent), () => {
      say(`check connect view ok ${location.pathname}`)
      // The window's picture is taken at the exit: after the view is drawn.
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => say('exit 0'), 500)))
    })
  })
})()
