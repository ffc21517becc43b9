// Injected into the vesk-app window by its test hook, at two starts in one
// home: what the root's font list names first, the nav's texts' sizes once
// drawn, and (after the first start's check) the family the page remembered.
(() => {
  if (localStorage.getItem('vesk.remoteUpdate.settings.v1') === null)
    localStorage.setItem('vesk.remoteUpdate.settings.v1', JSON.stringify({ manifest_url: 'http://127.0.0.1:1/', auto_check: true }))
  const say = (line) => window.webkit.messageHandlers.veskTest.postMessage(line)
  const deadline = Date.now() + 120000
  const step = (what, pred, then) => {
    const tick = () => {
      if (pred()) return then()
      if (Date.now() > deadline) return say(`check ${what} FAIL`), say('exit 1')
      setTimeout(tick, 100)
    }
    tick()
  }
  const items = () => [...document.querySelectorAll('[data-testid="nav"] a.nav-item')]
  // Each text's laid-out box: the same font gives the same sizes.
  const sizes = () => items().map((a) => {
    const r = document.createRange()
    r.selectNodeContents(a)
    const b = r.getBoundingClientRect()
    return `${a.textContent.trim()}:${b.width.toFixed(2)}x${b.height.toFixed(2)}`
  }).join(',')
  step('navigation drawn', () => items().length > 0, () => {
    say(`named first [${document.documentElement.style.getPropertyValue('--ui-font')}]`)
    say(`sizes ${sizes()}`)
    step('font remembered', () => localStorage.getItem('vesk-ui-font'), () => {
      say(`remembered [${localStorage.getItem('vesk-ui-font')}]`)
      say('exit 0')
    })
  })
})()
