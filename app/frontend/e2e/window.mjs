// The page in the real WebKitGTK window under a virtual display: it loads from
// the app's own origin, what the app mounts adds no style sheet to the host page's, it shows the
// connect view, and the window's picture looks like the stored one.
//   node e2e/window.mjs --app BIN/vesk-app
// VESK_E2E_UPDATE_REFERENCE=1 stores the new picture as the reference.
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { CHROMIUM, CHROMIUM_FLAGS, privateHome, runAppWindow } from './chain.mjs'
import { chromium } from 'playwright-core'

const app = process.argv[process.argv.indexOf('--app') + 1]
const here = dirname(fileURLToPath(import.meta.url))
const SHOTS = process.env.VESK_E2E_SHOTS || join(process.cwd(), 'e2e-screenshots')
const REFERENCE = join(here, 'reference', 'window-connect.png')

/**
 * How far two pictures are apart: both are scaled down to a small grid (which
 * evens out font rendering and anti-aliasing) and the mean difference of
 * their colour channels is returned, 0 (same) to 255. Chromium decodes them.
 */
async function pictureDistance(a, b) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS })
  try {
    const page = await browser.newPage()
    const url = (file) => `data:image/png;base64,${readFileSync(file).toString('base64')}`
    return await page.evaluate(async ([a, b]) => {
      const load = (src) => new Promise((resolve, reject) => {
        const img = new Image()
        img.onload = () => resolve(img)
        img.onerror = () => reject(new Error('not a picture'))
        img.src = src
      })
      const [x, y] = await Promise.all([load(a), load(b)])
      if (x.width !== y.width || x.height !== y.height) return { size: [x.width, x.height, y.width, y.height] }
      const W = 80, H = Math.max(1, Math.round((80 * x.height) / x.width))
      const pixels = (img) => {
        const c = document.createElement('canvas')
        c.width = W
        c.height = H
        const g = c.getContext('2d')
        g.imageSmoothingQuality = 'high'
        g.drawImage(img, 0, 0, W, H)
        return g.getImageData(0, 0, W, H).data
      }
      const p = pixels(x), q = pixels(y)
      let sum = 0
      for (let i = 0; i < p.length; i += 4) sum += Math.abs(p[i] - q[i]) + Math.abs(p[i + 1] - q[i + 1]) + Math.abs(p[i + 2] - q[i + 2])
      return { distance: sum / ((p.length / 4) * 3) }
    }, [url(a), url(b)])
  } finally {
    await browser.close()
  }
}

// The page scripts that start with the shared prelude are put after it.
const PRELUDED = ['window_page.js', 'window_font_page.js']
function runWindow(home, script, env = {}) {
  if (!PRELUDED.includes(script)) return runAppWindow(app, home, join(here, script), { env })
  const joined = join(home.home, script)
  writeFileSync(joined, `{\n${readFileSync(join(here, 'window_prelude.js'), 'utf8')}\n${readFileSync(join(here, script), 'utf8')}\n}\n`)
  return runAppWindow(app, home, joined, { env })
}

test('the window mounts the app with the host page\'s style sheets alone, shows the connect view, and its picture matches the stored one', { skip: !existsSync('/usr/bin/xvfb-run') && 'needs xvfb-run' }, async (t) => {
  const home = privateHome('vesk-frontend-window-')
  mkdirSync(SHOTS, { recursive: true })
  const picture = join(SHOTS, 'window-connect.png')
  try {
    const { code, out } = await runWindow(home, 'window_page.js', { VESK_APP_TEST_SNAPSHOT: picture })
    assert.match(out, /check origin ok/, out)
    assert.match(out, /check sheets at mount ok/, out)
    assert.match(out, /check connect view ok \/connect/, out)
    assert.match(out, /snapshot written /, out)
    assert.equal(code, 0, out)

    if (process.env.VESK_E2E_UPDATE_REFERENCE) {
      mkdirSync(dirname(REFERENCE), { recursive: true })
      copyFileSync(picture, REFERENCE)
    }
    // Until a reference is stored (VESK_E2E_UPDATE_REFERENCE=1, then look at
    // it) only the picture itself is checked for.
    if (!existsSync(REFERENCE)) return t.diagnostic(`no reference picture yet (${REFERENCE}); this run's is ${picture}`)
    const d = await pictureDistance(picture, REFERENCE)
    assert.ok(!d.size, `the window's picture has the reference's size: ${JSON.stringify(d.size)} (${picture})`)
    // A different view, a missing style sheet or the placeholder page is far
    // above this; other fonts or hinting stay well below it.
    assert.ok(d.distance < 12, `the window's picture is near the reference (${d.distance.toFixed(2)} of 255; ${picture})`)
  } finally {
    home.remove()
  }
})

test('the page hears the window being resized, moved, left and taken back', { skip: !existsSync('/usr/bin/xvfb-run') && 'needs xvfb-run' }, async () => {
  const home = privateHome('vesk-frontend-window-events-')
  try {
    // No window manager runs on the virtual display: the shell's own
    // requests are what changes the window, as they would be with one.
    const { code, out } = await runWindow(home, 'window_events_page.js')
    assert.doesNotMatch(out, /check .*FAIL/, out)
    assert.match(out, /check listening ok/, out)
    const resized = out.match(/check resize ok (\d+)x(\d+) inner (\d+)x(\d+)/)
    assert.ok(resized, out)
    assert.deepEqual([resized[3], resized[4]], [resized[1], resized[2]], 'the window reports the size the page was told')
    assert.match(out, /check move ok 37,41/, out)
    assert.match(out, /check focus ok blurred=true focused=true/, out)
    assert.equal(code, 0, out)
  } finally {
    home.remove()
  }
})

test('the family the root\'s font list came to is remembered and named first at the next start, and every text keeps its size', { skip: !existsSync('/usr/bin/xvfb-run') && 'needs xvfb-run' }, async () => {
  const home = privateHome('vesk-frontend-window-font-')
  try {
    const said = (out, what) => out.match(new RegExp(`^${what} (.*)$`, 'm'))?.[1]
    const first = await runWindow(home, 'window_font_page.js')
    assert.equal(first.code, 0, first.out)
    assert.equal(said(first.out, 'named first'), '[]', first.out)
    const remembered = said(first.out, 'remembered')
    assert.match(remembered, /^\[(sans-serif|system-ui|-apple-system|"Segoe UI"|Roboto)\]$/, first.out)
    const second = await runWindow(home, 'window_font_page.js')
    assert.equal(second.code, 0, second.out)
    assert.equal(said(second.out, 'named first'), remembered, second.out)
    assert.ok(said(first.out, 'sizes'), first.out)
    assert.equal(said(second.out, 'sizes'), said(first.out, 'sizes'))
  } finally {
    home.remove()
  }
})
