// Work the first screen does not need waits until that screen has been drawn:
// the page's load event (WebKit paints a page of this little text only then),
// then the frame after it. A hidden window draws no frames: a second at most.
const HIDDEN_WAIT_MS = 1_000

export function afterFirstFrame(fn: () => void) {
  let done = false
  const once = () => {
    if (done) return
    done = true
    fn()
  }
  const next = () => {
    requestAnimationFrame(() => setTimeout(once))
    setTimeout(once, HIDDEN_WAIT_MS)
  }
  if (document.readyState === 'complete') next()
  else window.addEventListener('load', next, { once: true })
}
