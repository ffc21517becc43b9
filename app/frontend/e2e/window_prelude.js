// Put before each window page script of window.mjs: what every one of them
// needs first. The page checks for updates when it starts: in a test its
// source is a loopback port where nothing listens, so the core never looks
// the real host up. `say` reaches the test; `step` waits (a wide limit only
// ends a failing check) for what is expected, then goes on.
if (localStorage.getItem('vesk.remoteUpdate.settings.v1') === null)
  localStorage.setItem('vesk.remoteUpdate.settings.v1', JSON.stringify({ manifest_url: 'http://127.0.0.1:1/', auto_check: true }))
const say = (line) => window.webkit.messageHandlers.veskTest.postMessage(line)
const stepsEnd = Date.now() + 120000
const step = (what, pred, then) => {
  const tick = () => {
    if (pred()) return then()
    if (Date.now() > stepsEnd) {
      say(`check ${what} FAIL ${document.body ? document.body.innerText.slice(0, 300) : ''}`)
      say('exit 1')
      return
    }
    setTimeout(tick, 100)
  }
  tick()
}
