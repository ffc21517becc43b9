// Injected into the vesk-app window by window_notify.mjs, after a line that
// sets window.__veskNotifyTest = {port, token, title, limitMs}. It works the page as a
// user would and says what it sees; the test answers as the desktop does
// (a click on the notification, the focus taken away) and waits for these
// lines. Each wait is for what the page shows; the deadline only ends a hang
// (the test's limit, wider in a sanitizer build).
(() => {
  // The page checks for updates when it starts: in a test its source is a
  // loopback port where nothing listens, so the core never looks the real host up.
  if (localStorage.getItem('vesk.remoteUpdate.settings.v1') === null)
    localStorage.setItem('vesk.remoteUpdate.settings.v1', JSON.stringify({ manifest_url: 'http://127.0.0.1:1/', auto_check: true }))
  const P = window.__veskNotifyTest
  // No sound from the page: the desktop's notification is asked to stay silent.
  localStorage.setItem('vesk:notification-prefs', JSON.stringify({ soundEnabled: false }))
  const say = (line) => window.webkit.messageHandlers.veskTest.postMessage(line)
  const deadline = Date.now() + P.limitMs
  const q = (id) => document.querySelector(`[data-testid="${id}"]`)
  const qa = (id) => [...document.querySelectorAll(`[data-testid="${id}"]`)]
  const until = (what, pred) =>
    new Promise((resolve) => {
      const tick = () => {
        let v = null
        try {
          v = pred()
        } catch {}
        if (v) return resolve(v)
        if (Date.now() > deadline) {
          say(`check ${what} FAIL at ${location.pathname}: ${document.body ? document.body.innerText.slice(0, 400) : ''}`)
          say('exit 1')
          return
        }
        setTimeout(tick, 100)
      }
      tick()
    })
  const type = (el, text) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text)
    el.dispatchEvent(new Event('input', { bubbles: true }))
  }
  // A command straight through the window's bridge; its answer text ({"ok":…} or {"err":"…"}).
  const call = (cmd, args) => window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({ cmd, args }))
  const chatShown = () => qa('chat-title').some((e) => e.textContent.includes(P.title))

  async function main() {
    ;(await until('connect gate', () => q('go-to-connection'))).click()
    type(await until('connect form', () => q('quick-port')), String(P.port))
    type(document.querySelector('#quick-token'), P.token)
    q('quick-connect-button').click()
    await until('connected', () => q('connection-indicator'))
    say('check connected ok')

    ;(await until('new chat button', () => q('chats-tree-new'))).click()
    type(await until('new chat dialog', () => q('new-chat-title')), P.title)
    ;(await until('create enabled', () => !q('new-chat-create').disabled && q('new-chat-create'))).click()
    await until('chat open', chatShown)
    type(await until('composer', () => q('chat-message')), 'answer when told')
    ;(await until('send enabled', () => !q('chat-send').disabled && q('chat-send'))).click()
    await until('turn running', () => q('chat-working'))
    // The chat goes out of view while its agent works.
    q('nav-sessions').click()
    await until('away from the chat', () => location.pathname === '/sessions')
    say('check away ok /sessions')

    await until('window unfocused', () => !document.hasFocus())
    say('check unfocused ok')
    await until('the chat opened by the click, in the focused window', () =>
      location.pathname === '/chats' && chatShown() && document.body.innerText.includes('told and answering') && document.hasFocus())
    say('check opened ok /chats')

    // The command itself: with sound, and a click on one with an empty target.
    say(`check second ${await call('show_native_notification', { title: 'Second', body: '', target: '', silent: false })}`)
    await until('window unfocused again', () => !document.hasFocus())
    say('check unfocused again ok')
    await until('window focused by the second click', () => document.hasFocus())
    say(`check refocused ok ${location.pathname}`)
    say(`check missing key ${await call('show_native_notification', { title: 'x', body: 'y', silent: true })}`)
    // The test takes the focus away once the desktop has no notification service left.
    await until('no service (focus taken away)', () => !document.hasFocus())
    say(`check refused ${await call('show_native_notification', { title: 'x', body: 'y', target: 't', silent: true })}`)
    say('exit 0')
  }
  main().catch((e) => {
    say(`check script FAIL ${e}`)
    say('exit 1')
  })
})()
