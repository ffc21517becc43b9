// Injected into the vesk-app window by its test hook, after
// window_prelude.js, at two starts in one home: what the root's font list
// names first, the nav's texts' sizes once drawn, and (after the first
// start's check) the family the page remembered.
(() => {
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
